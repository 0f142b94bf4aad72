/*
 * Reads typed values out of the argument map of a channel call. The readers look a key up through
 * field() and give nullopt both when it is missing and when it holds the wrong type; a caller that
 * must tell the two apart asks field() first. Rectangles travel as four numbers, written by
 * rectValue and read back by rectField.
 */
#include "engine/plugins/plugin_arguments.h"

#include <cmath>

namespace tarnwick::engine::plugins {
namespace {

constexpr double kMaxCoordinate = 1'000'000;

}  // namespace

// Arguments that are no map count as having no fields. The pointer leads into arguments and is
// valid only as long as they are; a key with a null value still gives a pointer.
const EncodableValue* field(const EncodableValue& arguments, const char* key) {
  auto* map = arguments.getIf<EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

// Accepts both integer widths but no doubles: 3.0 is refused, not converted.
std::optional<int64_t> intField(const EncodableValue& arguments, const char* key) {
  auto* value = field(arguments, key);
  if (!value) return std::nullopt;
  if (auto* v = value->getIf<int32_t>()) return *v;
  if (auto* v = value->getIf<int64_t>()) return *v;
  return std::nullopt;
}

std::optional<double> numberField(const EncodableValue& arguments, const char* key) {
  auto* value = field(arguments, key);
  if (!value) return std::nullopt;
  // NaN and infinity are refused here, so callers can compare and round the result without testing
  // for them.
  if (auto* v = value->getIf<double>()) return std::isfinite(*v) ? std::optional<double>(*v) : std::nullopt;
  if (auto* v = value->getIf<int32_t>()) return *v;
  if (auto* v = value->getIf<int64_t>()) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<bool> boolField(const EncodableValue& arguments, const char* key) {
  auto* value = field(arguments, key);
  if (auto* v = value ? value->getIf<bool>() : nullptr) return *v;
  return std::nullopt;
}

std::optional<std::string> textField(const EncodableValue& arguments, const char* key) {
  auto* value = field(arguments, key);
  if (auto* v = value ? value->getIf<std::string>() : nullptr) return *v;
  return std::nullopt;
}

// One item that is not text refuses the whole list, while an empty list gives an empty vector, not
// nullopt.
std::optional<std::vector<std::string>> textListField(const EncodableValue& arguments, const char* key) {
  auto* value = field(arguments, key);
  auto* list = value ? value->getIf<EncodableList>() : nullptr;
  if (!list) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : *list) {
    auto* text = item.getIf<std::string>();
    if (!text) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

EncodableValue rectValue(const QRect& rect) {
  return EncodableValue(EncodableMap{{EncodableValue("left"), EncodableValue(double(rect.x()))},
                                     {EncodableValue("top"), EncodableValue(double(rect.y()))},
                                     {EncodableValue("width"), EncodableValue(double(rect.width()))},
                                     {EncodableValue("height"), EncodableValue(double(rect.height()))}});
}

std::optional<QRect> rectField(const EncodableValue& arguments, const char* key) {
  // With a null key the four numbers are read from the arguments themselves.
  const EncodableValue* holder = key ? field(arguments, key) : &arguments;
  if (!holder) return std::nullopt;
  auto left = numberField(*holder, "left"), top = numberField(*holder, "top");
  auto width = numberField(*holder, "width"), height = numberField(*holder, "height");
  if (!left || !top || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  // The bound, itself allowed, keeps the rounded values well inside int. lround rounds halves away
  // from zero: 10.5 becomes 11, -10.5 becomes -11.
  for (double v : {*left, *top, *width, *height})
    if (std::abs(v) > kMaxCoordinate) return std::nullopt;
  return QRect(int(std::lround(*left)), int(std::lround(*top)), int(std::lround(*width)), int(std::lround(*height)));
}

// This answers the call, so the handler must return right after it.
void answerBadArguments(MethodResult& result, const std::string& what) { result.error(kBadArguments, what); }

}  // namespace tarnwick::engine::plugins
