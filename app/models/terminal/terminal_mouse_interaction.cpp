/*
 * Decides, for each mouse event on a terminal view, whether the remote program or the local
 * selection gets it. The widget filters the view's events and offers presses, moves and releases
 * to the drag reporter first, which claims a whole left-button gesture while a drag-tracking mode
 * is on. What it declines becomes a secondary action, a click report or a selection drag. That
 * drag holds a fixed anchor and the last pointer position, and a timer keeps scrolling while the
 * pointer is above or below the view. The reporter suspends the controller's pointer inputs during
 * its gesture and must give them back through cancel.
 */
#include "app/models/terminal/terminal_mouse_interaction.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/models/terminal/terminal_clipboard.h"
#include "app/models/terminal/terminal_mouse.h"

namespace tarnwick::app {

std::vector<TerminalShortcut> platformTerminalShortcuts() {
  return {{QKeyCombination(Qt::ControlModifier, Qt::Key_V), TerminalShortcut::Action::paste},
          {QKeyCombination(Qt::ControlModifier, Qt::Key_A), TerminalShortcut::Action::selectAll}};
}

bool _isSelectionCopyShortcut(const QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->key() != Qt::Key_C) return false;
  const auto mods = event->modifiers();
  // Control must be held without Shift, Alt or Meta, so Ctrl+Shift+C goes on to the fallback.
  return (mods & Qt::ControlModifier) && !(mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
}

// The returned handler holds references, so the terminal and the controller must outlive it.
TerminalKeyHandler terminalCopyHandler(Terminal& terminal, TerminalController& controller, TerminalKeyHandler fallback) {
  return [&terminal, &controller, fallback](QKeyEvent* event) {
    if (_isSelectionCopyShortcut(event)) {
      const auto text = controller.selectedText(terminal);
      if (!text.empty()) {
        // Auto-repeat of a held key is consumed as well, but does not write the clipboard again.
        if (!event->isAutoRepeat()) writeTerminalClipboardPlatform(text);
        return true;
      }
    }
    return fallback ? fallback(event) : false;
  };
}

// Modifier bits as the xterm mouse protocol adds them to a button code: Ctrl with Shift gives 20.
int _activeModifierCode(Qt::KeyboardModifiers modifiers) {
  return ((modifiers & Qt::ShiftModifier) ? 4 : 0) + ((modifiers & Qt::AltModifier) ? 8 : 0) + ((modifiers & Qt::ControlModifier) ? 16 : 0);
}

namespace {
// Reports count rows of the visible screen, not lines of the buffer.
CellOffset screenCell(const Terminal& terminal, CellOffset cell) {
  return {cell.x, std::max(0, cell.y - (terminal.lineCount() - terminal.viewHeight()))};
}
}  // namespace

bool TerminalMouseDragReporter::dragMode(const Terminal& terminal) {
  return terminal.mouseMode() == TerminalMouseMode::upDownScrollDrag || terminal.mouseMode() == TerminalMouseMode::upDownScrollMove;
}

bool TerminalMouseDragReporter::handleDown(const QMouseEvent* event, Terminal& terminal, TerminalView* view,
                                           TerminalController& controller) {
  if (event->button() != Qt::LeftButton || !dragMode(terminal) || !view) return false;
  // Checked before any state changes, so a press refused here leaves a running gesture as it was.
  if (controller.suspendedPointerInputs() || !controller.acceptsTaps()) return false;
  cancel();
  // Also stops a finish still queued by an earlier release, which gives up once tracking is on.
  _tracking = true;
  _controller = &controller;
  _suspended = _pressReported = _trackingMotion = true;
  controller.suspendPointerInputs();
  controller.clearSelection();
  _lastReportedPosition = view->cellAt(event->position());
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(), _activeModifierCode(event->modifiers()),
                                               screenCell(terminal, _lastReportedPosition)));
  return true;
}

bool TerminalMouseDragReporter::handleMove(const QMouseEvent* event, Terminal& terminal, TerminalView* view) {
  if (!_tracking) return false;
  const bool held = (event->buttons() & Qt::LeftButton) != 0;
  if (view && held) {
    if (_trackingMotion && dragMode(terminal)) {
      _lastReportedPosition = view->cellAt(event->position());
      // 32 is the motion bit, so a plain left drag has code 32 and one with Ctrl 48.
      terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(), _activeModifierCode(event->modifiers()) + 32,
                                                   screenCell(terminal, _lastReportedPosition)));
    } else {
      // Once the program has left drag tracking, the gesture stays claimed but silent: neither
      // motion nor a release is sent, even if the mode comes back.
      if (!dragMode(terminal) && _pressReported) _pressReported = false;
      _trackingMotion = false;
    }
    if (auto* controller = _controller; controller && defer) defer([controller] { controller->clearSelection(); });
    return true;
  }
  // A move without the left button means its release was never seen, so the release is reported
  // from here.
  if (view && !held && _pressReported && dragMode(terminal)) {
    _finishRelease(event, terminal, view);
    cancel();
    return true;
  }
  cancel();
  return true;
}

