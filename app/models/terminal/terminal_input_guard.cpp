#include "app/models/terminal/terminal_input_guard.h"

#include <cstring>

namespace tarnwick::app {

namespace {

constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;
constexpr unsigned char kEsc = 0x1b;

bool isC0(unsigned char c) { return c < 0x20; }

}  // namespace

void TerminalInputGuard::filter(std::string_view bytes, const Sink& sink) {
  const char* data = bytes.data();
  const size_t n = bytes.size();
  size_t start = 0;  // first byte of the run not yet handed on
  auto drop = [&](size_t at) {
    if (at > start) sink(std::string_view(data + start, at - start));
    start = at + 1;
  };
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    switch (state_) {
      case State::ground: {
        // Text is the common case; the parser is in UTF-8 mode, where C1 bytes are text too.
        const void* esc = std::memchr(data + i, kEsc, n - i);
        if (!esc) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(esc) - data);
        state_ = State::escape;
        break;
      }
      case State::escape:
        // The parser also starts a CSI or a string after intermediates (ESC # [).
        if (c == '[') {
          state_ = State::csi;
          csiSeparators_ = 0;
          csiCapped_ = false;
        } else if (c == ']' || c == 'P') {
          state_ = State::string;
          stringBytes_ = 0;
        } else if (c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c >= 0x30 && c <= 0x7e) {
          state_ = State::ground;
        }
        // Anything else keeps the sequence open: another ESC starts over, controls run
        // inside it, and the parser skips intermediates, DEL and bytes from 0x80 on.
        break;
      case State::csi:
        // Only a final byte, ESC, CAN or SUB surely ends the sequence for the parser;
        // anything else keeps counting, which errs on the side of dropping.
        if (c >= 0x40 && c <= 0x7e) {
          state_ = State::ground;
        } else if (c == kEsc) {
          state_ = State::escape;
        } else if (c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c == ';' || c == ':') {
          if (!csiCapped_ && csiSeparators_ + 1 >= kMaxCsiArguments) csiCapped_ = true;
          if (csiCapped_) drop(i);
          else ++csiSeparators_;
        } else if (c >= '0' && c <= '9') {
          if (csiCapped_) drop(i);
        }
        break;
      case State::string:
        if (c == kBel || c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c == kEsc) {
          state_ = State::stringEscape;
        } else if (!isC0(c)) {
          // The run up to the next control byte, of which only what fits is kept.
          size_t j = i;
          while (j < n && !isC0(static_cast<unsigned char>(data[j]))) ++j;
          const size_t run = j - i;
          const size_t room = stringBytes_ < kMaxStringBytes ? kMaxStringBytes - stringBytes_ : 0;
          if (run > room) {
            if (i + room > start) sink(std::string_view(data + start, i + room - start));
            start = j;
          }
          stringBytes_ += run;
          i = j - 1;
        }
        break;
      case State::stringEscape:
        if (c == '\\' || c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c == kEsc) {
          state_ = State::escape;
        } else if (isC0(c)) {
          // A control between the ESC and its next byte makes the parser read past the
          // string; it has no meaning there.
          drop(i);
        } else {
          // The ESC ended the string and begins a sequence of its own.
          state_ = State::escape;
          --i;
        }
        break;
    }
  }
  if (n > start) sink(std::string_view(data + start, n - start));
}

}  // namespace tarnwick::app
