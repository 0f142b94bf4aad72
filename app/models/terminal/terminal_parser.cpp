#include "app/models/terminal/terminal_parser.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_TERMINAL_SSE2 1
#endif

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

// The length of the run of printable ASCII that `data` starts with, sixteen bytes a step.
size_t printableRun(const char* data, size_t n) {
  size_t i = 0;
#ifdef TARNWICK_TERMINAL_SSE2
  const __m128i below = _mm_set1_epi8(0x1f), above = _mm_set1_epi8(0x7f);
  for (; i + 16 <= n; i += 16) {
    // Signed compares: bytes from 0x80 on are negative and so fail the first.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
    if (mask != 0xffff) return i + static_cast<size_t>(std::countr_one(mask));
  }
#endif
  while (i < n && printable(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// A whole UTF-8 character at `data` (its lead byte from 0xc2 on): its value and length, or
// a length of 0 when it is not whole and valid here.
struct Decoded {
  char32_t value;
  size_t length;
};
Decoded decodeWhole(const unsigned char* data, size_t n) {
  const unsigned char c = data[0];
  auto cont = [&](size_t k) { return k < n && (data[k] & 0xc0) == 0x80; };
  if (c <= 0xdf) {
    if (!cont(1)) return {0, 0};
    return {static_cast<char32_t>(((c & 0x1f) << 6) | (data[1] & 0x3f)), 2};
  }
  if (c <= 0xef) {
    if (!cont(1) || !cont(2)) return {0, 0};
    const char32_t v = static_cast<char32_t>(((c & 0x0f) << 12) | ((data[1] & 0x3f) << 6) | (data[2] & 0x3f));
    if (v < 0x800 || (v >= 0xd800 && v <= 0xdfff)) return {0, 0};
    return {v, 3};
  }
  if (c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {0, 0};
    const char32_t v = static_cast<char32_t>(((c & 0x07) << 18) | ((data[1] & 0x3f) << 12) | ((data[2] & 0x3f) << 6) | (data[3] & 0x3f));
    if (v < 0x10000 || v > 0x10ffff) return {0, 0};
    return {v, 4};
  }
  return {0, 0};
}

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

size_t TerminalParser::wholeCsi(const char* data, size_t n) {
  // Only a sequence of a leader, digits, separators, intermediates and its final byte, all
  // in the buffer, is read here; anything else is left to the byte-by-byte states.
  size_t j = 0;
  while (j < n) {
    const auto c = static_cast<unsigned char>(data[j]);
    if (c >= 0x40 && c <= 0x7e) break;
    if (c < 0x20 || c > 0x3f) return 0;
    ++j;
  }
  if (j == n) return 0;
  size_t k = 0;
  if (j > 0 && data[0] >= 0x3c && data[0] <= 0x3f) csi_.leader = data[k++];
  // Plain arguments, the common case, in one loop; the rest byte by byte.
  for (; k < j; ++k) {
    const char c = data[k];
    if (c >= '0' && c <= '9') {
      if (csiIndex_ < TerminalCsi::kMaxArguments) {
        int& v = csi_.value[csiIndex_];
        v = std::min(v * 10 + (c - '0'), TerminalCsi::kMaxValue);
        csi_.given[csiIndex_] = true;
      }
      csiAny_ = true;
    } else if (c == ';') {
      csiAny_ = true;
      if (++csiIndex_ < TerminalCsi::kMaxArguments) {
        csi_.value[csiIndex_] = 0;
        csi_.given[csiIndex_] = false;
        csi_.more[csiIndex_] = false;
      } else {
        csiIndex_ = TerminalCsi::kMaxArguments;
      }
    } else {
      break;
    }
  }
  for (; k <= j && state_ == State::csi; ++k) csiByte(static_cast<unsigned char>(data[k]));
  state_ = State::ground;  // also when the sequence turned out malformed and is dropped
  return j + 2;            // with the '[' before it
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
      case State::ground:
        // Text, controls and whole CSI sequences are read here one after another; only a
        // sequence that is not whole in the buffer or not a CSI leaves this loop.
        while (i < n) {
          const auto b = static_cast<unsigned char>(data[i]);
          if (utfNeed_ > 0) {
            if ((b & 0xc0) == 0x80) {
              utf8Byte(b);
              ++i;
              continue;
            }
            // The character broke off: it reads as one replacement where the next text
            // comes (controls and sequences between act first), and that text starts afresh.
            if (printable(b) || b >= 0x80) {
              utfNeed_ = 0;
              screen_.printCodepoint(kReplacement);
            }
          }
          if (printable(b)) {
            const size_t j = i + 1 + printableRun(data + i + 1, n - i - 1);
            screen_.printAscii(data + i, j - i);
            i = j;
            continue;
          }
          if (b == '\r' && i + 1 < n && data[i + 1] == '\n') {
            screen_.carriageReturnLineFeed();
            i += 2;
            continue;
          }
          if (b == kEsc) {
            if (i + 1 < n && data[i + 1] == '[') {
              startCsi();
              if (const size_t end = wholeCsi(data + i + 2, n - i - 2); end != 0) {
                i += 1 + end;
                continue;
              }
              i += 2;  // the rest of the sequence comes byte by byte
            } else {
              state_ = State::escape;
              escIntermediate_ = 0;
              ++i;
            }
            break;
          }
          if (b >= 0xc2 && utfNeed_ == 0) {
            // A whole character in the buffer is decoded at once; anything else byte by byte.
            const Decoded d = decodeWhole(reinterpret_cast<const unsigned char*>(data + i), n - i);
            if (d.length != 0) {
              screen_.printCodepoint(d.value);
              i += d.length;
              continue;
            }
          }
          if (b >= 0x80) utf8Byte(b);
          else if (b < 0x20) screen_.control(b);
          ++i;
        }
        continue;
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
              case '[':
                startCsi();
                if (size_t end = wholeCsi(data + i + 1, n - i - 1); end != 0) {
                  i += end;
                  continue;
                }
                break;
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
        if (c >= '0' && c <= '9' && csi_.intermediate == 0 && csiIndex_ < TerminalCsi::kMaxArguments) {
          // The digits of an argument in one loop.
          int& v = csi_.value[csiIndex_];
          size_t j = i;
          while (j < n && data[j] >= '0' && data[j] <= '9') {
            v = v * 10 + (data[j] - '0');
            if (v > TerminalCsi::kMaxValue) v = TerminalCsi::kMaxValue;
            ++j;
          }
          csi_.given[csiIndex_] = true;
          csiAny_ = true;
          i = j;
          continue;
        }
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
