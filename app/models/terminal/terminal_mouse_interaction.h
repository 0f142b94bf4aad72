#pragma once
// The terminal view as a terminal tab shows it: the copy key, drags reported to programs
// that track button motion (instead of selecting), selections that scroll the view while
// dragged past its top or bottom edge, and wheel reports at the cell under the pointer.
#include <functional>
#include <optional>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/models/terminal/terminal.h"
#include "app/models/terminal/terminal_controller.h"
#include "app/models/terminal/terminal_view.h"
#include "app/native/lifetime.h"

class QMouseEvent;

namespace tarnwick::app {

struct TerminalShortcut {
  QKeyCombination keys;
  enum class Action { paste, selectAll } action;
};
// The view's shortcut table: Ctrl+V pastes, Ctrl+A selects all; Ctrl+Shift+C is left to the program.
std::vector<TerminalShortcut> platformTerminalShortcuts();

// Ctrl+C (without Shift, Alt or Meta) copies a non-empty selection and is consumed with its
// repeats; every other key goes to the fallback, or on to the view.
bool _isSelectionCopyShortcut(const QKeyEvent* event);
TerminalKeyHandler terminalCopyHandler(Terminal& terminal, TerminalController& controller, TerminalKeyHandler fallback = {});

// Reports a primary-button drag to a program in mode 1002 or 1003.
class TerminalMouseDragReporter {
 public:
  // Runs a function after the current task.
  std::function<void(std::function<void()>)> defer;

  bool handleDown(const QMouseEvent* event, Terminal& terminal, TerminalView* view, TerminalController& controller);
  bool handleMove(const QMouseEvent* event, Terminal& terminal, TerminalView* view);
  bool handleEnd(const QMouseEvent* event, Terminal& terminal, TerminalView* view);
  void cancel();
  void updateController(TerminalController* controller);
  bool tracking() const { return _tracking; }

 private:
  static bool dragMode(const Terminal& terminal);
  void _finishRelease(const QMouseEvent* event, Terminal& terminal, TerminalView* view);

  bool _tracking = false;  // the mouse is the tracked pointer
  TerminalController* _controller = nullptr;
  CellOffset _lastReportedPosition;
  bool _suspended = false;
  bool _pressReported = false;
  bool _trackingMotion = false;
  // Renewed by each release (and gone with the reporter): a deferred finish of an earlier one does nothing.
  Lifetime _release;
};

int _activeModifierCode(Qt::KeyboardModifiers modifiers);

class TerminalMouseInteraction : public QWidget {
  Q_OBJECT
 public:
  using SecondaryAction = std::function<void(CellOffset)>;
  TerminalMouseInteraction(Terminal& terminal, TerminalController& controller, QMargins padding, SecondaryAction secondary,
                           QWidget* parent = nullptr);
  ~TerminalMouseInteraction() override;

  TerminalView* view() const { return _view; }
  void setPadding(QMargins padding) { _view->setPadding(padding); }
  // Moves a running drag to another selection controller.
  void setController(TerminalController& controller);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  std::optional<CellOffset> _cellAtPointer() const;
  void _handlePointerDown(QMouseEvent* event);
  void _handlePointerMove(QMouseEvent* event);
  void _handlePointerEnd(QMouseEvent* event);
  void _setScrollDirection(int direction);
  void _scrollSelection(bool scroll = true);
  void _clearSelectionDrag();
  void _stopAutoScroll();

  Terminal& _terminal;
  TerminalController* _controller;
  TerminalView* _view;
  TerminalMouseDragReporter _dragReporter;
  TerminalMouseHandler _previousHandler;
  std::optional<QPointF> _lastPointerPosition;  // in the view's coordinates
  struct SelectionDrag {
    CellAnchor anchor;
    uint64_t buffer = 0;
    QPointF position;
  };
  std::optional<SelectionDrag> _selectionDrag;
  QTimer _autoScroll;
  bool _autoScrolled = false;
  int _scrollDirection = 0;
  SecondaryAction _secondary;
};

}  // namespace tarnwick::app
