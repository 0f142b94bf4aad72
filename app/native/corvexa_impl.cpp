/*
 * Sets up the bridge object and turns the core's untyped payloads into typed results. Creation
 * builds the wire and platform objects, claims the caller's scope and hands the post function to
 * the core, in that order. The decoders are static and keep no state: scalar ones check the
 * payload's kind and convert it, and the optional, list, cursor and event ones are built on them.
 * A failure in a nested decoder is passed up unchanged, so the caller sees the innermost mismatch.
 */
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

using engine::PostedValue;

namespace {

BridgeError decodeError(std::string message) { return BridgeError::of(BridgeError::Kind::Decode, std::move(message)); }

BridgeResult<std::vector<uint8_t>> bytesOf(const PostedValue& raw) {
  if (!raw.isBytes()) return std::unexpected(BridgeError::typeMismatch("bytes", raw));
  return raw.asBytes();
}

}  // namespace

BridgeResult<std::unique_ptr<CorvexaImpl>> CorvexaImpl::create(std::shared_ptr<CoreLibrary> library, BindingScope& scope,
                                                               tw_post_object_fn postFunction) {
  auto platform = std::make_unique<CorvexaPlatform>(std::make_unique<CorvexaWire>(std::move(library)));
  // The scope is tested before the post function is registered, so a refused second binding does
  // not touch the registration made by the first.
  if (scope.platformMade)
    return std::unexpected(BridgeError::of(BridgeError::Kind::AlreadyBound, "this UI instance already has a core binding"));
  // Marked as soon as the platform object exists, so the scope stays taken even when the export
  // lookup below fails.
  scope.platformMade = true;
  auto registerPost = platform->wire().register_post_function();
  if (!registerPost) return std::unexpected(registerPost.error());
  (*registerPost)(postFunction);
  // The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<CorvexaImpl>(new CorvexaImpl(std::move(platform)));
}

// Accepts whatever payload arrives, since a call without a result has nothing to check.
BridgeResult<void> CorvexaImpl::_wire2api_unit(const PostedValue&) { return {}; }

BridgeResult<std::string> CorvexaImpl::_wire2api_String(const PostedValue& raw) {
  if (!raw.isString()) return std::unexpected(BridgeError::typeMismatch("text", raw));
  return raw.asString();
}

BridgeResult<bool> CorvexaImpl::_wire2api_bool(const PostedValue& raw) {
  if (!raw.isBool()) return std::unexpected(BridgeError::typeMismatch("boolean", raw));
  return raw.asBool();
}

BridgeResult<int32_t> CorvexaImpl::_wire2api_i32(const PostedValue& raw) {
  if (!raw.isInt()) return std::unexpected(BridgeError::typeMismatch("integer", raw));
  return static_cast<int32_t>(raw.asInt());
}

BridgeResult<int64_t> CorvexaImpl::_wire2api_i64(const PostedValue& raw) {
  if (!raw.isInt()) return std::unexpected(BridgeError::typeMismatch("integer", raw));
  return raw.asInt();
}

BridgeResult<uint64_t> CorvexaImpl::_wire2api_usize(const PostedValue& raw) {
  if (!raw.isInt()) return std::unexpected(BridgeError::typeMismatch("integer", raw));
  // The cast wraps modulo 2^64: a payload of -1 decodes as 18446744073709551615.
  return static_cast<uint64_t>(raw.asInt());
}

BridgeResult<double> CorvexaImpl::_wire2api_f64(const PostedValue& raw) {
  if (!raw.isDouble()) return std::unexpected(BridgeError::typeMismatch("double", raw));
  return raw.asDouble();
}

