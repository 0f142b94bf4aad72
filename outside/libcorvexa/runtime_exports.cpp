// The bridge's run-time exports: argument records, sync records, the post function and the
// in-place frame read.
#include <cstdlib>
#include <cstring>
#include <new>

#include "outside/libcorvexa/dispatch.h"
#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {
void freeSyncReturn(WireSyncReturn* record);
}

namespace {

template <typename Record, typename Item>
Record* newList(int32_t count) {
  if (count < 0) return nullptr;
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  if (!record) return nullptr;
  record->ptr = static_cast<Item*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(Item)));
  record->len = count;
  if (!record->ptr) {
    std::free(record);
    return nullptr;
  }
  tarnwick::standin::noteArgumentRecords(1);
  return record;
}

}  // namespace

extern "C" {

wire_uint_8_list* new_uint_8_list_0(int32_t len) { return newList<wire_uint_8_list, uint8_t>(len); }

wire_StringList* new_StringList_0(int32_t len) { return newList<wire_StringList, wire_uint_8_list*>(len); }

wire_int_32_list* new_int_32_list_0(int32_t len) { return newList<wire_int_32_list, int32_t>(len); }

void free_WireSyncReturn(WireSyncReturn* record) { tarnwick::standin::freeSyncReturn(record); }

void register_post_function(tw_post_object_fn post) { tarnwick::standin::Core::instance().setPostFunction(post); }

// The frame of a display, read in place; valid until session_next_rgba for it.
uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  if (!sessionId || display < 0) return nullptr;
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  return core.peer().rgba(sessionId, static_cast<uint64_t>(display));
}

}  // extern "C"
