#include "app/models/terminal/terminal_parser.h"

namespace tarnwick::app {

namespace {

constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;
constexpr unsigned char kEsc = 0x1b;
constexpr size_t kMaxOscCode = 8;
constexpr size_t kMaxOsc52Selection = 64;
constexpr char32_t kReplacement = 0xfffd;

bool printable(unsigned char c) { return static_cast<unsigned char>(c - 0x20) < 0x5f; }

}  // namespace

void TerminalParser::utf8Byte(unsigned char c) {
  if (utfNeed_ > 0) {
    // Continuation bytes only reach here; anything else was turned away by the caller.
    utfValue_ = (utfValue_ << 6) | (c & 0x3f);
    if (--utfNeed_ > 0) return;
    const char32_t v = utfValue_;
    const bool bad = v < utfLeast_ || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff);
    screen_.printCodepoint(bad ? kReplacement : v);
    return;
  }
  // An overlong form, a surrogate or a value past U+10FFFF is read to its end and shows
  // as one replacement character, as do the old five- and six-byte forms.
  if (c >= 0xc0 && c <= 0xdf) {
    utfNeed_ = 1;
    utfValue_ = c & 0x1f;
    utfLeast_ = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    utfNeed_ = 2;
    utfValue_ = c & 0x0f;
    utfLeast_ = 0x800;
  } else if (c >= 0xf0 && c <= 0xf7) {
    utfNeed_ = 3;
    utfValue_ = c & 0x07;
    utfLeast_ = 0x10000;
  } else if (c >= 0xf8 && c <= 0xfd) {
    utfNeed_ = c <= 0xfb ? 4 : 5;
    utfValue_ = 0;
    utfLeast_ = 0x110000;  // never valid
  } else {
    screen_.printCodepoint(kReplacement);  // a stray continuation or a byte that never starts one
  }
}

void TerminalParser::startCsi() {
  state_ = State::csi;
  csi_.leader = 0;
  csi_.intermediate = 0;
  csi_.count = 0;
  csiAny_ = false;
  csiIndex_ = 0;
  csi_.value[0] = 0;
  csi_.given[0] = false;
  csi_.more[0] = false;
}

void TerminalParser::csiByte(unsigned char c) {
  if (c >= '0' && c <= '9') {
    if (csi_.intermediate != 0) {
      state_ = State::csiIgnore;
      return;
    }
    csiAny_ = true;
    if (csiIndex_ < TerminalCsi::kMaxArguments) {
      int& v = csi_.value[csiIndex_];
      v = v * 10 + (c - '0');
      if (v > TerminalCsi::kMaxValue) v = TerminalCsi::kMaxValue;
      csi_.given[csiIndex_] = true;
    }
  } else if (c == ';' || c == ':') {
    if (csi_.intermediate != 0) {
      state_ = State::csiIgnore;
      return;
    }
    csiAny_ = true;
    if (csiIndex_ < TerminalCsi::kMaxArguments) csi_.more[csiIndex_] = c == ':';
    ++csiIndex_;
    if (csiIndex_ < TerminalCsi::kMaxArguments) {
      csi_.value[csiIndex_] = 0;
      csi_.given[csiIndex_] = false;
      csi_.more[csiIndex_] = false;
    } else {
      csiIndex_ = TerminalCsi::kMaxArguments;  // the rest are dropped
    }
  } else if (c >= 0x3c && c <= 0x3f) {
    if (!csiAny_ && csi_.leader == 0 && csi_.intermediate == 0) csi_.leader = static_cast<char>(c);
    else state_ = State::csiIgnore;
  } else if (c >= 0x20 && c <= 0x2f) {
    csi_.intermediate = static_cast<char>(c);
  } else if (c >= 0x40 && c <= 0x7e) {
    state_ = State::ground;
    csi_.count = csiAny_ ? std::min(csiIndex_ + 1, TerminalCsi::kMaxArguments) : 0;
    if (c == 'J' && csi_.leader == 0 && csi_.intermediate == 0 && csi_.count == 1 && csi_.value[0] == 3) {
      screen_.eraseScrollbackOnly();
      return;
    }
    screen_.csi(csi_, static_cast<char>(c));
  }
  // DEL and bytes from 0x80 on are skipped inside a sequence.
}

void TerminalParser::endString() {
  if (stringKind_ == State::osc52) finishOsc52();
  oscParams_.clear();
  state_ = State::ground;
}

void TerminalParser::finishOsc52() {
  std::vector<std::string> params;
  params.swap(oscParams_);
  const bool oversized = oscOversized_;
  oscOversized_ = false;
  if (clipboard_) clipboard_(params, oversized);
}

