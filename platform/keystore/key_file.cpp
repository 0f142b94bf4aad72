/*
 * Creates, loads, stores and uses one P-256 private key held as an OpenSSL key object. A key
 * begins either in generate, which leaves it in memory, or in load, which reads it back from an
 * owner-only JSON file and marks it finalized. Both writers take their text from serialize:
 * persistNew creates the file and sets finalized on success, while rewrite replaces the contents
 * of a stored one. Signing and reading the public point work on the key in memory and do not touch
 * the disk.
 */
#include "platform/keystore/key_file.h"

#include "base/crypto/openssl_handles.h"
#include "base/files/unique_fd.h"

#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/files/atomic_file.h"
#include "base/jose/es256.h"
#include "base/json/strict_json.h"

namespace tarnwick::platform::keystore {
namespace {

constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;


// The mask 077 covers the group and other bits: 0600 and 0400 pass, 0640 fails.
bool privateFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Checks the opened descriptor rather than the path, so the file that is checked is the file that
// is read, even if the path is replaced meanwhile. O_NOFOLLOW refuses a link as the last path
// component. A missing file gives kBadKeyset; other open errors give kDeviceNotReady.
std::expected<std::string, Status> readPrivateFile(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno == ENOENT ? kBadKeyset : kDeviceNotReady);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !privateFile(st)) return std::unexpected(kDeviceNotReady);
  if (static_cast<std::size_t>(st.st_size) > kMaxKeyFileBytes) return std::unexpected(kInternalError);
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    // A read of 0 means the file shrank after fstat; it is refused rather than returned with a
    // tail of zero bytes.
    if (n <= 0) return std::unexpected(kInternalError);
    got += static_cast<std::size_t>(n);
  }
  return data;
}

// write may take just part of the data, so the part already written is dropped and the rest tried
// again.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Slashes or dots in a name cannot shape the path: "../x" becomes 64 hex digits plus ".key".
std::filesystem::path keyPath(const std::filesystem::path& root, std::string_view name) {
  return root / (base::hexEncode(base::sha256(name)) + ".key");
}

// Takes ownership of the key; both callers check it for null first.
KeyFile::KeyFile(std::filesystem::path path, std::string name, evp_pkey_st* key)
    : path_(std::move(path)), name_(std::move(name)), key_(key) {}

void KeyFile::KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::expected<std::unique_ptr<KeyFile>, Status> KeyFile::generate(const std::filesystem::path& path, std::string_view name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return std::unexpected(kInternalError);
  return std::unique_ptr<KeyFile>(new KeyFile(path, std::string(name), key));
}

std::expected<std::unique_ptr<KeyFile>, Status> KeyFile::load(const std::filesystem::path& path, std::string_view name) {
  auto text = readPrivateFile(path);
  if (!text) return std::unexpected(text.error());
  auto json = base::parseStrict(*text, {.maxBytes = kMaxKeyFileBytes});
  if (!json) return std::unexpected(kInternalError);
  // A damaged file (members missing or of another type) is refused like a malformed one.
  auto storedName = base::stringMember(*json, "name");
  auto algorithm = base::stringMember(*json, "algorithm");
  auto privateKey = base::stringMember(*json, "privateKey");
  // The stored name must equal the requested one, so a key file copied to another key's path is
  // not taken for that key.
  if (!storedName || *storedName != name || !algorithm || *algorithm != kAlgorithmP256 || !privateKey)
    return std::unexpected(kInternalError);
  auto der = base::base64Decode(*privateKey);
  // On a non-const object operator[] adds a missing member as null, which fails the unsigned test
  // just as a negative or fractional number does.
  if (!der || !(*json)["exportPolicy"].is_number_unsigned() || !(*json)["keyUsage"].is_number_unsigned())
    return std::unexpected(kInternalError);
  // d2i_AutoPrivateKey advances the pointer it is given, hence a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der->size()));
  if (!key) return std::unexpected(kInternalError);
  std::unique_ptr<KeyFile> file(new KeyFile(path, std::string(name), key));
  file->exportPolicy = (*json)["exportPolicy"].get<std::uint32_t>();
  file->keyUsage = (*json)["keyUsage"].get<std::uint32_t>();
  // From here on Key::setProperty writes changes to disk and Key::finalize refuses.
  file->finalized = true;
  return file;
}

