#pragma once
// The platform services the window binding asks for: the documents folder, the computer
// name, the Windows build number and the package version. Replaceable in tests.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tarnwick::app {

class BridgeEnvironment {
 public:
  virtual ~BridgeEnvironment() = default;
  virtual std::expected<std::string, std::string> documentsFolder() = 0;
  virtual std::expected<int64_t, std::string> windowsBuildNumber() = 0;
  virtual std::expected<std::string, std::string> computerName() = 0;
  virtual std::string packageVersion() = 0;
};

// The running system's answers.
std::unique_ptr<BridgeEnvironment> makeSystemBridgeEnvironment();

// The build number of the running system, as the version query reports it.
std::expected<int64_t, std::string> getWindowsTargetBuildNumber();

}  // namespace tarnwick::app
