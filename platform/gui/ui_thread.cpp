#include "platform/gui/ui_thread.h"

#include <QApplication>
#include <QMetaObject>

namespace tarnwick::platform::gui {
namespace {
int qtArgc = 1;
char programName[] = "TarnwickTechnician";
char* qtArgv[] = {programName, nullptr};
// Set by the first quit message of a loop run; later ones must not change its code.
bool quitReceived = false;
}  // namespace

UiThread::UiThread() {
  if (!QApplication::instance()) {
    // Windows here are placed and sized in device pixels and scaled by the program
    // itself for the monitor's DPI; the toolkit must not scale them a second time.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    app_ = std::make_unique<QApplication>(qtArgc, qtArgv);
    // Windows go away through destroy, not because the last one closed.
    QApplication::setQuitOnLastWindowClosed(false);
  }
}

UiThread::~UiThread() = default;

int UiThread::runMessageLoop() {
  quitReceived = false;
  const int code = QApplication::exec();
  quitReceived = false;
  return code;
}

void UiThread::processPendingMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void postQuitMessage(int code) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  // Queued, so that a quit posted before the loop starts still ends it.
  QMetaObject::invokeMethod(
      app,
      [code] {
        if (quitReceived) return;
        quitReceived = true;
        QCoreApplication::exit(code);
      },
      Qt::QueuedConnection);
}

}  // namespace tarnwick::platform::gui
