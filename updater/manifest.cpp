/*
 * Decides whether a feed document is acceptable as an update. Verify parses the envelope, decodes
 * its two base64 members and checks the Ed25519 signature over the decoded payload bytes; only
 * then does it parse those bytes as a manifest. The manifest is next compared with the caller's
 * expectation, the validity window, the service origin and the package limits, and the first rule
 * that fails supplies the error. The helpers keep no state, so rules can be changed one at a time,
 * but the signature check must stay ahead of decodeManifest.
 */
#include "updater/manifest.h"

#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/json/strict_json.h"
#include "base/strings/ascii.h"
#include "platform/fs/windows_paths.h"
#include "platform/signing/ed25519.h"
#include "updater/first_json_value.h"

namespace tarnwick::updater {
namespace {

// An issue time may lie up to 300 seconds ahead of the local clock, so a clock that runs slightly
// slow does not reject a fresh release.
constexpr std::int64_t kMaxFutureIssueSeconds = 300;
constexpr std::int64_t kMaxValiditySeconds = 2592000;
constexpr std::int64_t kMaxPackageBytes = 1073741824;
constexpr std::string_view kArtifactPrefix = "/updates/artifacts/";

using Json = base::Json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Absent and null members read as empty, as a lenient decoder would leave them; a member
// of the wrong type makes the record unreadable.
bool readText(const Json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const Json& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  // The JSON library also reports unsigned values as integers, so this branch must come before the
  // is_number_integer test or large values would skip the range check.
  if (it->is_number_unsigned()) {
    // Without this bound the cast would turn 9223372036854775808 into a negative number.
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  // Numbers written with a fraction or exponent, such as 1.0, are stored as floating point and
  // refused here.
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

std::optional<Envelope> decodeEnvelope(std::string_view document) {
  auto json = base::parseStrict(document, {.maxBytes = kMaxMetadataBytes});
  if (!json) return std::nullopt;
  Envelope e;
  if (!readText(*json, "payload", e.Payload) || !readText(*json, "signature", e.Signature)) return std::nullopt;
  return e;
}

std::optional<Manifest> decodeManifest(std::string_view payload) {
  auto json = parseFirstObject(payload, payload.size());
  if (!json) return std::nullopt;
  if (!base::checkKnownKeys(*json, {"product", "platform", "architecture", "version", "build", "issued", "expires", "url", "sha256", "size"}))
    return std::nullopt;
  Manifest m;
  // A missing member keeps its default and is left for Verify to refuse: an absent size stays 0,
  // for example, which is below the minimum of 1.
  bool ok = readText(*json, "product", m.Product) && readText(*json, "platform", m.Platform) &&
            readText(*json, "architecture", m.Architecture) && readText(*json, "version", m.Version) &&
            readInt(*json, "build", m.Build) && readInt(*json, "issued", m.Issued) && readInt(*json, "expires", m.Expires) &&
            readText(*json, "url", m.URL) && readText(*json, "sha256", m.SHA256) && readInt(*json, "size", m.Size);
  if (!ok) return std::nullopt;
  return m;
}


bool withinValidity(const Manifest& m, std::chrono::system_clock::time_point now) {
  // Compared in 128 bits so that extreme signed times cannot wrap around.
  __int128 t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  __int128 issued = m.Issued, expires = m.Expires;
  // With issued 1000 and expires 2000 the manifest is accepted from t = 700 through t = 1999; the
  // expiry second itself is already too late. A span above 2592000 seconds, which is 30 days, is
  // refused whatever the time.
  return issued <= t + kMaxFutureIssueSeconds && t < expires && issued < expires && expires - issued <= kMaxValiditySeconds;
}

// The host of the "https://host" service origin; empty when the origin is not of that form.
std::string_view originHost(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (origin.size() <= scheme.size() || !platform::fs::equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) return {};
  return origin.substr(scheme.size(), origin.find(':', scheme.size()) - scheme.size());
}

// A slash is not in the permitted set, so the artifact has to sit directly under the prefix and
// not in a subfolder.
bool isArtifactName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isServiceArtifactUrl(std::string_view url, std::string_view origin) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || !platform::fs::equalsIgnoreCase(url.substr(0, sep), "https")) return false;
  auto rest = url.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return false;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  auto authority = rest.substr(0, slash);
  auto path = rest.substr(slash);
  // The host alone: user information or any port, even the default one, is refused.
  auto expected = originHost(origin);
  // The scheme is compared without regard to case, but the host must match byte for byte.
  if (expected.empty() || authority != expected) return false;
  // The name pattern admits no '%', so no escaped form can slip past it.
  return path.starts_with(kArtifactPrefix) && isArtifactName(path.substr(kArtifactPrefix.size()));
}

bool isLowerHexDigest(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace

// Each pass consumes one run of digits and then one dot. "1.20.3" ends with three groups and
// passes; "1.2" ends with two, "1..2" has an empty group, and "1.2.3." has a dot after the third,
// so these fail. Leading zeros and the length of a group are not limited.
bool isReleaseVersion(std::string_view v) {
  int groups = 0;
  while (true) {
    std::size_t n = 0;
    while (n < v.size() && isDigit(v[n])) ++n;
    if (n == 0) return false;
    ++groups;
    v.remove_prefix(n);
    if (v.empty()) return groups == 3;
    if (v.front() != '.' || groups == 3) return false;
    v.remove_prefix(1);
  }
}

bool isProduct(std::string_view product) { return product == "host" || product == "technician"; }

std::string PublicKey(std::string_view keyText) {
  auto key = base::base64Decode(base::asciiTrim(keyText));
  return key ? *key : std::string();
}

std::expected<Manifest, std::string> Verify(std::string_view document, std::string_view key, const VerifyExpectation& expect) {
  if (document.size() > kMaxMetadataBytes) return std::unexpected("invalid update metadata");
  auto envelope = decodeEnvelope(document);
  if (!envelope) return std::unexpected("invalid update metadata");
  auto payload = base::base64Decode(envelope->Payload);
  if (!payload) return std::unexpected("invalid update payload");
  auto signature = base::base64Decode(envelope->Signature);
  if (!signature || !platform::signing::ed25519Verify(key, *payload, *signature))
    return std::unexpected("update signature verification failed");
  auto manifest = decodeManifest(*payload);
  if (!manifest) return std::unexpected("invalid signed update metadata");
  // This tests the caller's argument, not the manifest. The equality test that follows then limits
  // the manifest's product to the same two names.
  if (!isProduct(expect.product)) return std::unexpected("invalid product");
  const Manifest& m = *manifest;
  if (m.Product != expect.product || m.Platform != expect.platform || m.Architecture != expect.architecture ||
      m.Build <= expect.installedBuild || !isReleaseVersion(m.Version))
    return std::unexpected("update is not a newer compatible release");
  if (!withinValidity(m, expect.now)) return std::unexpected("update metadata expired or invalid");
  if (!isServiceArtifactUrl(m.URL, expect.serviceOrigin)) return std::unexpected("invalid update download location");
  if (!m.URL.ends_with(".exe") || m.Size < 1 || m.Size > kMaxPackageBytes || !isLowerHexDigest(m.SHA256))
    return std::unexpected("invalid update package");
  return m;
}

}  // namespace tarnwick::updater
