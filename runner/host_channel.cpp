/*
 * Answers the UI's calls on the host channel. The handler takes two offsets from a map or a list,
 * moves the cursor by them and replies with the outcome as a boolean, so a failed move is a
 * success reply holding false.
 */
#include "runner/host_channel.h"

#include "platform/gui/cursor.h"

namespace tarnwick::runner {
namespace {

int32_t deltaOf(const engine::EncodableValue* value) {
  if (!value) return 0;
  const auto* number = value->getIf<int32_t>();
  return number ? *number : 0;
}

const engine::EncodableValue* mapValue(const engine::EncodableMap& map, const char* key) {
  auto it = map.find(engine::EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

bool BumpCursor(int32_t dx, int32_t dy) {
  auto position = platform::gui::cursorPosition();
  if (!position) return false;
  platform::gui::setCursorPosition(platform::gui::Point{position->x + dx, position->y + dy});
  return true;
}

void HandleHostChannelCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
  if (call.method != "bumpMouse") {
    result->notImplemented();
    return;
  }
  int32_t dx = 0;
  int32_t dy = 0;
  if (const auto* map = call.arguments.getIf<engine::EncodableMap>()) {
    dx = deltaOf(mapValue(*map, "dx"));
    dy = deltaOf(mapValue(*map, "dy"));
  } else if (const auto* list = call.arguments.getIf<engine::EncodableList>()) {
    // The size checks keep a short list from being read past its end: [7] gives dx 7 and dy 0.
    dx = list->size() > 0 ? deltaOf(&(*list)[0]) : 0;
    dy = list->size() > 1 ? deltaOf(&(*list)[1]) : 0;
  }
  result->success(engine::EncodableValue(BumpCursor(dx, dy)));
}

}  // namespace tarnwick::runner
