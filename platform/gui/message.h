#pragma once
// The window messages this layer delivers to a window procedure.
#include <cstdint>
#include <string>

#include "platform/gui/geometry.h"
#include "platform/gui/window_handle.h"

namespace tarnwick::platform::gui {

enum class MessageKind {
  NonClientCreate,  // first message; `createParam` carries the creator's pointer
  Destroy,          // the window is going away; its handle is still valid
  DpiChanged,       // `wparam` new DPI, `rect` the suggested window rectangle
  Size,             // `wparam` width, `lparam` height of the client area
  Activate,         // `wparam` 1 when activated, 0 when deactivated
  FontChange,       // the system fonts changed
  Timer,            // `wparam` the timer id
  ShowWindow,       // `wparam` 1 when about to be shown, 0 when hidden
  Close,            // the user asked to close; default processing destroys
  CopyData,         // `wparam` the sender's id, `data` the bytes; from another process
};

struct Message {
  MessageKind kind = MessageKind::Destroy;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  Rect rect;
  std::string data;
  void* createParam = nullptr;
};

inline Message makeMessage(MessageKind kind, uint64_t wparam = 0, int64_t lparam = 0) {
  Message message;
  message.kind = kind;
  message.wparam = wparam;
  message.lparam = lparam;
  return message;
}

inline Message copyDataMessage(uint64_t id, std::string data) {
  Message message = makeMessage(MessageKind::CopyData, id);
  message.data = std::move(data);
  return message;
}

// Returns what the message asks for; 0 unless a message says otherwise.
using WindowProcedure = intptr_t (*)(WindowHandle window, const Message& message);

}  // namespace tarnwick::platform::gui
