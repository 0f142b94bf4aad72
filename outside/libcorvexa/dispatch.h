#pragma once
// Where every generated export lands: the arguments, taken over from the UI's records and
// decoded, are handed to the stand-in core with the call's index in the table.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/posted_object.h"

namespace tarnwick::standin {

using Json = nlohmann::ordered_json;
using Args = std::vector<Json>;

// Each of these frees the record it is given: the core owns argument records once called.
Json takeText(wire_uint_8_list* record);
Json takeOptText(wire_uint_8_list* record);
Json takeUuid(wire_uint_8_list* record);  // lower-case text form, or null when not 16 bytes
Json takeTextList(wire_StringList* list);
Json takeInt32List(wire_int_32_list* list);
// Argument records handed out by the run-time exports and not yet taken over by a call.
void noteArgumentRecords(int64_t change);
int64_t liveArgumentRecords();

void dispatchAsync(int callIndex, int64_t port, Args args);
WireSyncReturn* dispatchSync(int callIndex, Args args);
void dispatchStream(int callIndex, int64_t port, Args args);

}  // namespace tarnwick::standin
