#pragma once
// Per-user storage of persisted signing keys, with the call shapes and status codes of
// the Windows key storage provider. The private half never leaves this component:
// callers get the public point and a signing operation on a hash.
//
// On Linux each key is one owner-only file in an owner-only folder (the key-store root,
// TARNWICK_KEYSTORE_DIR, default $XDG_DATA_HOME/tarnwick/keys or ~/.local/share/tarnwick/keys).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::platform::keystore {

using Status = std::uint32_t;
inline constexpr Status kSuccess = 0;
inline constexpr Status kBadKeyState = 0x8009000B;
inline constexpr Status kExists = 0x8009000F;
inline constexpr Status kBadKeyset = 0x80090016;
inline constexpr Status kInvalidParameter = 0x80090027;
inline constexpr Status kBufferTooSmall = 0x80090028;
inline constexpr Status kNotSupported = 0x80090029;
inline constexpr Status kInternalError = 0x8009002D;
inline constexpr Status kDeviceNotReady = 0x80090030;  // the storage folder is missing or not private

inline constexpr std::string_view kSoftwareProvider = "Microsoft Software Key Storage Provider";
inline constexpr std::string_view kAlgorithmP256 = "ECDSA_P256";
inline constexpr std::string_view kExportPolicyProperty = "Export Policy";
inline constexpr std::string_view kKeyUsageProperty = "Key Usage";
inline constexpr std::string_view kEccPublicBlob = "ECCPUBLICBLOB";
inline constexpr std::uint32_t kAllowExportFlag = 0x1;
inline constexpr std::uint32_t kAllowPlaintextExportFlag = 0x2;
inline constexpr std::uint32_t kUsageSigningFlag = 0x2;

// The key-store root from the environment (see above).
std::filesystem::path defaultRoot();

class KeyFile;

// One open key. Properties set before `finalize` shape the key that finalize persists;
// properties set afterwards are persisted at once.
class Key {
 public:
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  ~Key();

  Status setProperty(std::string_view name, std::uint32_t value);
  std::expected<std::uint32_t, Status> getProperty(std::string_view name) const;
  // Persists a key made by createPersistedKey; kExists when another caller persisted
  // the same name first.
  Status finalize();
  // "ECCPUBLICBLOB": "ECS1", the coordinate length 32 (both 32-bit little-endian), X, Y.
  std::expected<std::string, Status> exportPublicBlob(std::string_view blobType) const;
  // ECDSA over a 32-byte hash; 64 bytes r || s.
  std::expected<std::string, Status> signHash(std::string_view hash) const;

 private:
  friend class Provider;
  explicit Key(std::unique_ptr<KeyFile> file);
  std::unique_ptr<KeyFile> file_;
};

class Provider {
 public:
  // Opens the named provider over `root` (created owner-only when missing); a root that
  // is a link, not ours, or readable by others gives kDeviceNotReady.
  static std::expected<Provider, Status> open(std::string_view providerName, const std::filesystem::path& root = defaultRoot());

  // kBadKeyset when no key of that name exists.
  std::expected<Key, Status> openKey(std::string_view keyName) const;
  // A new, not yet persisted key; kExists when one of that name is already persisted.
  std::expected<Key, Status> createPersistedKey(std::string_view algorithm, std::string_view keyName) const;

 private:
  explicit Provider(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace tarnwick::platform::keystore
