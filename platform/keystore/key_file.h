#pragma once
// Internal to the key store: one key as it lives on disk and in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keystore/key_storage.h"

struct evp_pkey_st;

namespace tarnwick::platform::keystore {

// Move-only: it owns its key.
class KeyFile {
 public:
  KeyFile(KeyFile&&) noexcept = default;
  KeyFile& operator=(KeyFile&&) noexcept = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() = default;
  static std::expected<std::unique_ptr<KeyFile>, Status> load(const std::filesystem::path& path, std::string_view name);
  static std::expected<std::unique_ptr<KeyFile>, Status> generate(const std::filesystem::path& path, std::string_view name);

  // Writes a new key file without replacing one that appeared meanwhile.
  Status persistNew();
  // Rewrites an already persisted key after a property change.
  Status rewrite();

  std::expected<std::string, Status> publicPoint() const;
  std::expected<std::string, Status> signHash(std::string_view hash) const;

  std::uint32_t exportPolicy = 0;
  std::uint32_t keyUsage = 0;
  bool finalized = false;

 private:
  KeyFile(std::filesystem::path path, std::string name, evp_pkey_st* key);
  std::expected<std::string, Status> serialize() const;

  struct KeyDeleter {
    void operator()(evp_pkey_st* key) const;
  };

  std::filesystem::path path_;
  std::string name_;
  std::unique_ptr<evp_pkey_st, KeyDeleter> key_;
};

// File name of a key: a hash of its name, so names need no escaping.
std::filesystem::path keyPath(const std::filesystem::path& root, std::string_view name);

}  // namespace tarnwick::platform::keystore
