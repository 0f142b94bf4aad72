#pragma once
// The strip at the bottom of a remote-desktop session that shows the progress of files
// copied and pasted through the clipboard, lets the technician cancel a running transfer
// and goes away a few seconds after a final state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/shell/ui_timers.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace tarnwick::app {

inline constexpr std::chrono::seconds kClipboardStripDismiss{5};

struct TarnwickClipboardState {
  std::string_view text;
  bool done = false;          // the check-mark icon
  bool progressRow = false;   // a progress bar below the text
  bool full = false;          // the bar is full whatever the percentage
  std::string_view tooltip;   // of the close button
  bool cancels = false;       // the button cancels the transfer (else dismisses)
  bool enabled = true;
};

// The row of the strip's table for a state; nothing for a state that shows no strip.
std::optional<TarnwickClipboardState> tarnwickClipboardState(std::string_view state);
// The bar's fraction: 1 when full, the percentage clamped to 0..100 when it is 0 or more,
// else none (an indeterminate bar).
std::optional<double> tarnwickClipboardFraction(std::string_view state, int percent);

class TarnwickClipboardStatus final : public QWidget {
 public:
  // `surface` and `text`: the theme's surface and body text colours (ARGB).
  TarnwickClipboardStatus(UiTimers& timers, std::function<void()> dismiss, std::function<void()> cancel, std::uint32_t surface,
                          std::uint32_t text, QWidget* parent = nullptr);
  // Redraws for the session's state and percentage; a change of state re-arms the dismissal.
  void update(const std::string& state, int percent);
  bool dismissalPending() const { return _dismissal != nullptr; }

 private:
  UiTimers& _timers;
  std::function<void()> _dismiss, _cancel;
  std::optional<std::string> _state;
  std::unique_ptr<UiTimer> _dismissal;
  QLabel *_icon, *_text, *_figure;
  QProgressBar* _bar;
  QWidget* _progressRow;
  QToolButton* _button;
};

}  // namespace tarnwick::app