// Null is a successful empty optional, not an error. Other payloads go through the plain decoder,
// so a wrong type reports the same mismatch as for a required value. The optional bool, i32 and
// cursor shape decoders follow the same pattern.
BridgeResult<std::optional<std::string>> CorvexaImpl::_wire2api_opt_String(const PostedValue& raw) {
  if (raw.isNull()) return std::optional<std::string>();
  auto v = _wire2api_String(raw);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

BridgeResult<std::optional<bool>> CorvexaImpl::_wire2api_opt_box_autoadd_bool(const PostedValue& raw) {
  if (raw.isNull()) return std::optional<bool>();
  auto v = _wire2api_bool(raw);
  if (!v) return std::unexpected(v.error());
  return std::optional<bool>(std::move(*v));
}

BridgeResult<std::optional<int32_t>> CorvexaImpl::_wire2api_opt_box_autoadd_i32(const PostedValue& raw) {
  if (raw.isNull()) return std::optional<int32_t>();
  auto v = _wire2api_i32(raw);
  if (!v) return std::unexpected(v.error());
  return std::optional<int32_t>(std::move(*v));
}

BridgeResult<std::vector<std::string>> CorvexaImpl::_wire2api_StringList(const PostedValue& raw) {
  if (!raw.isList()) return std::unexpected(BridgeError::typeMismatch("list of texts", raw));
  std::vector<std::string> texts;
  texts.reserve(raw.asList().size());
  for (const auto& item : raw.asList()) {
    auto text = _wire2api_String(item);
    // One bad item fails the whole list; the texts decoded so far are dropped.
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

BridgeResult<std::optional<std::vector<int32_t>>> CorvexaImpl::_wire2api_opt_int_32_list(const PostedValue& raw) {
  if (raw.isNull()) return std::optional<std::vector<int32_t>>();
  // Expects the typed 32-bit array payload, not a generic list of integers as the string list
  // decoder does.
  if (!raw.isInt32s()) return std::unexpected(BridgeError::typeMismatch("integer list", raw));
  return std::optional(raw.asInt32s());
}

BridgeResult<std::optional<CursorShape>> CorvexaImpl::_wire2api_opt_box_autoadd_cursor_shape(const PostedValue& raw) {
  if (raw.isNull()) return std::optional<CursorShape>();
  auto v = _wire2api_cursor_shape(raw);
  if (!v) return std::unexpected(v.error());
  return std::optional<CursorShape>(std::move(*v));
}

BridgeResult<CursorShape> CorvexaImpl::_wire2api_cursor_shape(const PostedValue& raw) {
  if (!raw.isList()) return std::unexpected(BridgeError::typeMismatch("list", raw));
  const auto& items = raw.asList();
  // The exact count is checked first, so the fixed indexes 0 to 4 below stay in range.
  if (items.size() != 5) return std::unexpected(decodeError("unexpected arr length: expect 5 but see " + std::to_string(items.size())));
  CursorShape shape;
  // The order here is the wire order: [1, 2, 32, 16, bytes] gives hotx 1, hoty 2, width 32, height
  // 16. Reordering the pointers would silently swap values of the same type.
  int32_t* fields[] = {&shape.hotx, &shape.hoty, &shape.width, &shape.height};
  for (size_t i = 0; i < 4; ++i) {
    auto v = _wire2api_i32(items[i]);
    if (!v) return std::unexpected(v.error());
    *fields[i] = *v;
  }
  auto colors = bytesOf(items[4]);
  if (!colors) return std::unexpected(colors.error());
  shape.colors = std::move(*colors);
  return shape;
}

// The first item is a tag that selects the event, and the following items are its fields. Unlike
// the cursor shape decoder, this one does not check the exact length, so surplus items are
// ignored.
BridgeResult<EventToUI> CorvexaImpl::_wire2api_event_to_ui(const PostedValue& raw) {
  if (!raw.isList() || raw.asList().empty()) return std::unexpected(BridgeError::typeMismatch("list", raw));
  const auto& items = raw.asList();
  // An index past the end yields a default PostedValue instead of an out-of-range read, which
  // leaves a short message to the field's own decoder.
  auto at = [&](size_t i) { return i < items.size() ? items[i] : PostedValue(); };
  auto tag = _wire2api_i32(items[0]);
  if (!tag) return std::unexpected(tag.error());
  switch (*tag) {
    case 0: {
      auto text = _wire2api_String(at(1));
      if (!text) return std::unexpected(text.error());
      return EventToUI{EventToUI::Event{std::move(*text)}};
    }
    case 1: {
      auto display = _wire2api_i64(at(1));
      if (!display) return std::unexpected(display.error());
      return EventToUI{EventToUI::Rgba{*display}};
    }
    // For example [2, 0, true] becomes a Texture for display 0 with the gpu flag set.
    case 2: {
      auto display = _wire2api_i64(at(1));
      if (!display) return std::unexpected(display.error());
      auto gpu = _wire2api_bool(at(2));
      if (!gpu) return std::unexpected(gpu.error());
      return EventToUI{EventToUI::Texture{*display, *gpu}};
    }
    case 3: {
      EventToUI::Cursor cursor;
      auto id = _wire2api_String(at(1));
      if (!id) return std::unexpected(id.error());
      cursor.id = std::move(*id);
      // These fields are 64-bit, unlike those of CursorShape, so they are read with the i64
      // decoder.
      int64_t* fields[] = {&cursor.hotx, &cursor.hoty, &cursor.width, &cursor.height};
      for (size_t i = 0; i < 4; ++i) {
        // The tag and the id take items 0 and 1, so the four numbers are items 2 to 5 and the
        // colors follow at 6.
        auto v = _wire2api_i64(at(2 + i));
        if (!v) return std::unexpected(v.error());
        *fields[i] = *v;
      }
      auto colors = bytesOf(at(6));
      if (!colors) return std::unexpected(colors.error());
      cursor.colors = std::move(*colors);
      return EventToUI{std::move(cursor)};
    }
    // Reached by a tag outside 0 to 3, which is reported as a decode error and not as a type
    // mismatch.
    default:
      return std::unexpected(decodeError("unreachable"));
  }
}

}  // namespace tarnwick::app
