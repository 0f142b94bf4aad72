#pragma once
// Mouse reports of the xterm mouse protocol in its four encodings, and the mouse handler
// that reports the wheel with the protocol's wheel codes.
#include <functional>
#include <optional>
#include <string>

#include "app/models/terminal/terminal.h"

namespace tarnwick::app {

// The report for `code` (button or wheel code plus modifier and motion bits) at `cell`
// (from 0); `release` gives the release form.
std::string encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, CellOffset cell, bool release = false);

// Reports wheel events as wheel codes 64 to 67 at the cell under the pointer while a
// tracking mode is on; every other button goes to the terminal's standard reports.
class WheelButtonFixMouseHandler {
 public:
  using CellLocator = std::function<std::optional<CellOffset>()>;
  WheelButtonFixMouseHandler() = default;
  explicit WheelButtonFixMouseHandler(CellLocator locator) : cellLocator_(std::move(locator)) {}

  std::optional<std::string> operator()(const TerminalMouseEvent& event) const;

 private:
  std::optional<std::string> _reportWheel(const TerminalMouseEvent& event) const;
  CellLocator cellLocator_;
};

}  // namespace tarnwick::app
