#pragma once
// Shared fixtures of the update program's tests: a temporary system root, key pairs for
// release metadata and installer signatures, signed feed documents and installers, and a
// TLS web-service fixture on loopback that serves them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "outside/webservice/fixture.h"
#include "platform/signing/ed25519.h"
#include "updater/context.h"
#include "updater/manifest.h"

namespace tarnwick::updater::testing {

inline constexpr std::string_view kIdentity = "Ossling Remote Solutions Ltd.";
// The service origin of the tests: port-less as the program requires; connections to it
// are routed to the loopback fixture.
inline constexpr std::string_view kOrigin = "https://localhost";

// Records every script and lets the real local runner carry it out.
class RecordingPowerShell final : public PowerShell {
 public:
  RecordingPowerShell(Processes& processes, platform::signing::TrustStore trust, base::Clock& clock) : inner_(processes, std::move(trust), clock) {}
  std::expected<void, std::string> run(const PowerShellScript& script) override {
    scripts.push_back(script.text);
    commands.push_back(script.command());
    return inner_.run(script);
  }
  std::vector<std::string> scripts;
  std::vector<PowerShellCommand> commands;

 private:
  LocalPowerShell inner_;
};

struct InstallerOptions {
  std::string productName = "Tarnwick Host (Ossling)";
  std::string version = "0.3.49";
  int exitCode = 0;
  bool timeStamped = true;
  bool foreignSigner = false;
  // When above 0, a successful install records this build and `version` as installed, in
  // the install folder of the installer's product, as a product's setup program does.
  std::int64_t recordsBuild = 0;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A manifest for `product` valid now, pointing at /updates/artifacts/<product>.exe.
  base::Json manifestJson(const std::string& product, std::int64_t build, const std::string& installer);
  // The signed feed document of a manifest (or of arbitrary payload bytes).
  std::string envelope(const base::Json& manifest) const;
  std::string envelopeOfPayload(std::string_view payload) const;
  // A signed installer: a shell script that records its arguments and exits with the code.
  std::string installer(const InstallerOptions& options = {});
  // Serves a release of `product` (feed document and artifact); returns the installer bytes.
  std::string publish(const std::string& product, std::int64_t build, const InstallerOptions& options = {});

  std::filesystem::path cacheRoot() const;
  std::filesystem::path installerLog() const { return root_ / "installer-args.txt"; }
  std::int64_t nowSeconds() const;

  std::filesystem::path root_;
  std::unique_ptr<webservice::Fixture> service_;
  base::FakeClock clock_{std::chrono::system_clock::time_point{} + std::chrono::seconds(1800000000)};
  SystemProcesses processes_;
  std::unique_ptr<RecordingPowerShell> powershell_;
  std::unique_ptr<Context> ctx_;
  platform::signing::Ed25519KeyPair updateKey_, signingKey_, stampKey_, strangerKey_;
};

}  // namespace tarnwick::updater::testing
