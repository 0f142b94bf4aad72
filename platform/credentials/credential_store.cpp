/*
 * Keeps one JSON file per target name in a folder that must belong to the effective user alone.
 * Reading, writing and removing go through pathFor before they touch a credential file, so a
 * folder with wider access stops all three. Nothing is cached: each call examines the folder
 * again. For reads and removals a missing folder counts as not found, just like a missing file,
 * while a refused or damaged one gives access denied.
 */
#include "platform/credentials/credential_store.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "platform/fs/user_data_folder.h"

namespace tarnwick::platform::credentials {
namespace {

constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The group and other bits must all be clear: 0600 & 077 is 0 and passes, 0755 & 077 is 055 and
// fails.
bool ownerOnly(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

}  // namespace

std::filesystem::path defaultRoot() { return platform::fs::userDataFolder("TARNWICK_CREDENTIALS_DIR", "credentials"); }

std::expected<std::filesystem::path, ErrorCode> CredentialStore::pathFor(std::string_view targetName, bool create) const {
  if (targetName.empty() || targetName.size() > kMaxTargetBytes) return std::unexpected(kErrorInvalidParameter);
  if (create) platform::fs::createUserFolder(root_);
  struct stat st {};
  // lstat looks at the root's own entry, so a link put in its place fails the S_ISDIR test below
  // instead of being followed.
  if (::lstat(root_.c_str(), &st) != 0) {
    if (errno == ENOENT && !create) return std::unexpected(kErrorNotFound);
    return std::unexpected(kErrorAccessDenied);
  }
  if (!S_ISDIR(st.st_mode) || !ownerOnly(st)) return std::unexpected(kErrorAccessDenied);
  // The hash always gives 64 hex digits, so slashes in a target cannot steer the path and a
  // 32767-byte target still fits in a file name.
  return root_ / (base::hexEncode(base::sha256(targetName)) + ".cred");
}

std::expected<void, ErrorCode> CredentialStore::write(const GenericCredential& credential) const {
  if (credential.blob.size() > kMaxBlobBytes) return std::unexpected(kErrorBadLength);
  auto path = pathFor(credential.targetName, true);
  if (!path) return std::unexpected(path.error());
  base::Json json = base::Json::object();
  json["targetName"] = credential.targetName;
  json["userName"] = credential.userName;
  // Base64 carries raw bytes, NUL included, through the JSON text.
  json["blob"] = base::base64Encode(credential.blob);
  if (!base::writeFileAtomic(*path, base::dumpCompact(json), 0600)) return std::unexpected(kErrorWriteFault);
  return {};
}

std::expected<GenericCredential, ErrorCode> CredentialStore::read(std::string_view targetName) const {
  auto path = pathFor(targetName, false);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return std::unexpected(errno == ENOENT ? kErrorNotFound : kErrorAccessDenied);
  if (!S_ISREG(st.st_mode) || !ownerOnly(st)) return std::unexpected(kErrorAccessDenied);
  auto text = base::readFileLimited(*path, kMaxFileBytes);
  if (!text) return std::unexpected(text.error().code == base::FileCode::notFound ? kErrorNotFound : kErrorAccessDenied);
  auto json = base::parseStrict(*text, {.maxBytes = kMaxFileBytes});
  if (!json) return std::unexpected(kErrorAccessDenied);
  // A damaged file (members missing or of another type) reads as unusable, not as a throw.
  auto storedTarget = base::stringMember(*json, "targetName");
  auto userName = base::stringMember(*json, "userName");
  auto encoded = base::stringMember(*json, "blob");
  // The record must name the target that was asked for, so a file moved to another target's hash
  // name is refused.
  if (!storedTarget || *storedTarget != targetName || !userName || !encoded) return std::unexpected(kErrorAccessDenied);
  auto blob = base::base64Decode(*encoded);
  if (!blob) return std::unexpected(kErrorAccessDenied);
  return GenericCredential{std::string(targetName), std::move(*userName), std::move(*blob)};
}

std::expected<void, ErrorCode> CredentialStore::remove(std::string_view targetName) const {
  auto path = pathFor(targetName, false);
  if (!path) return std::unexpected(path.error());
  // The file is not examined first, so a damaged record that read refuses can still be removed.
  if (::unlink(path->c_str()) != 0) return std::unexpected(errno == ENOENT ? kErrorNotFound : kErrorAccessDenied);
  return {};
}

}  // namespace tarnwick::platform::credentials
