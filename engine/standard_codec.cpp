/*
 * Turns values, method calls and reply envelopes into bytes and back. Encoding appends to one
 * buffer and recurses into lists and maps, while decoding moves a Reader forward over the caller's
 * bytes and reports malformed input as an error text. The public functions combine these two and,
 * when decoding, refuse bytes left over after a complete message. Tags, widths and the order of
 * parts in encode() and Reader must change together, or the two sides stop understanding each
 * other.
 */
#include "engine/standard_codec.h"

#include <cstring>

namespace tarnwick::engine {
namespace {

// The type of T alone decides how many bytes are written: an int32_t 258 becomes 02 01 00 00.
template <typename T>
void putLittle(Bytes& out, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));  // the build targets little-endian machines
}

// The explicit uint32_t keeps the field at four bytes even where size_t has eight, matching the
// little<uint32_t>() reads in Reader.
void putSize(Bytes& out, size_t size) { putLittle<uint32_t>(out, static_cast<uint32_t>(size)); }

// Appends the tag and then the payload, so nested values simply follow their container's count. A
// list of true and the int32 1 takes 11 bytes: 'L', 02 00 00 00, 't', 'i', 01 00 00 00.
void encode(Bytes& out, const EncodableValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back('n');
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? 't' : 'f');
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back('i');
          putLittle(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back('l');
          putLittle(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back('d');
          putLittle(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back('s');
          putSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          out.push_back('b');
          putSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out.push_back('L');
          putSize(out, v.size());
          for (const auto& item : v) encode(out, item);
        } else {
          // This last branch takes whatever type is left and treats it as a map, so a new kind of
          // value needs its own branch above.
          out.push_back('M');
          putSize(out, v.size());
          for (const auto& [key, item] : v) {
            encode(out, key);
            encode(out, item);
          }
        }
      },
      value.variant());
}

