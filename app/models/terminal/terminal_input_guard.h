#pragma once
// libvterm's screen is kept beside the tests as the oracle the emulator is compared with;
// output passes this filter before it reaches libvterm, whose parser trusts the sequences
// it is given: more than 16 CSI arguments are written past its
// argument array, an ESC followed by a C0 control inside a string makes it read past the
// string, a long title is copied onto the stack, and a repeat request (REP) with no
// character to repeat never returns. The filter follows the parser's states closely enough
// to drop exactly what would overrun it, and carries out REP itself by repeating the last
// character of the text; everything else passes unchanged and in order. Its state carries
// across calls, so a sequence split over many writes is bounded like a whole one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::app {

class TerminalInputGuard {
 public:
  // Arguments (and colon sub-arguments, which count alike) kept per CSI sequence; the
  // separators and digits after the last one are dropped.
  static constexpr int kMaxCsiArguments = 16;
  // Bytes of an OSC or DCS string kept; the rest of the string is dropped up to its end.
  static constexpr size_t kMaxStringBytes = 64 * 1024;

  // Receives the kept bytes in runs, in order.
  using Sink = std::function<void(std::string_view)>;

  // Filters the next bytes of the stream into `sink`.
  void filter(std::string_view bytes, const Sink& sink);
  // A repeat gives at most a screenful of characters.
  void setScreenSize(int columns, int rows);

 private:
  static constexpr size_t kMaxRepeat = 1000000;
  void noteText(std::string_view text);
  void repeatLast(size_t count, const Sink& sink) const;

  enum class State : uint8_t { ground, escape, csi, string, stringEscape };
  State state_ = State::ground;
  int csiSeparators_ = 0;
  bool csiCapped_ = false;
  bool csiPlain_ = true;  // no leader or intermediate: a final 'b' is REP
  size_t csiFirst_ = 0;   // the first argument so far
  size_t stringBytes_ = 0;
  std::string lastText_;  // the last bytes of text, controls left out
  size_t repeatLimit_ = 80 * 24;
};

}  // namespace tarnwick::app
