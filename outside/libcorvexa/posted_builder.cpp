/*
 * Turns JSON values into trees of posted objects. buildTyped reshapes a value for its result type
 * where needed, build then walks it recursively, and the small makers create the nodes. Nodes
 * point straight into the tree's deques, whose elements stay in place as more are added at the
 * end, so a result is valid only as long as its PostedTree.
 */
#include "outside/libcorvexa/posted_builder.h"

#include <nlohmann/json.hpp>

namespace tarnwick::standin {

using Json = nlohmann::ordered_json;

// Starts as null, so a node that nobody fills in is still a valid value.
tw_posted_object* PostedTree::node() {
  _nodes.emplace_back();
  auto* n = &_nodes.back();
  n->type = TW_POSTED_NULL;
  return n;
}

tw_posted_object* PostedTree::text(std::string value) {
  _texts.push_back(std::move(value));
  auto* n = node();
  n->type = TW_POSTED_STRING;
  // Points at the stored copy, not the parameter, which was moved from and ends with the call.
  n->value.as_string = _texts.back().c_str();
  return n;
}

tw_posted_object* PostedTree::integer(int64_t value) {
  auto* n = node();
  n->type = TW_POSTED_INT64;
  n->value.as_int64 = value;
  return n;
}

tw_posted_object* PostedTree::boolean(bool value) {
  auto* n = node();
  n->type = TW_POSTED_BOOL;
  n->value.as_bool = value;
  return n;
}

tw_posted_object* PostedTree::bytes(std::vector<uint8_t> value) {
  _bytes.push_back(std::move(value));
  auto* n = node();
  n->type = TW_POSTED_TYPED_DATA;
  n->value.as_typed_data = {TW_TYPED_UINT8, static_cast<intptr_t>(_bytes.back().size()), _bytes.back().data()};
  return n;
}

// Stores only the pointers; the items must be nodes that live as long as this tree.
tw_posted_object* PostedTree::list(std::vector<tw_posted_object*> items) {
  _lists.push_back(std::move(items));
  auto* n = node();
  n->type = TW_POSTED_ARRAY;
  n->value.as_array = {static_cast<intptr_t>(_lists.back().size()), _lists.back().data()};
  return n;
}

tw_posted_object* PostedTree::build(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return boolean(value.get<bool>());
    case Json::value_t::number_integer: return integer(value.get<int64_t>());
    // Values above the signed 64-bit maximum wrap: 18446744073709551615 is posted as -1.
    case Json::value_t::number_unsigned: return integer(static_cast<int64_t>(value.get<uint64_t>()));
    case Json::value_t::number_float: {
      auto* n = node();
      n->type = TW_POSTED_DOUBLE;
      n->value.as_double = value.get<double>();
      return n;
    }
    case Json::value_t::string: return text(value.get<std::string>());
    case Json::value_t::array: {
      std::vector<tw_posted_object*> items;
      for (const auto& item : value) items.push_back(build(item));
      return list(std::move(items));
    }
    case Json::value_t::object: {
      // The marker counts only as the sole key; with a second key the object is posted as JSON
      // text. Each number keeps its low 8 bits, so 256 becomes 0.
      if (value.size() == 1 && value.contains("$bytes") && value["$bytes"].is_array()) {
        std::vector<uint8_t> data;
        for (const auto& b : value["$bytes"]) data.push_back(static_cast<uint8_t>(b.get<int>()));
        return bytes(std::move(data));
      }
      if (value.size() == 1 && value.contains("$i32") && value["$i32"].is_array()) {
        // Filled completely before data() is taken below, because a growing vector moves its
        // elements.
        _ints.emplace_back();
        for (const auto& v : value["$i32"]) _ints.back().push_back(v.get<int32_t>());
        auto* n = node();
        n->type = TW_POSTED_TYPED_DATA;
        n->value.as_typed_data = {TW_TYPED_INT32, static_cast<intptr_t>(_ints.back().size()), _ints.back().data()};
        return n;
      }
      return text(value.dump());
    }
    // JSON null ends here and becomes a null node.
    default: return node();
  }
}

tw_posted_object* PostedTree::buildTyped(std::string_view resultType, const Json& value) {
  if (resultType == "none") return node();
  // A whole number such as 3 would otherwise be posted as an integer; here it becomes the double
  // 3.0.
  if (resultType == "f64" && value.is_number()) {
    auto* n = node();
    n->type = TW_POSTED_DOUBLE;
    n->value.as_double = value.get<double>();
    return n;
  }
  // The marker makes build produce one typed array instead of a list of separate nodes. A null
  // skips this and is posted as null.
  if (resultType == "opt_i32_list" && value.is_array()) return build(Json{{"$i32", value}});
  if (resultType == "opt_cursor_shape" && value.is_array() && value.size() == 5 && value[4].is_array()) {
    // Changes a copy, since the value is const; only the fifth element becomes bytes, the other
    // four are built as usual.
    Json shaped = value;
    shaped[4] = Json{{"$bytes", value[4]}};
    return build(shaped);
  }
  return build(value);
}

}  // namespace tarnwick::standin