// A forward cursor over bytes it does not own, so the input must outlive it. Each read checks the
// remaining length before moving, which keeps pos_ at or below size_ and the subtraction in
// remaining() from wrapping.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool atEnd() const { return pos_ == size_; }
  size_t remaining() const { return size_ - pos_; }

  template <typename T>
  std::expected<T, std::string> little() {
    if (remaining() < sizeof(T)) return std::unexpected("truncated value");
    T value;
    // Copying avoids an unaligned read, since a payload can start at any offset.
    std::memcpy(&value, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  std::expected<uint8_t, std::string> byte() {
    if (atEnd()) return std::unexpected("truncated value");
    return data_[pos_++];
  }

  std::expected<const uint8_t*, std::string> take(size_t n) {
    // Comparing with remaining() avoids computing pos_ + n, which could overflow. The returned
    // pointer refers to the input itself, so callers copy from it.
    if (remaining() < n) return std::unexpected("length beyond the message");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // Reads one complete value, including everything nested in it. The outermost value has depth 0
  // and each container passes depth + 1, so depth 64 is still read and 65 is refused; this bounds
  // the recursion on hostile or damaged input.
  std::expected<EncodableValue, std::string> value(int depth) {
    if (depth > kMaxCodecDepth) return std::unexpected("nesting too deep");
    auto tag = byte();
    if (!tag) return std::unexpected(tag.error());
    switch (*tag) {
      case 'n': return EncodableValue();
      case 't': return EncodableValue(true);
      case 'f': return EncodableValue(false);
      case 'i': return wrap(little<int32_t>());
      case 'l': return wrap(little<int64_t>());
      case 'd': return wrap(little<double>());
      case 's':
      // Text and bytes share one layout and differ only in the type built. The text's encoding is
      // not checked.
      case 'b': {
        auto size = little<uint32_t>();
        if (!size) return std::unexpected(size.error());
        auto bytes = take(*size);
        if (!bytes) return std::unexpected(bytes.error());
        if (*tag == 's') return EncodableValue(std::string(reinterpret_cast<const char*>(*bytes), *size));
        return EncodableValue(std::vector<uint8_t>(*bytes, *bytes + *size));
      }
      case 'L': return list(depth);
      case 'M': return map(depth);
      default: return std::unexpected("unknown value tag");
    }
  }

 private:
  // Lifts a typed number into a value and passes a read error through unchanged.
  template <typename T>
  static std::expected<EncodableValue, std::string> wrap(std::expected<T, std::string> v) {
    if (!v) return std::unexpected(v.error());
    return EncodableValue(*v);
  }

  std::expected<EncodableValue, std::string> list(int depth) {
    auto count = little<uint32_t>();
    if (!count) return std::unexpected(count.error());
    // Every item takes at least one byte; a larger count cannot be honest.
    if (*count > remaining()) return std::unexpected("count beyond the message");
    EncodableList items;
    // The check above limits this reservation to one item per remaining byte, so a short message
    // with a huge count cannot demand a huge allocation.
    items.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i) {
      auto item = value(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    return EncodableValue(std::move(items));
  }

  std::expected<EncodableValue, std::string> map(int depth) {
    auto count = little<uint32_t>();
    if (!count) return std::unexpected(count.error());
    // An entry needs at least two bytes, one tag for the key and one for the item: with 7 bytes
    // left, a count of 3 passes and 4 is refused.
    if (*count > remaining() / 2) return std::unexpected("count beyond the message");
    EncodableMap entries;
    for (uint32_t i = 0; i < *count; ++i) {
      auto key = value(depth + 1);
      if (!key) return key;
      auto item = value(depth + 1);
      if (!item) return item;
      // A repeated key fails the whole message instead of silently keeping one of the two items.
      if (!entries.emplace(std::move(*key), std::move(*item)).second) return std::unexpected("duplicate map key");
    }
    return EncodableValue(std::move(entries));
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

Bytes StandardMethodCodec::encodeValue(const EncodableValue& value) {
  Bytes out;
  encode(out, value);
  return out;
}

std::expected<EncodableValue, std::string> StandardMethodCodec::decodeValue(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  auto value = reader.value(0);
  // A decoding error takes precedence; leftover bytes are only checked after a value was read in
  // full.
  if (value && !reader.atEnd()) return std::unexpected("trailing bytes");
  return value;
}

Bytes StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  Bytes out;
  encode(out, EncodableValue(call.method));
  encode(out, call.arguments);
  return out;
}

// The name and the arguments are two top-level values in a row with no count around them. A call
// without arguments must still carry a null value, or the second read fails as truncated.
std::expected<MethodCall, std::string> StandardMethodCodec::decodeMethodCall(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  auto name = reader.value(0);
  if (!name) return std::unexpected(name.error());
  const auto* method = name->getIf<std::string>();
  if (!method) return std::unexpected("method name is not a text");
  auto arguments = reader.value(0);
  if (!arguments) return std::unexpected(arguments.error());
  if (!reader.atEnd()) return std::unexpected("trailing bytes");
  return MethodCall{*method, std::move(*arguments)};
}

Bytes StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  // Braces make a vector holding the single byte 0; parentheses would make an empty one, which
  // decodes as not implemented.
  Bytes out{0};
  encode(out, result);
  return out;
}

Bytes StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) {
  // Braces matter here too: Bytes out(1) would hold one zero byte, the mark of success.
  Bytes out{1};
  encode(out, EncodableValue(error.code));
  encode(out, EncodableValue(error.message));
  encode(out, error.details);
  return out;
}

// The leading byte selects the form and the Reader starts just after it. An empty reply is a valid
// answer and returns the default NotImplemented, which also keeps size - 1 from wrapping.
std::expected<MethodReply, std::string> StandardMethodCodec::decodeEnvelope(const uint8_t* data, size_t size) {
  MethodReply reply;
  if (!data || size == 0) return reply;
  Reader reader(data + 1, size - 1);
  if (data[0] == 0) {
    auto result = reader.value(0);
    if (!result) return std::unexpected(result.error());
    reply.kind = MethodReply::Kind::Success;
    reply.result = std::move(*result);
  } else if (data[0] == 1) {
    auto code = reader.value(0);
    if (!code) return std::unexpected(code.error());
    auto message = reader.value(0);
    if (!message) return std::unexpected(message.error());
    auto details = reader.value(0);
    if (!details) return std::unexpected(details.error());
    // The code must be text, but a message of another type, such as null, is accepted and leaves
    // the message empty.
    const auto* codeText = code->getIf<std::string>();
    if (!codeText) return std::unexpected("error code is not a text");
    reply.kind = MethodReply::Kind::Error;
    reply.error.code = *codeText;
    if (const auto* text = message->getIf<std::string>()) reply.error.message = *text;
    reply.error.details = std::move(*details);
  } else {
    return std::unexpected("unknown envelope");
  }
  // Both forms end here, so extra bytes after a result or after the error details are refused
  // alike.
  if (!reader.atEnd()) return std::unexpected("trailing bytes");
  return reply;
}

}  // namespace tarnwick::engine
