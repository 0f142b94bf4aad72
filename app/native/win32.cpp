#include <QCoreApplication>
#include <QStandardPaths>
#include <QSysInfo>

#include "app/native/bridge_environment.h"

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

// The kernel version's third number stands for the build: "10.0.19045" gives 19045.
std::expected<int64_t, std::string> getWindowsTargetBuildNumber() {
  const auto parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
  if (parts.size() < 3) return std::unexpected("unexpected system version " + QSysInfo::kernelVersion().toStdString());
  bool ok = false;
  const auto build = parts[2].section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
  if (!ok) return std::unexpected("unexpected system version " + QSysInfo::kernelVersion().toStdString());
  return build;
}

}  // namespace tarnwick::app
