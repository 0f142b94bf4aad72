#pragma once
// The values that travel on method channels.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

class EncodableValue {
 public:
  using Variant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                               EncodableList, EncodableMap>;

  EncodableValue() = default;
  EncodableValue(bool v) : value_(v) {}
  EncodableValue(int32_t v) : value_(v) {}
  EncodableValue(int64_t v) : value_(v) {}
  EncodableValue(double v) : value_(v) {}
  EncodableValue(std::string v) : value_(std::move(v)) {}
  EncodableValue(const char* v) : value_(std::string(v)) {}
  EncodableValue(std::vector<uint8_t> v) : value_(std::move(v)) {}
  EncodableValue(EncodableList v) : value_(std::move(v)) {}
  EncodableValue(EncodableMap v) : value_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  size_t index() const { return value_.index(); }
  const Variant& variant() const { return value_; }
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }

  // Orders first by kind, then by value (doubles by their IEEE total order, so NaN and
  // -0.0 are keys of their own), so values can be map keys.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);
  friend bool operator==(const EncodableValue& a, const EncodableValue& b);

 private:
  Variant value_;
};

}  // namespace tarnwick::engine
