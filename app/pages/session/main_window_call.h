#pragma once
// Requests from a session window to the main window, bounded in time.
#include <chrono>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/pages/technician/tarnwick_file_drop.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

class WindowContext;

// Invokes `method` on the main window with a text payload; its decoded reply, or nothing when
// the call failed, the reply was not JSON, or no reply came within `limit`.
QCoro::Task<std::optional<base::Json>> askMainWindow(WindowContext& window, std::string method, std::string argument,
                                                     std::chrono::milliseconds limit);
// The same with a JSON payload (60 s), as the technician's file-transfer requests send it.
TarnwickMainWindowCall mainWindowCallOf(WindowContext& window);

}  // namespace tarnwick::app
