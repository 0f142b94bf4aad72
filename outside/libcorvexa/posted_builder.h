#pragma once
// Builds posted objects from JSON values and owns their memory until they are posted or freed.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/posted_object.h"

namespace tarnwick::standin {

// JSON stands for posted values: {"$bytes": [...]} is a byte array and {"$i32": [...]} a
// 32-bit integer array; any other object is posted as its JSON text.
class PostedTree {
 public:
  tw_posted_object* build(const nlohmann::ordered_json& value);
  // The value shaped for a call's result type (doubles for f64, typed arrays for integer
  // lists and cursor images); a value that does not fit is built as it is.
  tw_posted_object* buildTyped(std::string_view resultType, const nlohmann::ordered_json& value);
  tw_posted_object* node();
  tw_posted_object* text(std::string value);
  tw_posted_object* integer(int64_t value);
  tw_posted_object* boolean(bool value);
  tw_posted_object* bytes(std::vector<uint8_t> value);
  tw_posted_object* list(std::vector<tw_posted_object*> items);

 private:
  std::deque<tw_posted_object> _nodes;
  std::deque<std::string> _texts;
  std::deque<std::vector<tw_posted_object*>> _lists;
  std::deque<std::vector<uint8_t>> _bytes;
  std::deque<std::vector<int32_t>> _ints;
};

}  // namespace tarnwick::standin
