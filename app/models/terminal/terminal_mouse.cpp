/*
 * Turns a button code and a cell into the escape sequence of the active mouse mode. The handler
 * splits events by button: wheel events get their code here and are encoded directly, the others
 * are left to the terminal.
 */
#include "app/models/terminal/terminal_mouse.h"

#include "base/encoding/utf8.h"

namespace tarnwick::app {

namespace {

void appendCoordinate(std::string& out, int value, int limit) {
  // Sent values are offset by 32, so the limits 223 and 2015 end at 255 and 2047; a coordinate
  // beyond its limit becomes a NUL byte.
  if (value > limit) out.push_back('\0');
  else base::appendUtf8(out, static_cast<char32_t>(value + 32));
}

int wheelCode(TerminalMouseButton button) {
  switch (button) {
    case TerminalMouseButton::wheelUp: return 64;
    case TerminalMouseButton::wheelDown: return 65;
    case TerminalMouseButton::wheelLeft: return 66;
    case TerminalMouseButton::wheelRight: return 67;
    default: return -1;
  }
}

}  // namespace

std::string encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, CellOffset cell, bool release) {
  const int column = cell.x + 1;
  const int row = cell.y + 1;
  // This release form keeps only the modifier bits and sets the button to 3: code 16 gives 19,
  // sent as 51. SGR sends the plain code instead and marks release by its final letter.
  const int button = release ? (((code & 28) | 3) + 32) : code + 32;
  switch (mode) {
    case TerminalMouseReportMode::urxvt:
      return "\x1b[" + std::to_string(button) + ";" + std::to_string(column) + ";" + std::to_string(row) + "M";
    case TerminalMouseReportMode::sgr:
      return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column) + ";" + std::to_string(row) + (release ? "m" : "M");
    case TerminalMouseReportMode::normal:
    case TerminalMouseReportMode::utf: {
      const int limit = mode == TerminalMouseReportMode::normal ? 223 : 2015;
      std::string out = "\x1b[M";
      base::appendUtf8(out, static_cast<char32_t>(button));
      appendCoordinate(out, column, limit);
      appendCoordinate(out, row, limit);
      return out;
    }
  }
  return {};
}

std::optional<std::string> WheelButtonFixMouseHandler::operator()(const TerminalMouseEvent& event) const {
  if (wheelCode(event.button) < 0) return event.terminal ? event.terminal->standardMouseReport(event) : std::nullopt;
  if (!event.terminal || event.terminal->mouseMode() == TerminalMouseMode::none) return std::nullopt;
  if (event.state == TerminalMouseButtonState::up) return std::nullopt;
  return _reportWheel(event);
}

// Relies on the caller having ruled out a null terminal and a code of -1.
std::optional<std::string> WheelButtonFixMouseHandler::_reportWheel(const TerminalMouseEvent& event) const {
  std::optional<CellOffset> cell = cellLocator_ ? cellLocator_() : std::nullopt;
  return encodeTerminalMouseReport(event.terminal->mouseReportMode(), wheelCode(event.button), cell.value_or(event.cell));
}

}  // namespace tarnwick::app
