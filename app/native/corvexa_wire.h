/*
 * Resolves the core library's exports lazily: an accessor hands its slot and symbol name to
 * lookup, which asks the CoreLibrary once and afterwards answers from the slot. A failed lookup
 * comes back as a MissingExport error and leaves the slot empty, so the next call tries again. The
 * object shares ownership of the library, because the cached addresses mean something only while
 * that library stays loaded.
 */
#pragma once
// The wire object: the core's exports, each looked up by name at its first use and kept.
#include <cstdint>
#include <memory>
#include <string>

#include "app/native/bridge_error.h"
#include "app/native/core_library.h"
#include "bridge/posted_object.h"

namespace tarnwick::app {

class CorvexaWire {
 private:
  template <typename Fn>
  struct Slot {
    // Null means not resolved yet; it is set only after a successful lookup.
    Fn fn = nullptr;
  };

  template <typename Fn>
  BridgeResult<Fn> lookup(Slot<Fn>& slot, const char* symbol) {
    if (slot.fn) return slot.fn;
    auto address = _library->lookup(symbol);
    if (!address) return std::unexpected(BridgeError::of(BridgeError::Kind::MissingExport, address.error()));
    // Nothing checks this cast: only the name is matched, so Fn must agree with the export's real
    // parameters, return type and calling convention.
    slot.fn = reinterpret_cast<Fn>(*address);
    return slot.fn;
  }


 public:
  // Looks nothing up yet: a window pays only for the exports it uses.
  explicit CorvexaWire(std::shared_ptr<CoreLibrary> library) : _library(std::move(library)) {}

  using new_uint_8_list_0_fn = wire_uint_8_list* (*)(int32_t);
  using new_StringList_0_fn = wire_StringList* (*)(int32_t);
  using new_int_32_list_0_fn = wire_int_32_list* (*)(int32_t);
  using free_WireSyncReturn_fn = void (*)(WireSyncReturn*);
  using register_post_function_fn = void (*)(tw_post_object_fn);
  using session_get_rgba_fn = uint8_t* (*)(const char*, int32_t);

  // The alias, the slot and the symbol text must name the same export.
  BridgeResult<new_uint_8_list_0_fn> new_uint_8_list_0() { return lookup(_new_uint_8_list_0, "new_uint_8_list_0"); }
  BridgeResult<new_StringList_0_fn> new_StringList_0() { return lookup(_new_StringList_0, "new_StringList_0"); }
  BridgeResult<new_int_32_list_0_fn> new_int_32_list_0() { return lookup(_new_int_32_list_0, "new_int_32_list_0"); }
  BridgeResult<free_WireSyncReturn_fn> free_WireSyncReturn() { return lookup(_free_WireSyncReturn, "free_WireSyncReturn"); }
  BridgeResult<register_post_function_fn> register_post_function() {
    return lookup(_register_post_function, "register_post_function");
  }

  const std::shared_ptr<CoreLibrary>& library() const { return _library; }

#include "app/native/corvexa_wire_exports.inc"

  std::shared_ptr<CoreLibrary> _library;
  Slot<new_uint_8_list_0_fn> _new_uint_8_list_0;
  Slot<new_StringList_0_fn> _new_StringList_0;
  Slot<new_int_32_list_0_fn> _new_int_32_list_0;
  Slot<free_WireSyncReturn_fn> _free_WireSyncReturn;
  Slot<register_post_function_fn> _register_post_function;
};

}  // namespace tarnwick::app
