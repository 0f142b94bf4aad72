#pragma once
// The main window is the hub of the viewer: the other windows reach it only through
// calls, which this handler answers, and it ends the viewer once no window is shown.
#include <functional>
#include <memory>
#include <string>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

// The calls every main window answers, by method.
WindowContext::WindowCalls mainWindowCalls(WindowContext& instance);
// Answers the other windows' calls with those, and with the product's own (the technician
// console's file transfers and drops, recovery, user management), which win where both
// answer one method; and ends the viewer once no window is shown.
void listenAsMainWindow(WindowContext& instance, WindowContext::WindowCalls productCalls = {});

}  // namespace tarnwick::app
