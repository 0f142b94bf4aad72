#pragma once
// The host method channel between the runner and the main window's UI.
#include <memory>

#include "engine/method_channel.h"

namespace tarnwick::runner {

inline constexpr const char* kHostChannel = "org.corvexa.corvexa/host";

// Moves the system cursor by (dx, dy) from where it is; false when its position
// cannot be read (whether the move took is not looked at).
bool BumpCursor(int32_t dx, int32_t dy);

// "bumpMouse" with {"dx", "dy"} or [dx, dy], 32-bit integers, each missing or
// unusable delta counting as 0; other methods are not implemented.
void HandleHostChannelCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

}  // namespace tarnwick::runner
