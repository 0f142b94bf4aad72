/*
 * Tracks one pending clipboard request through a visible flag and a busy flag. A recorded request
 * makes the notice visible, or replaces the one shown; claiming or closing sets busy, which
 * refuses new requests until release or clear.
 */
#include "app/pages/session/terminal_clipboard_notice.h"

namespace tarnwick::app {

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::recordBlocked(
    const std::function<bool(const TerminalClipboardSource&)>& canWrite, const std::string& optionValue,
    const TerminalClipboardSource& source, const std::string& text) {
  if (!canWrite(source)) return std::nullopt;
  if (optionValue != "Y" && !optionValue.empty()) return std::nullopt;
  // A request arriving during a running action or a close is dropped, so the claimed one stays
  // current.
  if (visible_ && busy_) return std::nullopt;
  // Empty means undecided and asks; "Y" means permitted, so the notice offers a plain copy.
  bool asks = optionValue.empty();
  // The shown buttons stay what they are.
  if (visible_ && current_) asks = current_->asksPermission;
  current_ = TerminalClipboardNoticeRequest{source, text, asks};
  if (!visible_) {
    visible_ = true;
    return current_;
  }
  notifyListeners();
  return std::nullopt;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::currentForSource(
    const TerminalClipboardSource& source) const {
  if (current_ && current_->source == source) return current_;
  return std::nullopt;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
  if (!visible_ || busy_ || !current_) return std::nullopt;
  busy_ = true;
  notifyListeners();
  return current_;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
  if (!busy_) return;
  busy_ = false;
  notifyListeners();
}

bool TerminalClipboardNoticeCoordinator::beginClose() {
  if (!visible_) return false;
  busy_ = true;
  notifyListeners();
  return true;
}

// Sends no notification, unlike the other state changes.
void TerminalClipboardNoticeCoordinator::clear() {
  current_.reset();
  visible_ = false;
  busy_ = false;
}

}  // namespace tarnwick::app