bool TerminalMouseDragReporter::handleEnd(const QMouseEvent* event, Terminal& terminal, TerminalView* view) {
  if (!_tracking) return false;
  // Has to come before the cleanup, which resets the flags that choose the reported cell.
  if (view && _pressReported && dragMode(terminal)) _finishRelease(event, terminal, view);
  if (_controller) _controller->clearSelection();
  _tracking = false;
  auto* controller = _controller;
  _release.renew();
  auto finish = [this, controller, release = _release.token()] {
    // Between the release and this call a new gesture may have begun or the controller may have
    // changed; the cleanup would then resume inputs that are no longer its own to resume.
    if (release.expired() || _tracking || _controller != controller) return;
    if (controller) controller->clearSelection();
    cancel();
  };
  if (defer) defer(finish);
  else finish();
  return true;
}

void TerminalMouseDragReporter::_finishRelease(const QMouseEvent* event, Terminal& terminal, TerminalView* view) {
  // When motion reports have stopped, the release repeats the last reported cell instead of the
  // current one.
  if (_trackingMotion) _lastReportedPosition = view->cellAt(event->position());
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(), _activeModifierCode(event->modifiers()),
                                               screenCell(terminal, _lastReportedPosition), true));
}

void TerminalMouseDragReporter::cancel() {
  // Resumes only what this reporter suspended, and before the pointer is cleared. A second call
  // finds the flags reset and does nothing.
  if (_suspended && _controller) _controller->resumePointerInputs();
  _tracking = false;
  _controller = nullptr;
  _suspended = _pressReported = _trackingMotion = false;
}

void TerminalMouseDragReporter::updateController(TerminalController* controller) {
  if (!_tracking || !_controller) {
    cancel();
    return;
  }
  if (controller == _controller) return;
  if (_suspended) _controller->resumePointerInputs();
  // The new controller is taken over only if it accepts taps and nobody else has suspended it.
  // Otherwise motion reports stop, while the release is still owed to the program because
  // _pressReported stays set.
  _suspended = controller && !controller->suspendedPointerInputs() && controller->acceptsTaps();
  if (!_suspended) _trackingMotion = false;
  _controller = controller;
  if (_controller) {
    if (_suspended) _controller->suspendPointerInputs();
    _controller->clearSelection();
  }
}

TerminalMouseInteraction::TerminalMouseInteraction(Terminal& terminal, TerminalController& controller, QMargins padding,
                                                   SecondaryAction secondary, QWidget* parent)
    : QWidget(parent), _terminal(terminal), _controller(&controller), _secondary(std::move(secondary)) {
  _view = new TerminalView(terminal, controller, this);
  _view->setPadding(padding);
  _view->setKeyHandler(terminalCopyHandler(terminal, controller));
  _view->installEventFilter(this);
  // Without tracking, Qt sends moves only while a button is down, and the remembered pointer
  // position would go stale between clicks.
  _view->setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);
  // Passing this as context drops the queued call if the widget is destroyed first.
  _dragReporter.defer = [this](std::function<void()> f) { QTimer::singleShot(0, this, std::move(f)); };
  _autoScroll.setInterval(50);
  connect(&_autoScroll, &QTimer::timeout, this, [this] { _scrollSelection(); });
  // The wheel handler that knows the cell under the pointer, in place of the terminal's own.
  _previousHandler = terminal.mouseHandler;
  terminal.mouseHandler = WheelButtonFixMouseHandler([this] { return _cellAtPointer(); });
}

TerminalMouseInteraction::~TerminalMouseInteraction() {
  _dragReporter.cancel();
  _clearSelectionDrag();
  // The installed handler captures this widget, so it must not stay on the terminal, which has to
  // outlive the widget.
  _terminal.mouseHandler = _previousHandler;
}

void TerminalMouseInteraction::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void TerminalMouseInteraction::setController(TerminalController& controller) {
  if (&controller == _controller) return;
  _dragReporter.updateController(&controller);
  // A drag left running would write its next step into the new controller's selection.
  _clearSelectionDrag();
  _controller = &controller;
}

std::optional<CellOffset> TerminalMouseInteraction::_cellAtPointer() const {
  // Before any pointer event there is no cell, and the wheel handler falls back to the one in its
  // event.
  if (!_view || !_lastPointerPosition) return std::nullopt;
  return screenCell(_terminal, _view->cellAt(*_lastPointerPosition));
}

bool TerminalMouseInteraction::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _view) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: _handlePointerDown(static_cast<QMouseEvent*>(event)); return true;
    case QEvent::MouseMove: _handlePointerMove(static_cast<QMouseEvent*>(event)); return true;
    case QEvent::MouseButtonRelease: _handlePointerEnd(static_cast<QMouseEvent*>(event)); return true;
    // Only notes the position and lets the view handle the wheel, so a report made from it uses
    // the current cell.
    case QEvent::Wheel: _lastPointerPosition = static_cast<QWheelEvent*>(event)->position(); return false;
    default: return false;
  }
}

