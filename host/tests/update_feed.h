#pragma once
// The update feed as the agent's update program meets it: signed release metadata and a
// signed test installer served by the web-service fixture, with the settings of the update
// program's test build set in this process's environment for the children it starts.
#include <cstdint>
#include <filesystem>
#include <string>

#include "outside/webservice/fixture.h"
#include "platform/signing/ed25519.h"

namespace tarnwick::host::testing {

class UpdateFeed {
 public:
  explicit UpdateFeed(webservice::Fixture& service);
  ~UpdateFeed();

  // Serves a Host release of `build` and `version` whose installer runs `installerBody`
  // (shell commands) after logging its arguments to installerLog(), then exits `exitCode`.
  void publish(std::int64_t build, const std::string& version, int exitCode, const std::string& installerBody = "");
  // A feed that names no release.
  void publishNothing();
  const std::filesystem::path& installerLog() const { return log_; }

 private:
  webservice::Fixture& service_;
  std::filesystem::path log_;
  platform::signing::Ed25519KeyPair updateKey_, signingKey_, stampKey_;
};

}  // namespace tarnwick::host::testing
