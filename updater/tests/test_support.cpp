/*
 * Builds the small world the updater tests run in: a temporary system root, four key pairs, a
 * loopback web service and a Context that ties them together. A release is made from the inside
 * out: installer signs a script, manifestJson describes its bytes, envelope signs that description
 * and publish serves both. SetUp gives the same settings twice, as a Settings value for code in
 * this process and as environment variables for child programs, so a change to one has to be made
 * to the other.
 */
#include "updater/tests/test_support.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "platform/signing/code_signature.h"

namespace tarnwick::updater::testing {

void UpdaterTest::SetUp() {
  // Child processes judge validity windows on the real clock; the fake one starts there.
  clock_.setNow(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/tw-updater-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root_ / "run");
  ::setenv("TARNWICK_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
  ::setenv("TARNWICK_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  std::filesystem::create_directories(root_ / "system" / "C");
  // Release metadata, installers and time stamps each have their own key, so a test can break one
  // kind of trust alone. The stranger's key goes into no trust store.
  updateKey_ = *platform::signing::ed25519Generate();
  signingKey_ = *platform::signing::ed25519Generate();
  stampKey_ = *platform::signing::ed25519Generate();
  strangerKey_ = *platform::signing::ed25519Generate();
  service_ = std::make_unique<webservice::Fixture>();
  Settings settings{std::string(kOrigin), base::base64Encode(updateKey_.publicKey), std::string(kIdentity),
                    platform::signing::TrustStore{{{std::string(kIdentity), signingKey_.publicKey}}, {{"Test Stamps", stampKey_.publicKey}}},
                    service_->caFile().string(), "localhost:443:127.0.0.1:" + std::to_string(service_->port())};
  // Test builds of the program, run as children, take the same settings from here.
  ::setenv("TARNWICK_UPDATE_ORIGIN", settings.serviceOrigin.c_str(), 1);
  ::setenv("TARNWICK_UPDATE_KEY_FOR_TESTING", settings.verificationKey.c_str(), 1);
  ::setenv("TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING", settings.codeSigningIdentity.c_str(), 1);
  ::setenv("TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING", (std::string(kIdentity) + "=" + base::base64Encode(signingKey_.publicKey)).c_str(), 1);
  ::setenv("TARNWICK_TIMESTAMP_TRUST_FOR_TESTING", ("Test Stamps=" + base::base64Encode(stampKey_.publicKey)).c_str(), 1);
  ::setenv("TARNWICK_CA_BUNDLE", settings.caFile.c_str(), 1);
  ::setenv("TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING", settings.connectToForTesting.c_str(), 1);
  // The context is built from *powershell_, so this has to come first.
  powershell_ = std::make_unique<RecordingPowerShell>(processes_, settings.trust, clock_);
  ctx_ = std::make_unique<Context>(Context{settings, clock_, *powershell_, processes_});
}

// The service goes before the folder tree. Removal errors are dropped so that cleaning up cannot
// throw; the environment variables stay set until the next SetUp overwrites them.
void UpdaterTest::TearDown() {
  service_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::int64_t UpdaterTest::nowSeconds() const { return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count(); }

std::filesystem::path UpdaterTest::cacheRoot() const { return root_ / "system" / "C" / "ProgramData" / "Tarnwick" / "Updates"; }

// The digest and size are taken from installerBytes, so these must be exactly the bytes served.
// The version is 0.3.49 whatever the build, and an installer signed with another version does not
// match it.
base::Json UpdaterTest::manifestJson(const std::string& product, std::int64_t build, const std::string& installerBytes) {
  base::Json m = base::Json::object();
  m["product"] = product;
  m["platform"] = "windows";
  m["architecture"] = "amd64";
  m["version"] = "0.3.49";
  m["build"] = build;
  // The window opens a minute in the past and closes 24 hours ahead on the fake clock.
  m["issued"] = nowSeconds() - 60;
  m["expires"] = nowSeconds() + 86400;
  m["url"] = std::string(kOrigin) + "/updates/artifacts/" + product + ".exe";
  m["sha256"] = base::hexEncode(base::sha256(installerBytes));
  m["size"] = static_cast<std::int64_t>(installerBytes.size());
  return m;
}

std::string UpdaterTest::envelopeOfPayload(std::string_view payload) const {
  base::Json e = base::Json::object();
  e["payload"] = base::base64Encode(payload);
  // The signature covers the raw payload, not its base64 form, so the bytes signed are those a
  // reader gets after decoding.
  e["signature"] = base::base64Encode(*platform::signing::ed25519Sign(updateKey_.seed, payload));
  return base::dumpCompact(e);
}

std::string UpdaterTest::envelope(const base::Json& manifest) const { return envelopeOfPayload(base::dumpCompact(manifest)); }

std::string UpdaterTest::installer(const InstallerOptions& options) {
  std::string script = "#!/bin/sh\necho \"$@\" >> '" + installerLog().string() + "'\n";
  // A failing installer records nothing, like a setup that did not finish.
  if (options.recordsBuild > 0 && options.exitCode == 0) {
    // Any name that does not start with Tarnwick Host goes to the technician's folder, including
    // one with leading blanks.
    const auto folder = root_ / "system" / "C" / "Program Files" / (options.productName.starts_with("Tarnwick Host") ? "TarnwickHost" : "TarnwickTechnician");
    // With build 214 and version 0.3.50 the script writes {"build":214,"version":"0.3.50"}.
    script += "mkdir -p '" + folder.string() + "' && printf '%s' '{\"build\":" + std::to_string(options.recordsBuild) + ",\"version\":\"" + options.version +
              "\"}' > '" + (folder / "installed-release.json").string() + "'\n";
  }
  script += "exit " + std::to_string(options.exitCode) + "\n";
  // A foreign signer keeps the trusted identity's name and differs only in the key, so a check by
  // name alone would let it through.
  platform::signing::SigningRequest request{{std::string(kIdentity), options.foreignSigner ? strangerKey_.seed : signingKey_.seed},
                                            std::nullopt, nowSeconds(), options.productName, options.version};
  if (options.timeStamped) request.timestamper = platform::signing::SigningKey{"Test Stamps", stampKey_.seed};
  return *platform::signing::signBytes(script, request);
}

std::string UpdaterTest::publish(const std::string& product, std::int64_t build, const InstallerOptions& options) {
  // One string feeds both the manifest and the artifact reply; making the installer twice could
  // give bytes that miss the digest.
  std::string bytes = installer(options);
  service_->reply("GET", "/updates/" + product + "-windows-amd64.json", webservice::Reply::json(200, envelope(manifestJson(product, build, bytes))));
  service_->reply("GET", "/updates/artifacts/" + product + ".exe", webservice::Reply{200, bytes, "application/octet-stream"});
  return bytes;
}

}  // namespace tarnwick::updater::testing
