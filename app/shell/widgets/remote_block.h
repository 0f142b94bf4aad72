#pragma once
// Keeps a peer that controls this computer from changing its settings through the
// UI: while a page's block flag is up, the page's content takes no pointer input
// and no keyboard focus.
#include <functional>
#include <memory>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/shell/reactive.h"
#include "app/shell/shell_core.h"

namespace tarnwick::app {

class ShellContext;

// `child`, taking no pointer input and left out of the keyboard focus while
// `blocked`; unchanged otherwise. Calling it again with false gives the child back
// the focus policies it had.
QWidget* preventMouseKeyBuilder(bool blocked, QWidget* child);

// Wraps a page's content under its block flag. The pointer entering the area
// re-evaluates the flag (shouldBeBlocked with `use` as its check); leaving it lowers
// the flag. With `mask`, a half-black layer covers the content while blocked.
class RemoteBlock : public QWidget {
 public:
  RemoteBlock(ShellContext& ctx, std::shared_ptr<Reactive<bool>> block, QWidget* child, bool mask,
              std::function<QCoro::Task<CoreResult<bool>>()> use = {}, QWidget* parent = nullptr);
  ~RemoteBlock() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow(bool blocked);

  ShellContext& ctx_;
  std::shared_ptr<Reactive<bool>> block_;
  std::function<QCoro::Task<CoreResult<bool>>()> use_;
  QWidget* child_ = nullptr;
  QWidget* mask_ = nullptr;
  int listener_ = 0;
};

QWidget* buildRemoteBlock(ShellContext& ctx, std::shared_ptr<Reactive<bool>> block, QWidget* child, bool mask,
                          std::function<QCoro::Task<CoreResult<bool>>()> use = {});

}  // namespace tarnwick::app
