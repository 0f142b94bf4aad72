#include "app/models/terminal/terminal_input_guard.h"

#include <algorithm>
#include <cstring>
#include <string>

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
        const size_t end = esc ? static_cast<size_t>(static_cast<const char*>(esc) - data) : n;
        noteText(std::string_view(data + i, end - i));
        i = end;
        if (esc) state_ = State::escape;
        break;
      }
      case State::escape:
        // The parser also starts a CSI or a string after intermediates (ESC # [).
        if (c == '[') {
          state_ = State::csi;
          csiSeparators_ = 0;
          csiCapped_ = false;
          csiPlain_ = true;
          csiFirst_ = 0;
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
          if (c == 'b' && csiPlain_) {
            // REP: the parser is cancelled and given the repeated text instead.
            drop(i);
            sink("\x18");
            repeatLast(csiFirst_, sink);
          }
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
          else if (csiSeparators_ == 0 && csiFirst_ < kMaxRepeat) csiFirst_ = csiFirst_ * 10 + (c - '0');
        } else if (!isC0(c) && c != 0x7f) {
          csiPlain_ = false;  // a leader, an intermediate or a byte that aborts the sequence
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

void TerminalInputGuard::setScreenSize(int columns, int rows) {
  repeatLimit_ = static_cast<size_t>(std::max(columns, 1)) * static_cast<size_t>(std::max(rows, 1));
}

void TerminalInputGuard::noteText(std::string_view text) {
  // Only the end of the text matters: the last few bytes that are not controls, gathered
  // from the end without building a string for each run of text.
  char recent[4];
  size_t count = 0;
  for (size_t k = text.size(); k > 0 && count < 4;) {
    const auto c = static_cast<unsigned char>(text[--k]);
    if (!isC0(c) && c != 0x7f) recent[3 - count++] = static_cast<char>(c);
  }
  if (count == 0) return;
  if (count >= 4) lastText_.clear();
  lastText_.append(recent + 4 - count, count);
  if (lastText_.size() > 4) lastText_.erase(0, lastText_.size() - 4);
}

void TerminalInputGuard::repeatLast(size_t count, const Sink& sink) const {
  // The last whole UTF-8 character of the text; none when the text ends in a broken one.
  size_t lead = lastText_.size();
  while (lead > 0 && (static_cast<unsigned char>(lastText_[lead - 1]) & 0xc0) == 0x80) --lead;
  if (lead == 0) return;
  const std::string_view last = std::string_view(lastText_).substr(lead - 1);
  const auto first = static_cast<unsigned char>(last[0]);
  const size_t length = first < 0x80 ? 1 : (first & 0xe0) == 0xc0 ? 2 : (first & 0xf0) == 0xe0 ? 3 : (first & 0xf8) == 0xf0 ? 4 : 0;
  if (length == 0 || length != last.size()) return;
  char32_t cp = length == 1 ? first : first & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(last[k]) & 0x3f);
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp < 0xa0)) return;
  // Missing and 0 both mean once; more than fills the screen shows nothing more.
  count = std::min(std::max<size_t>(count, 1), repeatLimit_);
  std::string text;
  text.reserve(count * last.size());
  for (size_t k = 0; k < count; ++k) text.append(last);
  sink(text);
}

}  // namespace tarnwick::app
