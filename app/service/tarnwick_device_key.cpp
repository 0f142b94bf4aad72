/*
 * Opens a named P-256 signing key in the key storage, creating it when missing, and offers its
 * public point and signatures made with it. Both operations go through _withKey, which opens the
 * provider, calls openOrCreate, checks the export policy and only then runs the action. A failure
 * in those steps comes back as text and the action does not run. No key handle is kept between
 * calls.
 */
#include "app/service/tarnwick_device_key.h"

#include "base/encoding/base64.h"

namespace tarnwick::app {
namespace {

std::string unavailable(platform::keystore::Status status) {
  return "Windows protected device key is unavailable (" + std::to_string(status) + ").";
}

constexpr std::string_view kInvalidProofInput = "Invalid sign-in proof.";

// Opens the key, creating it when it does not exist yet. A creator that loses the race
// to another process opens the key the winner persisted.
std::expected<platform::keystore::Key, platform::keystore::Status> openOrCreate(const platform::keystore::Provider& provider, std::string_view name) {
  auto key = provider.openKey(name);
  // Only kBadKeyset leads on to creation. Other errors are returned as they are, so a storage
  // failure is not answered with a new key.
  if (key || key.error() != platform::keystore::kBadKeyset) return key;
  auto created = provider.createPersistedKey(platform::keystore::kAlgorithmP256, name);
  if (!created) {
    if (created.error() == platform::keystore::kExists) return provider.openKey(name);
    return created;
  }
  // Both properties are set before finalize() completes the key. Export policy 0 is also the value
  // _withKey insists on at each later use.
  if (auto s = created->setProperty(platform::keystore::kExportPolicyProperty, 0); s != platform::keystore::kSuccess) return std::unexpected(s);
  if (auto s = created->setProperty(platform::keystore::kKeyUsageProperty, platform::keystore::kUsageSigningFlag); s != platform::keystore::kSuccess) return std::unexpected(s);
  auto s = created->finalize();
  // The race can be lost here too, after creation itself succeeded, so the name is opened again.
  if (s == platform::keystore::kExists) return provider.openKey(name);
  if (s != platform::keystore::kSuccess) return std::unexpected(s);
  return created;
}

}  // namespace

std::string tarnwickDeviceKeyName(std::string_view serviceHost) {
  return "Tarnwick Viewer " + std::string(serviceHost) + " device-v1";
}

template <class Action>
auto TarnwickWindowsDeviceKey::_withKey(Action&& action) const -> decltype(action(std::declval<platform::keystore::Key&>())) {
  auto provider = platform::keystore::Provider::open(platform::keystore::kSoftwareProvider, _root);
  if (!provider) return std::unexpected(unavailable(provider.error()));
  auto key = openOrCreate(*provider, _keyName);
  if (!key) return std::unexpected(unavailable(key.error()));
  // A key someone made exportable is refused, not repaired.
  auto policy = key->getProperty(platform::keystore::kExportPolicyProperty);
  if (!policy) return std::unexpected(unavailable(policy.error()));
  if (*policy != 0) return std::unexpected(std::string("Device key export policy is invalid."));
  return action(*key);
}

std::expected<std::string, std::string> TarnwickWindowsDeviceKey::publicKey() const {
  return _withKey([](platform::keystore::Key& key) -> std::expected<std::string, std::string> {
    auto blob = key.exportPublicBlob(platform::keystore::kEccPublicBlob);
    if (!blob) return std::unexpected(unavailable(blob.error()));
    // The 72 bytes are an 8-byte header and two 32-byte coordinates. The explicit length 8 keeps
    // the zero bytes of the literal, which a plain C string would drop.
    if (blob->size() != 72 || blob->substr(0, 8) != std::string_view("ECS1\x20\0\0\0", 8))
      return std::unexpected(std::string("Device key is not P-256."));
    // Dropping the 8 header bytes and adding 0x04 gives 1 + 64 = 65 bytes.
    return "\x04" + blob->substr(8);
  });
}

std::expected<std::string, std::string> TarnwickWindowsDeviceKey::sign(std::string_view bytes) const {
  // Checked before the storage is opened, so refused input creates no key; 2048 bytes pass, 2049
  // do not.
  if (bytes.empty() || bytes.size() > kMaxSignedBytes) return std::unexpected(std::string(kInvalidProofInput));
  return _withKey([bytes](platform::keystore::Key& key) -> std::expected<std::string, std::string> {
    auto signature = key.signHash(base::sha256(bytes));
    if (!signature) return std::unexpected(unavailable(signature.error()));
    if (signature->size() != 64) return std::unexpected(std::string("Device signature is invalid."));
    return *signature;
  });
}

std::expected<std::string, std::string> TarnwickSystemDeviceKey::sign(std::string_view bytes) const {
  if (bytes.empty() || bytes.size() > kMaxSignedBytes) return std::unexpected(std::string(kInvalidProofInput));
  return _key.sign(bytes);
}

}  // namespace tarnwick::app
