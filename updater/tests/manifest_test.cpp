/*
 * Checks which signed release documents the updater accepts, first by handing them straight to
 * Verify, then by letting Check fetch them from the fixture's web service. The manifest tests
 * start from one valid manifest, spoil or move one thing and compare the exact error text, so
 * those texts are part of what is tested. The fixture's fake clock serves both signing and
 * judging, which lets time limits be tested to the second. Check reports a missing or already
 * installed release as success with an empty document and keeps errors for failures.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "updater/check.h"
#include "updater/tests/test_support.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterManifestTest : public UpdaterTest {
 protected:
  // Judges a document with the fixture's own key and clock. With installedBuild left at 0 the
  // build number cannot be the reason for a refusal, as base() carries 214.
  std::expected<Manifest, std::string> verify(std::string_view document, std::int64_t installedBuild = 0) {
    return Verify(document, PublicKey(ctx_->settings.verificationKey),
                  {.product = "host", .installedBuild = installedBuild, .now = clock_.now(), .serviceOrigin = ctx_->settings.serviceOrigin});
  }
  // Builds a fresh manifest on each call, so a test may change its copy freely. The nine
  // characters of "installer" are the package bytes here, hence a Size of 9.
  base::Json base() { return manifestJson("host", 214, "installer"); }
};

TEST_F(UpdaterManifestTest, AcceptsASignedCompatibleRelease) {
  auto m = verify(envelope(base()));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->Build, 214);
  EXPECT_EQ(m->Version, "0.3.49");
  EXPECT_EQ(m->Size, 9);
}

TEST_F(UpdaterManifestTest, DocumentSizeLimitIsSixteenKibibytes) {
  // Unknown envelope fields are ignored, so padding one fills the document to the byte.
  auto padded = [&](std::size_t total) {
    // Dropping the closing brace lets another member follow. The filler takes what the prefix and
    // the two closing characters leave over: with a prefix of 400 bytes and a total of 16384, that
    // is 15982 bytes.
    std::string doc = envelope(base());
    doc.pop_back();
    std::string prefix = doc + ",\"pad\":\"";
    return prefix + std::string(total - prefix.size() - 2, 'x') + "\"}";
  };
  EXPECT_TRUE(verify(padded(16384)));
  EXPECT_EQ(verify(padded(16385)).error(), "invalid update metadata");
}

TEST_F(UpdaterManifestTest, RefusesBrokenEnvelopesAndSignatures) {
  std::string payload = base::dumpCompact(base());
  std::string altered = payload;
  // Offset 4 is the first digit of the last version part, so 0.3.49 becomes 0.3.89. Length and
  // JSON stay valid and the old signature is kept, which leaves only the signature check to
  // object.
  altered[payload.find("0.3.49") + 4] = '8';
  base::Json forged = base::parseStrict(envelopeOfPayload(payload)).value();
  forged["payload"] = base::base64Encode(altered);
  EXPECT_EQ(verify(base::dumpCompact(forged)).error(), "update signature verification failed");
  EXPECT_EQ(verify("not json").error(), "invalid update metadata");
  EXPECT_EQ(verify(R"({"payload":"@@","signature":""})").error(), "invalid update payload");

  // This manifest is properly signed, so the refusal comes from its unknown member: the envelope
  // ignores those, the signed manifest does not.
  auto withExtra = base();
  withExtra["channel"] = "beta";
  EXPECT_EQ(verify(envelope(withExtra)).error(), "invalid signed update metadata");

  // The document is good in both calls and only the key differs. A key text that is no key ends in
  // the same error as a wrong key, so a malformed setting refuses documents instead of skipping
  // the check.
  auto otherKey = *platform::signing::ed25519Generate();
  EXPECT_EQ(Verify(envelope(base()), otherKey.publicKey, {.product = "host", .now = clock_.now(), .serviceOrigin = ctx_->settings.serviceOrigin}).error(),
            "update signature verification failed");
  EXPECT_EQ(Verify(envelope(base()), PublicKey("not a key"), {.product = "host", .now = clock_.now(), .serviceOrigin = ctx_->settings.serviceOrigin}).error(),
            "update signature verification failed");
}

TEST_F(UpdaterManifestTest, RuleTable) {
  struct Case {
    const char* name;
    std::function<void(base::Json&)> change;
    const char* error;  // nullptr: accepted
  };
  const std::int64_t now = nowSeconds();
  const std::string origin = ctx_->settings.serviceOrigin;
  const std::string authority = origin.substr(8);
  // The window from now - 100 to now - 100 + 2592000 is exactly 30 days (30 * 86400 s) and passes;
  // starting the sum at now - 99 makes it one second too long. The upper size limit, 1024 cubed
  // bytes, is inclusive as well. The lambdas hold now, origin and authority by reference, so those
  // must outlive the loop below.
  std::vector<Case> cases = {
      {"other product", [](base::Json& m) { m["product"] = "technician"; }, "update is not a newer compatible release"},
      {"other platform", [](base::Json& m) { m["platform"] = "linux"; }, "update is not a newer compatible release"},
      {"two-part version", [](base::Json& m) { m["version"] = "1.2"; }, "update is not a newer compatible release"},
      {"suffixed version", [](base::Json& m) { m["version"] = "1.2.3-beta"; }, "update is not a newer compatible release"},
      {"issued +300 s", [&](base::Json& m) { m["issued"] = now + 300; m["expires"] = now + 1000; }, nullptr},
      {"issued +301 s", [&](base::Json& m) { m["issued"] = now + 301; m["expires"] = now + 1000; }, "update metadata expired or invalid"},
      {"expires now", [&](base::Json& m) { m["expires"] = now; }, "update metadata expired or invalid"},
      {"30-day window", [&](base::Json& m) { m["issued"] = now - 100; m["expires"] = now - 100 + 2592000; }, nullptr},
      {"30 days + 1 s", [&](base::Json& m) { m["issued"] = now - 100; m["expires"] = now - 99 + 2592000; }, "update metadata expired or invalid"},
      {"port", [&](base::Json& m) { m["url"] = "https://" + authority + ":1/updates/artifacts/host.exe"; }, "invalid update download location"},
      {"default port", [&](base::Json& m) { m["url"] = "https://" + authority + ":443/updates/artifacts/host.exe"; }, "invalid update download location"},
      {"user", [&](base::Json& m) { m["url"] = "https://me@" + authority + "/updates/artifacts/host.exe"; }, "invalid update download location"},
      {"query", [&](base::Json& m) { m["url"] = origin + "/updates/artifacts/host.exe?x=1"; }, "invalid update download location"},
      {"fragment", [&](base::Json& m) { m["url"] = origin + "/updates/artifacts/host.exe#x"; }, "invalid update download location"},
      {"outside artifacts", [&](base::Json& m) { m["url"] = origin + "/updates/host.exe"; }, "invalid update download location"},
      {"percent escape", [&](base::Json& m) { m["url"] = origin + "/updates/artifacts/host%2Eexe"; }, "invalid update download location"},
      {"other host", [](base::Json& m) { m["url"] = "https://example.com/updates/artifacts/host.exe"; }, "invalid update download location"},
      {"plain http", [&](base::Json& m) { m["url"] = "http://" + authority + "/updates/artifacts/host.exe"; }, "invalid update download location"},
      {"upper-case scheme", [&](base::Json& m) { m["url"] = "HTTPS://" + authority + "/updates/artifacts/host.exe"; }, nullptr},
      {"zip", [&](base::Json& m) { m["url"] = origin + "/updates/artifacts/host.zip"; }, "invalid update package"},
      {"size 0", [](base::Json& m) { m["size"] = 0; }, "invalid update package"},
      {"size 1 GiB", [](base::Json& m) { m["size"] = 1073741824; }, nullptr},
      {"size 1 GiB + 1", [](base::Json& m) { m["size"] = 1073741825; }, "invalid update package"},
      {"upper-case hash", [](base::Json& m) { m["sha256"] = std::string(64, 'A'); }, "invalid update package"},
  };
  // Each case changes its manifest before signing, so the rule under test is reached with a good
  // signature.
  for (const auto& c : cases) {
    auto m = base();
    c.change(m);
    auto result = verify(envelope(m));
    if (c.error) {
      // This has to stop the test: error() may be read only when the result holds no value.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    }
  }
}

TEST_F(UpdaterManifestTest, InstalledBuildMustBeExceeded) {
  // The build must be greater than the installed one, so 214 passes over 213 but not over 214.
  EXPECT_TRUE(verify(envelope(base()), 213));
  EXPECT_EQ(verify(envelope(base()), 214).error(), "update is not a newer compatible release");
  EXPECT_EQ(Verify(envelope(base()), PublicKey(ctx_->settings.verificationKey), {.product = "agent", .now = clock_.now(), .serviceOrigin = ctx_->settings.serviceOrigin}).error(),
            "invalid product");
}

TEST_F(UpdaterManifestTest, CheckReadsTheFeed) {
  const std::string path = "/updates/host-windows-amd64.json";
  EXPECT_TRUE(Check("host", ctx_->settings, clock_)->document.empty());  // 404: nothing newer

  publish("host", 213);
  EXPECT_TRUE(Check("host", ctx_->settings, clock_)->document.empty());  // the installed build

  publish("host", 214);
  auto found = Check("host", ctx_->settings, clock_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->manifest.Build, 214);
  EXPECT_FALSE(found->document.empty());
  auto sent = service_->requestsTo(path).back();
  EXPECT_EQ(sent.headers.count("authorization"), 0u);

  // A new reply for the path takes the place of the one before. The redirect stays on the same
  // origin and is refused all the same.
  service_->reply("GET", path, webservice::Reply::redirect(std::string(kOrigin) + "/elsewhere"));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "could not securely check for updates");
  service_->reply("GET", path, webservice::Reply::json(500, "{}"));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "update service unavailable");
  service_->reply("GET", path, webservice::Reply::json(200, std::string(20000, ' ')));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "invalid update metadata");
  // A long error page is judged by its status, not read to the end.
  service_->reply("GET", path, webservice::Reply::json(503, std::string(200000, ' ')));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "update service unavailable");
  EXPECT_EQ(Check("agent", ctx_->settings, clock_).error(), "invalid product");
}

TEST_F(UpdaterManifestTest, CheckRefusesAnUntrustedServer) {
  publish("host", 214);
  Settings systemTrust = ctx_->settings;
  // Without the fixture's CA file its certificate has no trusted issuer, so the published release
  // is never reached.
  systemTrust.caFile.clear();
  EXPECT_EQ(Check("host", systemTrust, clock_).error(), "could not securely check for updates");
}

}  // namespace
}  // namespace tarnwick::updater::testing