void TerminalMouseInteraction::_handlePointerDown(QMouseEvent* event) {
  _lastPointerPosition = event->position();
  _view->setFocus(Qt::MouseFocusReason);
  if (_dragReporter.handleDown(event, _terminal, _view, *_controller)) {
    _clearSelectionDrag();
    return;
  }
  if (event->button() == Qt::RightButton) {
    if (_secondary) _secondary(_view->cellAt(event->position()));
    return;
  }
  if (event->button() != Qt::LeftButton) {
    _terminal.mouseInput(event->button() == Qt::MiddleButton ? TerminalMouseButton::middle : TerminalMouseButton::left,
                         TerminalMouseButtonState::down, screenCell(_terminal, _view->cellAt(event->position())));
    return;
  }
  _clearSelectionDrag();
  // Under click tracking (mode 1000) the press goes to the program.
  if (_terminal.mouseMode() == TerminalMouseMode::upDownScroll) {
    _terminal.mouseInput(TerminalMouseButton::left, TerminalMouseButtonState::down,
                         screenCell(_terminal, _view->cellAt(event->position())));
    return;
  }
  if (_controller->suspendedPointerInputs()) return;
  _controller->clearSelection();
  // Nothing is selected yet; a press only records the anchor, and the buffer it belongs to, for
  // later moves.
  _selectionDrag = SelectionDrag{_terminal.anchorAt(_view->cellAt(event->position())), _terminal.bufferId(), event->position()};
}

void TerminalMouseInteraction::_handlePointerMove(QMouseEvent* event) {
  _lastPointerPosition = event->position();
  if (_dragReporter.handleMove(event, _terminal, _view)) return;
  if (!_selectionDrag) return;
  if (!(event->buttons() & Qt::LeftButton) || !_view) {
    _clearSelectionDrag();
    return;
  }
  // Stored before the scroll direction is set, as that may already extend the selection to this
  // position.
  _selectionDrag->position = event->position();
  const double y = event->position().y();
  _setScrollDirection(y < 0 ? -1 : y >= _view->height() ? 1 : 0);
  _scrollSelection(false);
}

void TerminalMouseInteraction::_handlePointerEnd(QMouseEvent* event) {
  _lastPointerPosition = event->position();
  const bool reported = _dragReporter.handleEnd(event, _terminal, _view);
  if (!reported && _terminal.mouseMode() == TerminalMouseMode::upDownScroll && event->button() == Qt::LeftButton) {
    _terminal.mouseInput(TerminalMouseButton::left, TerminalMouseButtonState::up,
                         screenCell(_terminal, _view->cellAt(event->position())));
    return;
  }
  if (!reported && !_selectionDrag) return;
  if (_autoScrolled) _scrollSelection(false);
  _clearSelectionDrag();
}

void TerminalMouseInteraction::_setScrollDirection(int direction) {
  // Further moves on the same side neither restart the timer nor add extra scroll steps.
  if (direction == _scrollDirection) return;
  _stopAutoScroll();
  _scrollDirection = direction;
  if (direction == 0) return;
  _scrollSelection();
  // The first step may already have failed to scroll and reset the direction, in which case no
  // timer is needed.
  if (_scrollDirection != 0) _autoScroll.start();
}

void TerminalMouseInteraction::_scrollSelection(bool scroll) {
  // The drag ends when the terminal has switched buffers or the anchored cell is gone, since the
  // anchor no longer marks a place to select from.
  if (!_view || !_selectionDrag || _selectionDrag->buffer != _terminal.bufferId() || !_terminal.anchorAttached(_selectionDrag->anchor)) {
    _clearSelectionDrag();
    return;
  }
  // Pointer moves pass false and only extend the selection; scrolling is left to the timer and the
  // first step. Below the view the direction is 1, so offset 10 becomes 9.
  if (scroll && _scrollDirection != 0) {
    // Down moves toward the newest line, that is a smaller offset from the bottom.
    if (_view->acceptsUserScroll() && _view->jumpTo(_view->scrollOffset() - _scrollDirection)) _autoScrolled = true;
    else _stopAutoScroll();
  }
  const auto anchor = _terminal.offsetOf(_selectionDrag->anchor);
  const auto to = _view->cellAt(_selectionDrag->position);
  // A pointer still on its starting cell sets no selection, so a slightly shaky click selects
  // nothing. After auto-scrolling, that single cell counts too.
  if (anchor && (*anchor != to || _autoScrolled)) _controller->setSelection(_selectionDrag->anchor, _terminal.anchorAt(to));
  _view->update();
}

void TerminalMouseInteraction::_stopAutoScroll() {
  _autoScroll.stop();
  _scrollDirection = 0;
}

// Harmless without a drag, so it also serves as the reset before a new press.
void TerminalMouseInteraction::_clearSelectionDrag() {
  _selectionDrag.reset();
  _autoScrolled = false;
  _stopAutoScroll();
}

}  // namespace tarnwick::app
