/*
 * Gives a stream item its diagnostic text and its hash. Both test the alternatives in turn and
 * take Cursor as the final else, so a new alternative needs a branch in each; otherwise
 * std::get<Cursor> throws.
 */
#include "app/native/event_to_ui.h"

#include <functional>
#include <sstream>
#include <string_view>

namespace tarnwick::app {
namespace {

struct Hasher {
  size_t seed;
  // The result depends on the running seed, so the order of the mixed fields counts.
  void mix(size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
  template <typename T>
  void add(const T& v) { mix(std::hash<T>{}(v)); }
  void addBytes(const std::vector<uint8_t>& bytes) {
    // The standard library hashes a string_view but not a byte vector; the view only borrows the
    // bytes.
    add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

// Bytes are widened to int to print as numbers, not characters: 1 and 255 give "[1, 255]", an
// empty vector "[]".
std::string bytesText(const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  out << '[';
  for (size_t i = 0; i < bytes.size(); ++i) out << (i ? ", " : "") << int{bytes[i]};
  out << ']';
  return out.str();
}

}  // namespace

std::string EventToUI::toString() const {
  std::ostringstream out;
  if (auto* e = std::get_if<Event>(&value)) {
    out << "EventToUI.event(field0: " << e->field0 << ")";
  } else if (auto* r = std::get_if<Rgba>(&value)) {
    out << "EventToUI.rgba(field0: " << r->field0 << ")";
  } else if (auto* t = std::get_if<Texture>(&value)) {
    out << "EventToUI.texture(field0: " << t->field0 << ", field1: " << (t->field1 ? "true" : "false") << ")";
  } else {
    const auto& c = std::get<Cursor>(value);
    out << "EventToUI.cursor(id: " << c.id << ", hotx: " << c.hotx << ", hoty: " << c.hoty << ", width: " << c.width
        << ", height: " << c.height << ", colors: " << bytesText(c.colors) << ")";
  }
  return out.str();
}

size_t EventToUI::hash() const {
  // Starting from the index sets apart alternatives with equal fields: Rgba starts at 1, Texture
  // at 2.
  Hasher h{value.index()};
  if (auto* e = std::get_if<Event>(&value)) {
    h.add(e->field0);
  } else if (auto* r = std::get_if<Rgba>(&value)) {
    h.add(r->field0);
  } else if (auto* t = std::get_if<Texture>(&value)) {
    h.add(t->field0);
    h.add(t->field1);
  } else {
    const auto& c = std::get<Cursor>(value);
    h.add(c.id);
    h.add(c.hotx);
    h.add(c.hoty);
    h.add(c.width);
    h.add(c.height);
    h.addBytes(c.colors);
  }
  return h.seed;
}

}  // namespace tarnwick::app
