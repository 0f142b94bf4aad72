/*
 * Plays the publisher of Host releases for tests. The constructor makes three key pairs, for the
 * metadata, the installer's signature and its timestamp, and exports the public halves through the
 * environment; publish() signs with the private halves and hands the results to the web-service
 * fixture. The UpdateFeed must therefore exist before the update program starts, and the fixture
 * must outlive it.
 */
#include "host/tests/update_feed.h"

#include <chrono>
#include <cstdlib>

#include <unistd.h>

#include "base/encoding/base64.h"
#include "base/json/strict_json.h"
#include "platform/signing/code_signature.h"

namespace tarnwick::host::testing {
namespace {

constexpr const char* kIdentity = "Ossling Remote Solutions Ltd.";
constexpr const char* kFeed = "/updates/host-windows-amd64.json";
constexpr const char* kArtifact = "/updates/artifacts/host.exe";
// The destructor unsets these, so that a later test in the same process does not inherit the keys
// of a feed that is gone.
const char* const kVariables[] = {"TARNWICK_UPDATE_ORIGIN",
                                  "TARNWICK_UPDATE_KEY_FOR_TESTING",
                                  "TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING",
                                  "TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING",
                                  "TARNWICK_TIMESTAMP_TRUST_FOR_TESTING",
                                  "TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING"};

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

UpdateFeed::UpdateFeed(webservice::Fixture& service) : service_(service) {
  char tmpl[] = "/tmp/update-feed-XXXXXX";
  // The log is the only path kept; the destructor finds the temporary folder again as its parent.
  log_ = std::filesystem::path(::mkdtemp(tmpl)) / "installer-args.txt";
  updateKey_ = *platform::signing::ed25519Generate();
  signingKey_ = *platform::signing::ed25519Generate();
  stampKey_ = *platform::signing::ed25519Generate();
  // The update program's test build takes its origin, keys and trust from here; the
  // origin keeps its port-less form and its connections go to the fixture.
  ::setenv("TARNWICK_UPDATE_ORIGIN", "https://localhost", 1);
  ::setenv("TARNWICK_UPDATE_KEY_FOR_TESTING", base::base64Encode(updateKey_.publicKey).c_str(), 1);
  ::setenv("TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING", kIdentity, 1);
  ::setenv("TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING", (std::string(kIdentity) + "=" + base::base64Encode(signingKey_.publicKey)).c_str(), 1);
  ::setenv("TARNWICK_TIMESTAMP_TRUST_FOR_TESTING", ("Test Stamps=" + base::base64Encode(stampKey_.publicKey)).c_str(), 1);
  ::setenv("TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING", ("localhost:443:127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
  ::setenv("TARNWICK_CA_BUNDLE", service.caFile().c_str(), 1);
}

UpdateFeed::~UpdateFeed() {
  for (const char* name : kVariables) ::unsetenv(name);
  std::error_code ec;
  std::filesystem::remove_all(log_.parent_path(), ec);
}

void UpdateFeed::publish(std::int64_t build, const std::string& version, int exitCode, const std::string& installerBody) {
  // The log is appended to, so a second run of the installer would show as a second line. The body
  // runs before the final exit, so an exit of its own wins: with a body of "false || exit 3" and
  // an exitCode of 0, the script ends with 3.
  std::string script = "#!/bin/sh\necho \"$@\" >> '" + log_.string() + "'\n" + installerBody + "\nexit " + std::to_string(exitCode) + "\n";
  platform::signing::SigningRequest request{{kIdentity, signingKey_.seed}, platform::signing::SigningKey{"Test Stamps", stampKey_.seed}, nowSeconds(),
                                            "Tarnwick Host (Ossling)", version};
  std::string installer = *platform::signing::signBytes(script, request);
  base::Json m = base::Json::object();
  m["product"] = "host";
  m["platform"] = "windows";
  m["architecture"] = "amd64";
  m["version"] = version;
  m["build"] = build;
  // Issued a minute ago and expiring 86400 s (one day) from now, so the present lies inside the
  // period for the length of a test.
  m["issued"] = nowSeconds() - 60;
  m["expires"] = nowSeconds() + 86400;
  m["url"] = std::string("https://localhost") + kArtifact;
  // Hash and size cover the signed installer, not the bare script, so they can only be taken after
  // signBytes.
  m["sha256"] = base::hexEncode(base::sha256(installer));
  m["size"] = static_cast<std::int64_t>(installer.size());
  std::string payload = base::dumpCompact(m);
  base::Json envelope = base::Json::object();
  // The signature covers the exact payload text. Carrying that text as base64 keeps its bytes
  // unchanged inside the envelope, whatever the outer JSON does with spacing or member order.
  envelope["payload"] = base::base64Encode(payload);
  envelope["signature"] = base::base64Encode(*platform::signing::ed25519Sign(updateKey_.seed, payload));
  service_.reply("GET", kFeed, webservice::Reply::json(200, base::dumpCompact(envelope)));
  service_.reply("GET", kArtifact, webservice::Reply{200, installer, "application/octet-stream"});
}

void UpdateFeed::publishNothing() { service_.reply("GET", kFeed, webservice::Reply(404, "")); }

}  // namespace tarnwick::host::testing
