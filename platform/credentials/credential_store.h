#pragma once
// The user's generic credentials, with the semantics of the Windows credential manager:
// one blob per target name, replaced whole on write, "not found" told apart from
// failure. On Linux each credential is an owner-only file in an owner-only folder
// (TARNWICK_CREDENTIALS_DIR, default $XDG_DATA_HOME/tarnwick/credentials or
// ~/.local/share/tarnwick/credentials).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::credentials {

// Windows error codes, as the last-error value of a failed call.
using ErrorCode = std::uint32_t;
inline constexpr ErrorCode kErrorNotFound = 1168;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorBadLength = 24;
inline constexpr ErrorCode kErrorWriteFault = 29;

inline constexpr std::size_t kMaxBlobBytes = 5 * 512;  // the generic-credential blob limit

struct GenericCredential {
  std::string targetName;
  std::string userName;
  std::string blob;  // raw bytes
};

std::filesystem::path defaultRoot();

class CredentialStore {
 public:
  explicit CredentialStore(std::filesystem::path root = defaultRoot()) : root_(std::move(root)) {}

  // Replaces any credential of the same target.
  std::expected<void, ErrorCode> write(const GenericCredential& credential) const;
  // kErrorNotFound when no credential of that target exists.
  std::expected<GenericCredential, ErrorCode> read(std::string_view targetName) const;
  // kErrorNotFound when no credential of that target exists.
  std::expected<void, ErrorCode> remove(std::string_view targetName) const;

 private:
  std::expected<std::filesystem::path, ErrorCode> pathFor(std::string_view targetName, bool create) const;
  std::filesystem::path root_;
};

}  // namespace tarnwick::platform::credentials
