#pragma once
// The small red badges that count unread chat messages (and file-log entries) anywhere in the UI.
#include <memory>
#include <string>

#include <QLabel>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class ShellContext;

// A red `size` x `size` circle with the count in white; hidden, taking no space, while the
// count is below 1 or there is none. Follows the count as it changes.
class UnreadBadge final : public QLabel {
 public:
  UnreadBadge(std::shared_ptr<Reactive<int>> count, int size, int fontSize, QWidget* parent = nullptr);
  ~UnreadBadge() override;

 private:
  void follow(int count);
  std::shared_ptr<Reactive<int>> count_;
  int listener_ = 0;
};

QWidget* unreadMessageCountBuilder(std::shared_ptr<Reactive<int>> count, int size = 16, int fontSize = 10,
                                   QWidget* parent = nullptr);
// `icon` with a badge of size 12 and font size 8 over its top-right corner.
QWidget* unreadTopRightBuilder(std::shared_ptr<Reactive<int>> count, QWidget* icon, QWidget* parent = nullptr);
// The badge of a session peer's unread chat messages (its `UnreadChatCountState`), as a
// session tab's label shows it; it never shows when the peer has no counter.
QWidget* peerUnreadChatBadge(ShellContext& ctx, const std::string& peerId, QWidget* parent = nullptr);

}  // namespace tarnwick::app
