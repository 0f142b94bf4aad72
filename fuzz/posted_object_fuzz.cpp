// Objects posted by the core: trees of any shape (unknown kinds, null members, negative
// lengths, nesting past the copy's limit) are copied and then read by the envelope
// and item decoders of the binding.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/native/corvexa_impl.h"
#include "app/native/corvexa_stream.h"
#include "engine/bridge/posted_value.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {

namespace {

// Builds a C object tree from the input; every node lives as long as the builder.
class TreeBuilder {
 public:
  explicit TreeBuilder(fuzz::FuzzInput& in) : in_(in) {}

  tw_posted_object* build() {
    auto& node = nodes_.emplace_back();
    std::memset(&node, 0, sizeof node);
    if (++count_ > 512) return &node;
    const auto kind = in_.byte();
    node.type = (kind & 0x0f) % 10;  // 8 and 9 are kinds the copy does not know; the top bits vary the form
    switch (node.type) {
      case TW_POSTED_BOOL: node.value.as_bool = (in_.byte() & 1) != 0; break;
      case TW_POSTED_INT32: read(&node.value.as_int32, sizeof node.value.as_int32); break;
      case TW_POSTED_INT64: read(&node.value.as_int64, sizeof node.value.as_int64); break;
      case TW_POSTED_DOUBLE: read(&node.value.as_double, sizeof node.value.as_double); break;
      case TW_POSTED_STRING:
        node.value.as_string = kind & 0x80 ? nullptr : strings_.emplace_back(in_.until('\0')).c_str();
        break;
      case TW_POSTED_ARRAY: {
        const int length = in_.byte() % 8;
        auto& items = arrays_.emplace_back();
        for (int i = 0; i < length; ++i) items.push_back(in_.byte() % 8 == 0 ? nullptr : build());
        node.value.as_array.length = kind & 0x80 ? -length : length;
        node.value.as_array.values = kind & 0x40 ? nullptr : items.data();
        break;
      }
      case TW_POSTED_TYPED_DATA: {
        const auto type = in_.byte() % 3;
        const std::size_t length = in_.byte();
        auto& bytes = buffers_.emplace_back(length * sizeof(int32_t), std::uint8_t{0});
        read(bytes.data(), bytes.size());
        node.value.as_typed_data.type = type;
        node.value.as_typed_data.length = kind & 0x80 ? -static_cast<intptr_t>(length) : static_cast<intptr_t>(length);
        node.value.as_typed_data.values = kind & 0x40 ? nullptr : bytes.data();
        break;
      }
      default: break;
    }
    return &node;
  }

 private:
  void read(void* target, std::size_t n) {
    const auto bytes = in_.take(n);
    if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
  }

  fuzz::FuzzInput& in_;
  int count_ = 0;
  std::deque<tw_posted_object> nodes_;
  std::deque<std::vector<tw_posted_object*>> arrays_;
  std::deque<std::string> strings_;
  std::deque<std::vector<std::uint8_t>> buffers_;
};

void decodeItems(const engine::PostedValue& value) {
  using app::CorvexaImpl;
  (void)CorvexaImpl::_wire2api_event_to_ui(value);
  (void)CorvexaImpl::_wire2api_opt_box_autoadd_cursor_shape(value);
  (void)CorvexaImpl::_wire2api_StringList(value);
  (void)CorvexaImpl::_wire2api_opt_int_32_list(value);
  (void)CorvexaImpl::_wire2api_opt_String(value);
  (void)CorvexaImpl::_wire2api_usize(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  TreeBuilder builder(in);
  const tw_posted_object* root = builder.build();

  const auto value = engine::copyPostedObject(*root);
  (void)value.toString();
  (void)value.kindName();
  decodeItems(value);
  if (auto envelope = app::readEnvelope(value); envelope && *envelope) decodeItems(**envelope);
  else if (!envelope) (void)envelope.error().toString();
  return 0;
}

}  // namespace tarnwick
