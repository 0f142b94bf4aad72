/*
 * Holds a selection as two anchors and resolves them to cells only when asked, against the
 * terminal the caller passes in.
 */
#include "app/models/terminal/terminal_controller.h"

namespace tarnwick::app {

void TerminalController::setSelection(CellAnchor base, CellAnchor extent) {
  _selection = Selection{base, extent};
  changed();
}

void TerminalController::clearSelection() {
  if (!_selection) return;
  _selection.reset();
  changed();
}

std::optional<std::pair<CellOffset, CellOffset>> TerminalController::range(const Terminal& terminal) const {
  if (!_selection) return std::nullopt;
  auto a = terminal.offsetOf(_selection->base);
  auto b = terminal.offsetOf(_selection->extent);
  if (!a || !b) return std::nullopt;
  // A drag may run backwards: base (5,3) with extent (2,1) comes back as (2,1) to (5,3).
  if (b->y < a->y || (b->y == a->y && b->x < a->x)) std::swap(a, b);
  return std::pair{*a, *b};
}

std::string TerminalController::selectedText(const Terminal& terminal) const {
  const auto r = range(terminal);
  if (!r) return {};
  // The range includes its last cell, so the end goes one column further: a selection of column 4
  // alone passes 4 and 5.
  return terminal.textBetween(r->first, {r->second.x + 1, r->second.y});
}

void TerminalController::selectAll(const Terminal& terminal) {
  setSelection(terminal.anchorAt({0, 0}), terminal.anchorAt({terminal.viewWidth() - 1, terminal.lineCount() - 1}));
}

void TerminalController::suspendPointerInputs() { _suspended = true; }
void TerminalController::resumePointerInputs() { _suspended = false; }

}  // namespace tarnwick::app
