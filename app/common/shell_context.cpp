/*
 * Holds what a window's shell shares and asks the core for its facts on first use, then keeps the
 * answers.
 */
#include "app/common/shell_context.h"

#include <QDebug>
#include <QLocale>

#include "app/common/theme.h"

namespace tarnwick::app {

ShellContext::ShellContext(ShellCore& core, UiTimers& timers) : core_(core), timers_(timers) {}
ShellContext::~ShellContext() = default;

const std::string& ShellContext::appName() {
  // An empty name is not kept, so the core is asked again next time.
  if (appName_.empty()) appName_ = core_.mainGetAppNameSync();
  return appName_;
}

bool ShellContext::isCustomClient() {
  // The optional tells "not asked yet" from a stored false.
  if (!customClient_) customClient_ = core_.isCustomClient();
  return *customClient_;
}

const std::string& ShellContext::localeName() {
  if (!locale_) locale_ = QLocale::system().name().toStdString();
  return *locale_;
}

MyTheme& ShellContext::theme() {
  if (!theme_) theme_ = std::make_unique<MyTheme>(*this);
  return *theme_;
}

void ShellContext::log(const std::string& line) {
  if (logSink) logSink(line);
  qDebug().noquote() << QString::fromStdString(line);
}

}  // namespace tarnwick::app
