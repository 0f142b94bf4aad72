#pragma once
// The main window is the hub of the viewer: the other windows reach it only through
// calls, which this handler answers, and it ends the viewer once no window is shown.
#include <functional>
#include <memory>
#include <string>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace tarnwick::app {

class UiInstance;

// The calls that product parts of the main window answer before the generic ones (the
// technician console's file transfers and drops, recovery, user management). A seam
// answers by taking `result` and returning true.
using ProductCallHandler = std::function<bool(const std::string& method, const engine::EncodableValue& argument,
                                              int fromWindowId, std::unique_ptr<engine::MethodResult>& result)>;

void listenAsMainWindow(UiInstance& instance, ProductCallHandler productCalls = {});

}  // namespace tarnwick::app
