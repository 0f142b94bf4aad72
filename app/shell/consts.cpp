/*
 * Defines the shared margins and sizes as functions that return a fresh value on each call.
 */
#include "app/shell/consts.h"

namespace tarnwick::app {

QMargins kDragToResizeAreaPadding() { return {0, 0, 0, 0}; }
QSize imcomingOnlyHomeSize() { return {280, 300}; }
// 280 + 11 by 300 + 38 gives 291 by 338.
QSize getIncomingOnlyHomeSize() { return imcomingOnlyHomeSize() + QSize(11, 38); }
QSize getIncomingOnlySettingsSize() { return {768, 600}; }

}  // namespace tarnwick::app
