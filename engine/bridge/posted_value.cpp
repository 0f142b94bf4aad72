/*
 * Turns a C posted object into a value that owns its data, and renders such values as text.
 * Copying starts at depth 0 and recurses through array elements, while typed data takes its own
 * path by element type. Strings and buffers are copied, so the result holds no pointer into the
 * source, which may change once the call returns. Rendering walks the finished value with the same
 * kind of recursion.
 */
#include "engine/bridge/posted_value.h"

#include <sstream>

namespace tarnwick::engine {
namespace {

// Posted arrays from a misbehaving core could nest without end; the copy stops here.
constexpr int kMaxDepth = 64;

PostedValue copyTyped(const tw_posted_object& object) {
  const auto& typed = object.value.as_typed_data;
  const auto length = typed.length > 0 ? static_cast<size_t>(typed.length) : 0;
  if (typed.type == TW_TYPED_UINT8) {
    const auto* begin = static_cast<const uint8_t*>(typed.values);
    // A null buffer still gives the bytes kind, only empty; null is kept for element types not
    // handled here.
    return PostedBytes{begin ? std::vector<uint8_t>(begin, begin + length) : std::vector<uint8_t>{}};
  }
  if (typed.type == TW_TYPED_INT32) {
    const auto* begin = static_cast<const int32_t*>(typed.values);
    return PostedInt32s{begin ? std::vector<int32_t>(begin, begin + length) : std::vector<int32_t>{}};
  }
  return {};
}

PostedValue copyAt(const tw_posted_object& object, int depth) {
  switch (object.type) {
    case TW_POSTED_BOOL: return object.value.as_bool;
    case TW_POSTED_INT32: return int64_t{object.value.as_int32};
    case TW_POSTED_INT64: return object.value.as_int64;
    case TW_POSTED_DOUBLE: return object.value.as_double;
    case TW_POSTED_STRING: return object.value.as_string ? std::string(object.value.as_string) : std::string();
    case TW_POSTED_TYPED_DATA: return copyTyped(object);
    case TW_POSTED_ARRAY: {
      // The outermost array has depth 0, so 64 nested arrays are kept and a 65th becomes null.
      if (depth >= kMaxDepth) return {};
      PostedList items;
      const auto& array = object.value.as_array;
      items.reserve(array.length > 0 ? static_cast<size_t>(array.length) : 0);
      for (intptr_t i = 0; i < array.length; ++i)
        items.push_back(array.values && array.values[i] ? copyAt(*array.values[i], depth + 1) : PostedValue());
      return items;
    }
    default: return {};
  }
}

void write(std::ostringstream& out, const PostedValue& value) {
  if (value.isNull()) out << "null";
  else if (value.isBool()) out << (value.asBool() ? "true" : "false");
  else if (value.isInt()) out << value.asInt();
  else if (value.isDouble()) out << value.asDouble();
  else if (value.isString()) out << value.asString();
  else if (value.isList()) {
    out << '[';
    const auto& list = value.asList();
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out << ", ";
      write(out, list[i]);
    }
    out << ']';
  } else if (value.isBytes()) {
    out << '[';
    const auto& bytes = value.asBytes();
    // The widening to int matters: a uint8_t would be streamed as a character, not as a number.
    for (size_t i = 0; i < bytes.size(); ++i) out << (i ? ", " : "") << int{bytes[i]};
    out << ']';
  } else {
    out << '[';
    const auto& ints = value.asInt32s();
    for (size_t i = 0; i < ints.size(); ++i) out << (i ? ", " : "") << ints[i];
    out << ']';
  }
}

}  // namespace

std::string PostedValue::kindName() const {
  // Indexed by the variant's position, so the order here must follow the alternatives of Storage.
  static const char* names[] = {"null", "boolean", "integer", "double", "text", "list", "bytes", "integer list"};
  return names[_v.index()];
}

std::string PostedValue::toString() const {
  std::ostringstream out;
  write(out, *this);
  return out.str();
}

PostedValue copyPostedObject(const tw_posted_object& object) { return copyAt(object, 0); }

}  // namespace tarnwick::engine
