/*
 * Parses JSON text under limits, reads members out of the result and writes values back as text.
 * parseStrict checks size and byte-order mark on the raw text, then DuplicateRefusingSax builds
 * the value and stops the parse at the first breach. The handler keeps what stopped it, and
 * parseStrict turns that into an error code. The readers report a bad member as an error or as
 * none, while dumpCompact chooses between the library's writer and appendJsonString.
 */
#include "base/json/strict_json.h"

#include <limits>
#include <set>
#include <vector>

#include "base/json/json_text.h"

#include <nlohmann/json.hpp>

namespace tarnwick::base {
namespace {

// Copying, comparing and writing a value recurse once per level, so a document nested
// without end would overflow the stack of whoever handles it after parsing.
constexpr std::size_t kMaxDepth = 64;

// SAX handler that builds the value while refusing duplicate keys and deep nesting.
class DuplicateRefusingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The false keeps the base class from throwing on errors; they come back as a false result from
  // sax_parse instead.
  explicit DuplicateRefusingSax(Json& root) : json_sax_dom_parser(root, false) {}

  // The parser is a template over the handler type, so these functions receive its events by
  // hiding the base ones. Each must forward to the base, or the value being built would miss that
  // event.
  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return json_sax_dom_parser::start_object(n);
  }
  // Comes only after a start_object that succeeded, so depth_ and keys_ have an entry to give
  // back. A refused start ends the parse, and nothing needs unwinding.
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  // Only the innermost open object's set is asked, so {"o":{"k":1},"k":2} passes while
  // {"k":1,"k":2} is refused at the second k.
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return json_sax_dom_parser::key(k);
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception&) {
    errorAt = pos;
    return false;
  }

  std::string duplicate;
  bool tooDeep = false;
  std::size_t errorAt = 0;

 private:
  // Objects and arrays share one count and the outermost is level 1: the 64th level is accepted,
  // the 65th refused before the base class builds it.
  bool enter() {
    tooDeep = ++depth_ > kMaxDepth;
    return !tooDeep;
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::expected<Json, JsonError> parseStrict(std::string_view text, const StrictJsonOptions& options) {
  // Measured before a byte-order mark is removed, so the three bytes of the mark count toward the
  // limit.
  if (text.size() > options.maxBytes) return failure(JsonCode::tooLarge, "JSON document exceeds " + std::to_string(options.maxBytes) + " bytes");
  if (text.starts_with("\xEF\xBB\xBF")) {
    // The parser would skip a byte-order mark silently; only some inputs may carry one.
    if (!options.allowBom) return failure(JsonCode::byteOrderMark, "JSON document starts with a byte-order mark");
    text.remove_prefix(3);
  }
  Json root;
  DuplicateRefusingSax sax(root);
  // The last argument makes the parser demand the end of input after the value, which is what
  // refuses {"a":1} {"b":2}.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    if (!sax.duplicate.empty()) return failure(JsonCode::duplicateKey, "duplicate JSON key \"" + sax.duplicate + "\"");
    if (sax.tooDeep) return failure(JsonCode::tooDeep, "JSON document nests deeper than " + std::to_string(kMaxDepth) + " levels");
    return failure(JsonCode::syntax, "invalid JSON at byte " + std::to_string(sax.errorAt));
  }
  if (options.requireObject && !root.is_object()) return failure(JsonCode::notObject, "JSON document is not an object");
  return root;
}

// Looks at the keys of this object only, not at those of nested ones. Keys come in insertion
// order, so the first unknown one in the document is named.
std::expected<void, JsonError> checkKnownKeys(const Json& object, std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) return failure(JsonCode::notObject, "JSON value is not an object");
  for (const auto& [k, v] : object.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == k;
    if (!known) return failure(JsonCode::unknownKey, "unknown JSON key \"" + k + "\"");
  }
  return {};
}

std::expected<std::string, JsonError> stringMember(const Json& object, std::string_view key) {
  // find gives end() for a value that is not an object, so such a value also fails as badMember.
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return failure(JsonCode::badMember, "JSON key \"" + std::string(key) + "\" is missing or not a string");
  return it->get<std::string>();
}

// Accepts only numbers stored as integers: 3.0 is a float and is refused, not truncated.
// 9223372036854775807 is the largest value that passes.
std::expected<std::int64_t, JsonError> intMember(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  // An unsigned value above the signed range is not an int64; reading it would wrap.
  if (it == object.end() || !it->is_number_integer() ||
      (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return failure(JsonCode::badMember, "JSON key \"" + std::string(key) + "\" is missing or not an integer");
  }
  return it->get<std::int64_t>();
}

std::expected<bool, JsonError> boolMember(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_boolean()) return failure(JsonCode::badMember, "JSON key \"" + std::string(key) + "\" is missing or not a boolean");
  return it->get<bool>();
}

namespace {

// Containers and strings through our own writer; other scalars as the library writes them.
void appendEscaped(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, k);
      out += ':';
      appendEscaped(out, v);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      appendEscaped(out, value[i]);
    }
    out += ']';
  } else if (value.is_string()) {
    appendJsonString(out, value.get_ref<const std::string&>());
  } else {
    // Numbers, booleans and null hold no characters that need escaping.
    out += value.dump();
  }
}

}  // namespace

// The two modes differ on invalid UTF-8: the library's strict handler throws, while the escaping
// path writes U+FFFD and goes on.
std::string dumpCompact(const Json& value, bool escapeHtml) {
  if (!escapeHtml) return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  std::string out;
  appendEscaped(out, value);
  return out;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace tarnwick::base
