#pragma once
// The escape-sequence parser of the terminal emulator: it reads the remote program's output
// byte by byte (runs of printable text in one step), decodes UTF-8, and hands text, controls
// and finished sequences to the screen. Its state carries across writes, so a sequence split
// anywhere reads as a whole one. Everything it keeps is bounded: a CSI keeps 16 arguments,
// an OSC 52 request its selection and a payload up to the clipboard's limit, and every
// other string is skipped without being kept.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/models/terminal/terminal_screen.h"

namespace tarnwick::app {

class TerminalParser {
 public:
  // An OSC 52 request: the parameters after the code (at most three), and whether the
  // payload passed `maxPayload` and was not kept.
  using ClipboardHook = std::function<void(std::vector<std::string>& parameters, bool payloadOversized)>;

  TerminalParser(TerminalScreen& screen, size_t maxPayload, ClipboardHook clipboard)
      : screen_(screen), maxPayload_(maxPayload), clipboard_(std::move(clipboard)) {}

  void write(const char* data, size_t length);

 private:
  enum class State : uint8_t { ground, escape, csi, csiIgnore, oscCode, oscSkip, osc52, stringSkip, stringEscape };

  void utf8Byte(unsigned char c);
  void startCsi();
  // Reads a CSI sequence after its '[' at once when all of it is in the buffer; answers the
  // bytes taken with the '[', or 0.
  size_t wholeCsi(const char* data, size_t n);
  void csiByte(unsigned char c);
  void endString();
  void finishOsc52();

  TerminalScreen& screen_;
  const size_t maxPayload_;
  ClipboardHook clipboard_;

  State state_ = State::ground;
  // UTF-8 being decoded: the bytes still to come, the value so far, and its least value.
  int utfNeed_ = 0;
  char32_t utfValue_ = 0, utfLeast_ = 0;

  char escIntermediate_ = 0;
  TerminalCsi csi_;
  bool csiAny_ = false;  // an argument byte was seen
  int csiIndex_ = 0;     // the argument being read

  // Strings: what the string is, and for OSC its code and the request being gathered.
  State stringKind_ = State::stringSkip;
  std::string oscCode_;
  std::vector<std::string> oscParams_;
  bool oscOversized_ = false;
};

}  // namespace tarnwick::app
