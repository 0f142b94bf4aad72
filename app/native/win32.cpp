#include <QCoreApplication>
#include <QStandardPaths>
#include <QSysInfo>

#include "app/native/bridge_environment.h"
#include "platform/registry/os_version.h"

namespace tarnwick::app {

namespace {

class SystemBridgeEnvironment : public BridgeEnvironment {
 public:
  std::expected<std::string, std::string> documentsFolder() override {
    auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) return std::unexpected(std::string("no documents folder"));
    return folder.toStdString();
  }
  std::expected<int64_t, std::string> windowsBuildNumber() override { return getWindowsTargetBuildNumber(); }
  std::expected<std::string, std::string> computerName() override {
    auto name = QSysInfo::machineHostName();
    if (name.isEmpty()) return std::unexpected(std::string("no computer name"));
    return name.toStdString();
  }
  std::string packageVersion() override { return QCoreApplication::applicationVersion().toStdString(); }
};

}  // namespace

std::unique_ptr<BridgeEnvironment> makeSystemBridgeEnvironment() { return std::make_unique<SystemBridgeEnvironment>(); }

// The build of the running Windows as the system reports it (the registry's CurrentVersion
// key, through the platform layer); the kernel's version here is Linux's and names no build.
std::expected<int64_t, std::string> getWindowsTargetBuildNumber() {
  const platform::registry::OsVersion version = platform::registry::osVersion();
  if (version.build == 0) return std::unexpected(std::string("the system version names no build"));
  return static_cast<int64_t>(version.build);
}

}  // namespace tarnwick::app
