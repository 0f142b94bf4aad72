/*
 * Maps the provider's calls and status codes onto KeyFile. Provider::open checks the root folder;
 * openKey and createPersistedKey then turn a key name into a path below it and wrap the resulting
 * KeyFile in a Key. The finalized flag of that file steers the Key: a new key collects properties
 * in memory until finalize writes it, and exporting or signing before that gives kBadKeyState.
 */
#include "platform/keystore/key_storage.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/user_data_folder.h"
#include "platform/keystore/key_file.h"

namespace tarnwick::platform::keystore {
namespace {

// Whatever the creation did, the checks below decide. lstat looks at the root itself, so a
// symbolic link fails the directory test even when it points to a private folder.
Status ensurePrivateFolder(const std::filesystem::path& root) {
  // A folder made here is closed at once; an existing one is checked, never repaired.
  platform::fs::createUserFolder(root);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return kDeviceNotReady;
  return kSuccess;
}

}  // namespace

std::filesystem::path defaultRoot() { return platform::fs::userDataFolder("TARNWICK_KEYSTORE_DIR", "keys"); }

Key::Key(std::unique_ptr<KeyFile> file) : file_(std::move(file)) {}
// Defaulted here because deleting the KeyFile needs its full type, which the public header just
// declares.
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

Status Key::setProperty(std::string_view name, std::uint32_t value) {
  if (name == kExportPolicyProperty) {
    file_->exportPolicy = value;
  } else if (name == kKeyUsageProperty) {
    file_->keyUsage = value;
  } else {
    return kNotSupported;
  }
  // Before finalize the value stays in memory; afterwards the whole file is rewritten and that
  // status returned.
  return file_->finalized ? file_->rewrite() : kSuccess;
}

std::expected<std::uint32_t, Status> Key::getProperty(std::string_view name) const {
  if (name == kExportPolicyProperty) return file_->exportPolicy;
  if (name == kKeyUsageProperty) return file_->keyUsage;
  return std::unexpected(kNotSupported);
}

Status Key::finalize() {
  if (file_->finalized) return kBadKeyState;
  // A failed write leaves finalized unset, so the key still cannot sign or export.
  return file_->persistNew();
}

std::expected<std::string, Status> Key::exportPublicBlob(std::string_view blobType) const {
  if (blobType != kEccPublicBlob) return std::unexpected(kNotSupported);
  if (!file_->finalized) return std::unexpected(kBadKeyState);
  auto point = file_->publicPoint();
  if (!point) return std::unexpected(point.error());
  // The explicit lengths keep the zero bytes, which would otherwise end the literal. 0x20 is 32,
  // lowest byte first.
  std::string blob = std::string("ECS1", 4) + std::string("\x20\x00\x00\x00", 4);
  // Drops the 0x04 marker, giving 4 + 4 + 64 = 72 bytes.
  blob += point->substr(1);
  return blob;
}

std::expected<std::string, Status> Key::signHash(std::string_view hash) const {
  if (!file_->finalized) return std::unexpected(kBadKeyState);
  // A new key starts with usage 0, so the signing flag must be set before it can sign.
  if ((file_->keyUsage & kUsageSigningFlag) == 0) return std::unexpected(kInvalidParameter);
  return file_->signHash(hash);
}

std::expected<Provider, Status> Provider::open(std::string_view providerName, const std::filesystem::path& root) {
  if (providerName != kSoftwareProvider) return std::unexpected(kNotSupported);
  if (Status s = ensurePrivateFolder(root); s != kSuccess) return std::unexpected(s);
  return Provider(root);
}

std::expected<Key, Status> Provider::openKey(std::string_view keyName) const {
  if (keyName.empty()) return std::unexpected(kInvalidParameter);
  auto file = KeyFile::load(keyPath(root_, keyName), keyName);
  if (!file) return std::unexpected(file.error());
  return Key(std::move(*file));
}

std::expected<Key, Status> Provider::createPersistedKey(std::string_view algorithm, std::string_view keyName) const {
  if (algorithm != kAlgorithmP256) return std::unexpected(kNotSupported);
  if (keyName.empty()) return std::unexpected(kInvalidParameter);
  auto path = keyPath(root_, keyName);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken. This is an
  // early answer: another creator may still come first, which finalize settles.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::unexpected(kExists);
  auto file = KeyFile::generate(path, keyName);
  if (!file) return std::unexpected(file.error());
  return Key(std::move(*file));
}

}  // namespace tarnwick::platform::keystore
