/*
 * Encodes call arguments into records allocated by the core, and reads the core's replies back
 * into values or errors. Each encoder has a matching check that makes no record; a method runs the
 * checks for all its arguments first, then the encoders, then the call. Replies come in two
 * shapes: a sync record holding a payload and a success flag, and a posted envelope led by an
 * action number. Both are reduced here to a payload or a BridgeError before a typed decoder sees
 * them.
 */
#include "app/native/corvexa_platform.h"

#include <cstring>
#include <limits>

namespace tarnwick::app {

using engine::PostedValue;

namespace {

// Gives -1 for a character that is not a hex digit, which parseUuid tests for after reading both
// halves of a pair.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

BridgeError tooLong() { return BridgeError::of(BridgeError::Kind::Encoding, "argument too long for the core"); }

}  // namespace

std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text) {
  std::array<uint8_t, 16> bytes{};
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // Dashes are skipped only where a pair would start. "0a-1B" gives the bytes 10 and 27, while
    // in "0-a1" the dash is read as a low digit and the text is rejected.
    if (text[i] == '-') {
      ++i;
      continue;
    }
    // Stops a 17th pair from writing past the array, and a lone last digit from reading past the
    // text.
    if (n == 16 || i + 1 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (n != 16) return std::nullopt;
  return bytes;
}

BridgeResult<wire_uint_8_list*> CorvexaPlatform::api2wire_uint_8_list(std::span<const uint8_t> bytes) {
  // The core's allocator takes a 32-bit signed count, so the size is checked before it is
  // narrowed.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::unexpected(tooLong());
  auto make = _wire->new_uint_8_list_0();
  if (!make) return std::unexpected(make.error());
  auto* record = (*make)(static_cast<int32_t>(bytes.size()));
  if (!record) return std::unexpected(BridgeError::of(BridgeError::Kind::Encoding, "the core gave no argument record"));
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(record->ptr, bytes.data(), bytes.size());
  return record;
}

BridgeResult<wire_uint_8_list*> CorvexaPlatform::api2wire_String(std::string_view text) {
  return api2wire_uint_8_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

BridgeResult<wire_uint_8_list*> CorvexaPlatform::api2wire_opt_String(const std::optional<std::string>& text) {
  // An absent text is sent as a null pointer, which keeps it apart from an empty text, for which a
  // record of length 0 is made.
  if (!text) return nullptr;
  return api2wire_String(*text);
}

BridgeResult<wire_uint_8_list*> CorvexaPlatform::api2wire_Uuid(std::string_view sessionId) {
  auto bytes = parseUuid(sessionId);
  if (!bytes)
    return std::unexpected(BridgeError::of(BridgeError::Kind::Encoding, "invalid session id: " + std::string(sessionId)));
  return api2wire_uint_8_list(*bytes);
}

BridgeResult<wire_StringList*> CorvexaPlatform::api2wire_StringList(const std::vector<std::string>& texts) {
  if (texts.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::unexpected(tooLong());
  auto make = _wire->new_StringList_0();
  if (!make) return std::unexpected(make.error());
  auto* list = (*make)(static_cast<int32_t>(texts.size()));
  if (!list) return std::unexpected(BridgeError::of(BridgeError::Kind::Encoding, "the core gave no argument record"));
  for (size_t i = 0; i < texts.size(); ++i) {
    // Every text gets a record of its own, and the list holds the pointers. Failing here would
    // strand the records already made, so check_StringList goes through the same texts beforehand.
    auto entry = api2wire_String(texts[i]);
    if (!entry) return std::unexpected(entry.error());
    list->ptr[i] = *entry;
  }
  return list;
}

BridgeResult<wire_int_32_list*> CorvexaPlatform::api2wire_int_32_list(const std::vector<int32_t>& values) {
  if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::unexpected(tooLong());
  auto make = _wire->new_int_32_list_0();
  if (!make) return std::unexpected(make.error());
  auto* list = (*make)(static_cast<int32_t>(values.size()));
  if (!list) return std::unexpected(BridgeError::of(BridgeError::Kind::Encoding, "the core gave no argument record"));
  // The record counts elements but memcpy counts bytes: three values copy 12 bytes.
  if (!values.empty()) std::memcpy(list->ptr, values.data(), values.size() * sizeof(int32_t));
  return list;
}

namespace {

// Tests the two things an encoder can find out without allocating: that the count fits 32 bits and
// that the allocating export exists. The lookup comes as a callable because each record type has
// its own export.
template <typename Lookup>
BridgeResult<void> checkCount(size_t count, Lookup&& lookup) {
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::unexpected(tooLong());
  if (auto make = lookup(); !make) return std::unexpected(make.error());
  return {};
}

}  // namespace

BridgeResult<void> CorvexaPlatform::check_String(std::string_view text) {
  return checkCount(text.size(), [&] { return _wire->new_uint_8_list_0(); });
}

BridgeResult<void> CorvexaPlatform::check_opt_String(const std::optional<std::string>& text) {
  if (!text) return {};
  return check_String(*text);
}

BridgeResult<void> CorvexaPlatform::check_Uuid(std::string_view sessionId) {
  if (!parseUuid(sessionId))
    return std::unexpected(BridgeError::of(BridgeError::Kind::Encoding, "invalid session id: " + std::string(sessionId)));
  // A parsed id is 16 bytes whatever its text length, so only the export lookup is left to check;
  // the empty text passes the count test.
  return check_String({});
}

BridgeResult<void> CorvexaPlatform::check_StringList(const std::vector<std::string>& texts) {
  if (auto ok = checkCount(texts.size(), [&] { return _wire->new_StringList_0(); }); !ok) return ok;
  for (const auto& text : texts)
    if (auto ok = check_String(text); !ok) return ok;
  return {};
}

BridgeResult<void> CorvexaPlatform::check_int_32_list(const std::vector<int32_t>& values) {
  return checkCount(values.size(), [&] { return _wire->new_int_32_list_0(); });
}

// The record's value must be a two-item list, the payload followed by a boolean that is true on
// success. A missing or differently shaped record is an abort, while a false flag is an ordinary
// failure whose payload becomes the message: ["busy", false] gives "EXECUTE_SYNC: busy".
BridgeResult<PostedValue> CorvexaPlatform::readSyncReturn(const WireSyncReturn* record) {
  if (!record) return std::unexpected(BridgeError::core(kExecuteSyncAbort, "the core returned no record"));
  auto value = engine::copyPostedObject(record->value);
  if (!value.isList() || value.asList().size() != 2 || !value.asList()[1].isBool())
    return std::unexpected(BridgeError::core(kExecuteSyncAbort, "malformed sync return: " + value.toString()));
  const auto& pair = value.asList();
  if (!pair[1].asBool()) {
    const auto& payload = pair[0];
    return std::unexpected(BridgeError::core(kExecuteSync, payload.isString() ? payload.asString() : payload.toString()));
  }
  return pair[0];
}

// Reads a posted envelope by its leading action number. Action 0 gives a filled optional, 1 gives
// an error, and 2 gives an empty optional that carries no payload, so callers must test the
// optional before using it.
BridgeResult<std::optional<PostedValue>> readEnvelope(const PostedValue& message) {
  auto unsupported = [&](const std::string& action) {
    return std::unexpected(
        BridgeError::of(BridgeError::Kind::Unsupported, "Unsupported message, action=" + action + " raw=" + message.toString()));
  };
  if (!message.isList() || message.asList().empty()) return unsupported("null");
  const auto& items = message.asList();
  if (!items[0].isInt()) return unsupported(items[0].toString());
  switch (items[0].asInt()) {
    case 0:
      // A missing payload still fills the optional, so [0] is not mistaken for action 2.
      return std::optional<PostedValue>(items.size() > 1 ? items[1] : PostedValue());
    case 1: {
      // A missing code or message becomes empty text, and one that is not a string is printed. [1,
      // "E", "failed"] gives code "E", message "failed" and default details.
      auto text = [&](size_t i) {
        if (i >= items.size()) return std::string();
        return items[i].isString() ? items[i].asString() : items[i].toString();
      };
      return std::unexpected(BridgeError::core(text(1), text(2), items.size() > 3 ? items[3] : PostedValue()));
    }
    case 2:
      return std::optional<PostedValue>();
    default:
      return unsupported(std::to_string(items[0].asInt()));
  }
}

}  // namespace tarnwick::app
