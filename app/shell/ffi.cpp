/*
 * Gives the global aggregate a random session id and a dialog stack that close empties but keeps,
 * making none just to close it.
 */
#include "app/shell/ffi.h"

#include <QUuid>

namespace tarnwick::app {

GlobalFFI::GlobalFFI(ShellContext& ctx)
    : sessionId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()), ctx_(ctx) {}

DialogStack& GlobalFFI::dialogs() {
  if (!dialogs_) dialogs_ = makeDialogStack(ctx_);
  return *dialogs_;
}

QCoro::Task<void> GlobalFFI::close(bool) {
  if (dialogs_) dialogs_->dismissAll();
  co_return;
}

}  // namespace tarnwick::app
