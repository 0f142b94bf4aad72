#pragma once
// The selection of a terminal view: two anchored cells, both ends included, and whether the
// view's own pointer handling is suspended (a remote program is tracking the mouse).
#include <functional>
#include <optional>
#include <string>

#include "app/models/terminal/terminal.h"

namespace tarnwick::app {

class TerminalController {
 public:
  struct Selection {
    CellAnchor base, extent;
  };

  void setSelection(CellAnchor base, CellAnchor extent);
  void clearSelection();
  const std::optional<Selection>& selection() const { return _selection; }
  // The selected cells from the first to the last in reading order, while both ends are attached.
  std::optional<std::pair<CellOffset, CellOffset>> range(const Terminal& terminal) const;
  bool hasSelection(const Terminal& terminal) const { return range(terminal).has_value(); }
  std::string selectedText(const Terminal& terminal) const;
  // Selects every line of the current buffer.
  void selectAll(const Terminal& terminal);

  void suspendPointerInputs();
  void resumePointerInputs();
  bool suspendedPointerInputs() const { return _suspended; }
  bool acceptsTaps() const { return _acceptsTaps; }
  void setAcceptsTaps(bool accepts) { _acceptsTaps = accepts; }

  std::function<void()> onChanged;

 private:
  void changed() const {
    if (onChanged) onChanged();
  }
  std::optional<Selection> _selection;
  bool _suspended = false;
  bool _acceptsTaps = true;
};

}  // namespace tarnwick::app
