#pragma once
// The viewer's device key: a non-exportable P-256 signing key in the user's key storage,
// created on first use. Callers see its public point and a signing operation only.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/keystore/key_storage.h"

namespace tarnwick::app {

class TarnwickDeviceKey {
 public:
  virtual ~TarnwickDeviceKey() = default;
  // 65 bytes: 0x04, X, Y.
  virtual std::expected<std::string, std::string> publicKey() const = 0;
  // 64 bytes r || s: ECDSA over SHA-256 of `bytes`.
  virtual std::expected<std::string, std::string> sign(std::string_view bytes) const = 0;
};

// "Tarnwick Viewer <service host> device-v1": one key per user, computer and service.
std::string tarnwickDeviceKeyName(std::string_view serviceHost);

inline constexpr std::size_t kMaxSignedBytes = 2048;

// One key by name in the key storage; every call opens the storage and the key afresh.
class TarnwickWindowsDeviceKey final : public TarnwickDeviceKey {
 public:
  explicit TarnwickWindowsDeviceKey(std::string keyName,
                                    std::filesystem::path storageRoot = platform::keystore::defaultRoot())
      : _keyName(std::move(keyName)), _root(std::move(storageRoot)) {}
  std::expected<std::string, std::string> publicKey() const override;
  std::expected<std::string, std::string> sign(std::string_view bytes) const override;

 private:
  template <class Action>
  auto _withKey(Action&& action) const -> decltype(action(std::declval<platform::keystore::Key&>()));

  std::string _keyName;
  std::filesystem::path _root;
};

// The viewer's key for one service host.
class TarnwickSystemDeviceKey final : public TarnwickDeviceKey {
 public:
  explicit TarnwickSystemDeviceKey(std::string_view serviceHost,
                                   std::filesystem::path storageRoot = platform::keystore::defaultRoot())
      : _key(tarnwickDeviceKeyName(serviceHost), std::move(storageRoot)) {}
  std::expected<std::string, std::string> publicKey() const override { return _key.publicKey(); }
  std::expected<std::string, std::string> sign(std::string_view bytes) const override;

 private:
  TarnwickWindowsDeviceKey _key;
};

}  // namespace tarnwick::app