std::expected<std::string, Status> KeyFile::serialize() const {
  unsigned char* der = nullptr;
  // With a null der OpenSSL allocates the buffer, which must be released here; it holds the plain
  // private key, so it is wiped as it is freed.
  int len = i2d_PrivateKey(key_.get(), &der);
  if (len <= 0) return std::unexpected(kInternalError);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_clear_free(der, static_cast<std::size_t>(len));
  base::Json json = base::Json::object();
  json["name"] = name_;
  json["algorithm"] = kAlgorithmP256;
  json["exportPolicy"] = exportPolicy;
  json["keyUsage"] = keyUsage;
  json["privateKey"] = base::base64Encode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return base::dumpCompact(json);
}

Status KeyFile::persistNew() {
  auto text = serialize();
  if (!text) return text.error();
  // Written under a temporary name, then linked into place: link() refuses an existing
  // name, so two processes creating the same key cannot overwrite each other.
  std::string tmpl = (path_.parent_path() / ".key-XXXXXX").string();
  // mkstemp fills in the X's in place, so tmpl then names the real temporary file. It lies in the
  // key's own folder because link() cannot cross file systems.
  int raw = ::mkstemp(tmpl.data());
  if (raw < 0) return kDeviceNotReady;
  base::UniqueFd fd(raw);
  // Stops at the first failure. Syncing before the link keeps the final name from appearing ahead
  // of its contents.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), *text) && ::fsync(fd.get()) == 0;
  OPENSSL_cleanse(text->data(), text->size());
  Status status = kSuccess;
  if (!ok) {
    status = kInternalError;
  } else if (::link(tmpl.c_str(), path_.c_str()) != 0) {
    // errno is read before unlink can change it. After a successful link, removing the temporary
    // name leaves the file under path_.
    status = errno == EEXIST ? kExists : kInternalError;
  }
  ::unlink(tmpl.c_str());
  if (status == kSuccess) finalized = true;
  return status;
}

Status KeyFile::rewrite() {
  auto text = serialize();
  if (!text) return text.error();
  auto written = base::writeFileAtomic(path_, *text, 0600);
  OPENSSL_cleanse(text->data(), text->size());
  return written ? kSuccess : kInternalError;
}

// An uncompressed point is the byte 0x04, then X and Y of 32 bytes each, 65 in total. Other forms
// are refused, since Key::exportPublicBlob drops the first byte without looking at it.
std::expected<std::string, Status> KeyFile::publicPoint() const {
  std::array<unsigned char, base::jose::kP256PointBytes> buf{};
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, buf.data(), buf.size(), &len) != 1 ||
      len != buf.size() || buf[0] != 0x04)
    return std::unexpected(kInternalError);
  return std::string(reinterpret_cast<char*>(buf.data()), len);
}

std::expected<std::string, Status> KeyFile::signHash(std::string_view hash) const {
  if (hash.size() != 32) return std::unexpected(kInvalidParameter);
  base::crypto::PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return std::unexpected(kInternalError);
  // A DER signature for P-256 needs at most 2 + 2 * (2 + 33) = 72 bytes, so 80 suffice. len goes
  // in as the capacity and comes back as the length used.
  std::array<unsigned char, 80> der{};
  std::size_t len = der.size();
  if (EVP_PKEY_sign(ctx.get(), der.data(), &len, reinterpret_cast<const unsigned char*>(hash.data()), hash.size()) != 1)
    return std::unexpected(kInternalError);
  auto raw = base::jose::derToRawSignature(std::string_view(reinterpret_cast<char*>(der.data()), len));
  if (!raw) return std::unexpected(kInternalError);
  return *raw;
}

}  // namespace tarnwick::platform::keystore