void TerminalParser::write(const char* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    switch (state_) {
      case State::ground: {
        if (utfNeed_ > 0) {
          if ((c & 0xc0) == 0x80) {
            utf8Byte(c);
            ++i;
            continue;
          }
          // The character broke off: it reads as one replacement where the next text comes
          // (controls and sequences between act first), and that text starts afresh.
          if (printable(c) || c >= 0x80) {
            utfNeed_ = 0;
            screen_.printCodepoint(kReplacement);
          }
        }
        if (printable(c)) {
          size_t j = i + 1;
          while (j < n && printable(static_cast<unsigned char>(data[j]))) ++j;
          screen_.printAscii(data + i, j - i);
          i = j;
          continue;
        }
        if (c >= 0x80) {
          utf8Byte(c);
        } else if (c == kEsc) {
          state_ = State::escape;
          escIntermediate_ = 0;
        } else if (c < 0x20) {
          screen_.control(c);
        }
        ++i;
        continue;
      }
      case State::escape:
        if (c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c == kEsc) {
          escIntermediate_ = 0;
        } else if (c < 0x20) {
          screen_.control(c);
        } else if (c <= 0x2f) {
          escIntermediate_ = static_cast<char>(c);
        } else if (c <= 0x7e) {
          state_ = State::ground;
          if (escIntermediate_ == 0) {
            switch (c) {
              case '[': startCsi(); break;
              case ']':
                state_ = State::oscCode;
                oscCode_.clear();
                break;
              case 'P':
              case 'X':
              case '^':
              case '_':
                state_ = State::stringSkip;
                stringKind_ = State::stringSkip;
                break;
              default: screen_.escape(0, static_cast<char>(c)); break;
            }
          } else {
            screen_.escape(escIntermediate_, static_cast<char>(c));
          }
        }
        ++i;
        continue;
      case State::csi:
        if (c == kEsc) {
          state_ = State::escape;
          escIntermediate_ = 0;
        } else if (c == kCan || c == kSub) {
          state_ = State::ground;
        } else if (c < 0x20) {
          screen_.control(c);
        } else {
          csiByte(c);
        }
        ++i;
        continue;
      case State::csiIgnore:
        if (c == kEsc) {
          state_ = State::escape;
          escIntermediate_ = 0;
        } else if (c == kCan || c == kSub || (c >= 0x40 && c <= 0x7e)) {
          state_ = State::ground;
        } else if (c < 0x20) {
          screen_.control(c);
        }
        ++i;
        continue;
      case State::oscCode:
        if (c >= '0' && c <= '9' && oscCode_.size() < kMaxOscCode) {
          oscCode_.push_back(static_cast<char>(c));
          ++i;
          continue;
        }
        if (oscCode_ == "52" && (c == ';' || c == kBel)) {
          oscParams_.clear();
          oscOversized_ = false;
          stringKind_ = State::osc52;
          if (c == kBel) {
            endString();
          } else {
            oscParams_.emplace_back();
            state_ = State::osc52;
          }
          ++i;
          continue;
        }
        // Titles and every other OSC are read to their end and dropped.
        stringKind_ = State::oscSkip;
        state_ = State::stringSkip;
        continue;
      case State::osc52: {
        // The run up to the next separator or control in one piece.
        size_t j = i;
        while (j < n && data[j] != ';' && static_cast<unsigned char>(data[j]) >= 0x20) ++j;
        if (j > i) {
          const size_t index = oscParams_.size() - 1;
          auto& param = oscParams_.back();
          const size_t run = j - i;
          if (index == 0) {
            if (param.size() + run <= kMaxOsc52Selection) param.append(data + i, run);
            else param.assign(kMaxOsc52Selection + 1, ' ');  // too long to be a selection
          } else if (index == 1 && !oscOversized_) {
            if (param.size() + run <= maxPayload_) {
              param.append(data + i, run);
            } else {
              oscOversized_ = true;
              std::string().swap(param);
            }
          }
          i = j;
          continue;
        }
        if (c == ';') {
          if (oscParams_.size() < 3) oscParams_.emplace_back();
        } else if (c == kBel) {
          endString();
        } else if (c == kEsc) {
          state_ = State::stringEscape;
        } else if (c == kCan || c == kSub) {
          oscParams_.clear();
          state_ = State::ground;
        }
        ++i;
        continue;
      }
      case State::oscSkip:
      case State::stringSkip: {
        // Skipped without being kept, up to the next control byte.
        size_t j = i;
        while (j < n && static_cast<unsigned char>(data[j]) >= 0x20) ++j;
        if (j > i) {
          i = j;
          continue;
        }
        if (c == kBel) {
          endString();
        } else if (c == kEsc) {
          state_ = State::stringEscape;
        } else if (c == kCan || c == kSub) {
          oscParams_.clear();
          state_ = State::ground;
        }
        ++i;
        continue;
      }
      case State::stringEscape:
        if (c == '\\') {
          endString();
          ++i;
        } else {
          // The ESC ended the string (dropping an unfinished request) and begins a sequence
          // of its own.
          oscParams_.clear();
          state_ = State::escape;
          escIntermediate_ = 0;
        }
        continue;
    }
  }
}

}  // namespace tarnwick::app
