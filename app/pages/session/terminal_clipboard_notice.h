#pragma once
// The clipboard consent notice of the terminal window: a remote program asked to write the
// local clipboard while the permission is undecided (or the write failed). The coordinator
// holds the request the notice acts on and keeps its buttons from acting twice.
#include <functional>
#include <optional>
#include <string>

#include "app/shell/change_notifier.h"

namespace tarnwick::app {

struct TerminalClipboardSource {
  std::string peerId;
  std::string tabKey;
  int terminalId = 0;
  bool operator==(const TerminalClipboardSource&) const = default;
};

struct TerminalClipboardNoticeRequest {
  TerminalClipboardSource source;
  std::string text;
  bool asksPermission = false;  // "Decline"/"Enable" rather than "Dismiss"/"Copy to clipboard"
};

class TerminalClipboardNoticeCoordinator : public ChangeNotifier {
 public:
  // A request to show, or none (not writable, option neither "Y" nor empty, busy, or the
  // shown notice now acts on the new request).
  std::optional<TerminalClipboardNoticeRequest> recordBlocked(const std::function<bool(const TerminalClipboardSource&)>& canWrite,
                                                              const std::string& optionValue, const TerminalClipboardSource& source,
                                                              const std::string& text);
  std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalClipboardSource& source) const;
  std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
  void releaseAction();
  bool beginClose();
  void clear();

  const std::optional<TerminalClipboardNoticeRequest>& current() const { return current_; }
  bool visible() const { return visible_; }
  bool busy() const { return busy_; }
  // Both buttons act only while this holds.
  bool actionsEnabled() const { return visible_ && !busy_ && current_.has_value(); }

 private:
  std::optional<TerminalClipboardNoticeRequest> current_;
  bool visible_ = false;
  bool busy_ = false;
};

}  // namespace tarnwick::app
