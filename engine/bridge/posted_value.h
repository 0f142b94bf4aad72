#pragma once
// The UI's own form of a posted object: a deep copy that the UI may keep and move around.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bridge/posted_object.h"

namespace tarnwick::engine {

class PostedValue;
using PostedList = std::vector<PostedValue>;
struct PostedBytes {
  std::vector<uint8_t> data;
  bool operator==(const PostedBytes&) const = default;
};
struct PostedInt32s {
  std::vector<int32_t> data;
  bool operator==(const PostedInt32s&) const = default;
};

class PostedValue {
 public:
  // 32-bit and 64-bit integers both arrive as one integer kind, as the UI sees them.
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, PostedList, PostedBytes, PostedInt32s>;

  PostedValue() = default;
  PostedValue(std::nullptr_t) {}
  PostedValue(bool v) : _v(v) {}
  PostedValue(int v) : _v(int64_t{v}) {}
  PostedValue(int64_t v) : _v(v) {}
  PostedValue(double v) : _v(v) {}
  PostedValue(std::string v) : _v(std::move(v)) {}
  PostedValue(const char* v) : _v(std::string(v)) {}
  PostedValue(PostedList v) : _v(std::move(v)) {}
  PostedValue(PostedBytes v) : _v(std::move(v)) {}
  PostedValue(PostedInt32s v) : _v(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
  bool isBool() const { return std::holds_alternative<bool>(_v); }
  bool isInt() const { return std::holds_alternative<int64_t>(_v); }
  bool isDouble() const { return std::holds_alternative<double>(_v); }
  bool isString() const { return std::holds_alternative<std::string>(_v); }
  bool isList() const { return std::holds_alternative<PostedList>(_v); }
  bool isBytes() const { return std::holds_alternative<PostedBytes>(_v); }
  bool isInt32s() const { return std::holds_alternative<PostedInt32s>(_v); }

  // Accessors assume the kind was checked first.
  bool asBool() const { return std::get<bool>(_v); }
  int64_t asInt() const { return std::get<int64_t>(_v); }
  double asDouble() const { return std::get<double>(_v); }
  const std::string& asString() const { return std::get<std::string>(_v); }
  const PostedList& asList() const { return std::get<PostedList>(_v); }
  const std::vector<uint8_t>& asBytes() const { return std::get<PostedBytes>(_v).data; }
  const std::vector<int32_t>& asInt32s() const { return std::get<PostedInt32s>(_v).data; }

  // The kind's name for error texts ("null", "boolean", "integer", "text", "list", "bytes", ...).
  std::string kindName() const;
  // Readable form for diagnostics: lists as "[a, b]", texts unquoted, null as "null".
  std::string toString() const;

  bool operator==(const PostedValue&) const = default;

  const Storage& storage() const { return _v; }

 private:
  Storage _v;
};

// Deep copy of a C posted object; unknown kinds become null.
PostedValue copyPostedObject(const tw_posted_object& object);

}  // namespace tarnwick::engine
