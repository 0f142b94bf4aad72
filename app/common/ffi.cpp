#include "app/common/ffi.h"

#include <QUuid>

namespace tarnwick::app {

GlobalFFI::GlobalFFI(ShellContext& ctx)
    : sessionId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()), dialogManager_(ctx) {}

void GlobalFFI::close(bool) { dialogManager_.dismissAll(); }

}  // namespace tarnwick::app
