/*
 * Names a session by a fresh lower-case UUID and dismisses its own manager's dialogs on close.
 */
#include "app/common/ffi.h"

#include <QUuid>

namespace tarnwick::app {

GlobalFFI::GlobalFFI(ShellContext& ctx)
    : sessionId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()), dialogManager_(ctx) {}

QCoro::Task<void> GlobalFFI::close(bool) {
  dialogManager_.dismissAll();
  co_return;
}

}  // namespace tarnwick::app
