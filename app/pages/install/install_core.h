#pragma once
// The core calls of the install page, in the mode the core runs each one. The window's
// binding implements them over its CorvexaImpl (CorvexaInstallCore); tests use a fake.
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

class CorvexaImpl;

class InstallCore {
 public:
  virtual ~InstallCore() = default;
  // The core's default installation folder.
  virtual CoreResult<std::string> installInstallPath() = 0;
  // A JSON object of texts describing the installation already present.
  virtual CoreResult<std::string> installInstallOptions() = 0;
  // Hands the installation to the core; the core reports its outcome itself.
  virtual QCoro::Task<CoreWritten> installInstallMe(const std::string& options, const std::string& path) = 0;
  virtual QCoro::Task<CoreWritten> installRunWithoutInstall() = 0;
  virtual CoreResult<bool> installShowRunWithoutInstall() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetAppName() = 0;
};

std::unique_ptr<InstallCore> makeCorvexaInstallCore(CorvexaImpl& impl);

}  // namespace tarnwick::app
