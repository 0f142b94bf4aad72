#pragma once
// The dialogs of one session aggregate (or of a window's global one): each is an
// entry on an overlay of its window, registered under a text tag, and hands its
// caller a future that completes once with the dialog's result.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/shell/dialog_stack.h"
#include "app/native/lifetime.h"
#include "app/shell/future.h"
#include "app/shell/reactive.h"

namespace tarnwick::app {

class ShellContext;

inline constexpr const char* kNoOverlayError =
    "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";

// The overlay that dialogs open over: the page's own when it hosts one, else the
// window's navigator root.
class OverlayKeyState {
 public:
  explicit OverlayKeyState(ShellContext& ctx) : ctx_(ctx) {}
  void setOverlay(QWidget* overlay) { overlay_ = overlay; }
  QWidget* state() const;

 private:
  ShellContext& ctx_;
  QPointer<QWidget> overlay_;
};

class DialogOverlay;

class OverlayDialogManager final : public DialogStack {
 public:
  using SetState = std::function<void(const std::function<void()>& change)>;
  template <class T>
  using Close = std::function<void(std::optional<T>)>;
  template <class T>
  using Builder = std::function<QWidget*(SetState setState, Close<T> close, QWidget* context)>;

  explicit OverlayDialogManager(ShellContext& ctx);
  ~OverlayDialogManager() override;

  OverlayDialogManager& manager() override { return *this; }

  ShellContext& context() override { return ctx_; }
  // Expires when the manager goes; a step that resumes after a wait checks it first.
  LifetimeToken lifetime() const { return lifetime_.token(); }
  OverlayKeyState& overlayKey() { return *overlayKey_; }
  // A page that hosts its own overlay replaces the key with its own.
  void setOverlayState(QWidget* overlay) { overlayKey_->setOverlay(overlay); }

  // Shows the view `builder` makes under `tag` (the next number when absent). Each
  // setState builds a whole new view; a control whose state must outlive that (a
  // countdown, a revealed password) is made once and placed in every new view, as
  // the old view is let go only after the builder returns.
  template <class T>
  Future<T> show(Builder<T> builder, bool clickMaskDismiss = false, bool backDismiss = false,
                 std::optional<std::string> tag = std::nullopt);

  void dismissByTag(const std::string& tag) override;
  void dismissAll() override;
  void dismissAllButQuestions() override;
  bool existing(const std::string& tag) const override { return dialogs_.count(tag) != 0; }
  std::string showLoading(const std::string& text, std::function<void()> onCancel = {}) override;

  // The window's back action; true when a dialog swallowed it.
  bool handleBackAction();

  // The tags of the open dialogs, in the order they were registered.
  std::vector<std::string> openTags() const { return order_; }

  // The mobile-action bar's visibility (no part in the dialogs), kept in the local UI
  // option "showMobileActions"; anything but "N" shows it.
  Reactive<bool> mobileActionsOverlayVisible{true};
  // The bar entry the manager holds, when a view gave it one.
  QPointer<QWidget> mobileActionsOverlayEntry;
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  // Removes the held bar and turns the flag off; without a bar nothing happens.
  void hideMobileActionsOverlay(bool store = true);

 private:
  struct Entry {
    std::function<void()> completeNull;  // completes with null and removes the overlay
  };
  using AnyBuilder = std::function<QWidget*(SetState, std::function<void()> closeNull, QWidget*)>;

  std::string nextTag() { return std::to_string(tagCounter_++); }
  DialogOverlay* insertOverlay(QWidget* host, const std::string& tag, bool clickMaskDismiss);
  void registerEntry(const std::string& tag, Entry entry, bool backDismiss);
  void closeTag(const std::string& tag);
  void removeInterceptor(const std::string& tag) { backInterceptors_.erase(tag); }

  ShellContext& ctx_;
  std::unique_ptr<OverlayKeyState> overlayKey_;
  std::map<std::string, Entry> dialogs_;
  std::vector<std::string> order_;
  std::map<std::string, bool> backInterceptors_;  // tag -> backDismiss
  // Every dialog shown, registered or not (a reused tag), so none outlives the manager.
  struct Shown {
    std::function<bool()> done;
    std::function<void()> complete;
  };
  std::vector<Shown> shown_;
  int tagCounter_ = 0;
  Lifetime lifetime_;
};

// The mask over the window that holds one dialog's view.
class DialogOverlay : public QWidget {
 public:
  DialogOverlay(QWidget* host, bool dark);
  void setView(QWidget* view);
  QWidget* view() const { return view_; }
  // Gives the view the focus unless a control inside it took it while being shown.
  void focusView();
  std::function<void()> onMaskTap;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void place();
  QPointer<QWidget> view_;
  bool dark_;
};

// Writes "Dialog complete catch error: " and the error to the window's debug log.
void logDialogCompleteError(ShellContext& ctx, const std::string& error);

template <class T>
Future<T> OverlayDialogManager::show(Builder<T> builder, bool clickMaskDismiss, bool backDismiss,
                                     std::optional<std::string> tag) {
  QWidget* host = overlayKey_->state();
  if (!host) return Future<T>::failed(kNoOverlayError);
  const std::string t = tag ? *tag : nextTag();
  Completer<T> completer;
  QPointer<DialogOverlay> overlay = insertOverlay(host, t, clickMaskDismiss);

  // Rebuilding replaces the whole view, as the frame's state (the Tab mark) is the view's.
  auto rebuild = std::make_shared<std::function<void()>>();
  auto complete = [completer, overlay, rebuild, ctx = &ctx_](std::optional<T> result) mutable {
    // Whatever the waiters of the result do wrong stays with them: the dialog still closes.
    try {
      completer.complete(std::move(result));
    } catch (const std::exception& e) {
      logDialogCompleteError(*ctx, e.what());
    } catch (...) {
      logDialogCompleteError(*ctx, "unknown error");
    }
    *rebuild = nullptr;  // breaks the builder's reference cycle
    if (overlay) {
      overlay->hide();
      overlay->deleteLater();
    }
  };
  auto close = [this, t, complete](std::optional<T> result) mutable {
    dialogs_.erase(t);
    std::erase(order_, t);
    complete(std::move(result));
    removeInterceptor(t);
  };
  SetState setState = [rebuild](const std::function<void()>& change) {
    if (change) change();
    if (*rebuild) (*rebuild)();
  };
  *rebuild = [overlay, builder, setState, close, host] {
    if (!overlay) return;
    overlay->setView(builder(setState, close, host));
  };
  registerEntry(t, Entry{[complete]() mutable { complete(std::nullopt); }}, backDismiss);
  std::erase_if(shown_, [](const Shown& d) { return d.done(); });
  shown_.push_back({[completer] { return completer.isCompleted(); }, [complete]() mutable { complete(std::nullopt); }});
  if (clickMaskDismiss) overlay->onMaskTap = [close]() mutable { close(std::nullopt); };
  (*rebuild)();
  overlay->show();
  overlay->raise();
  overlay->focusView();
  return completer.future();
}

}  // namespace tarnwick::app
