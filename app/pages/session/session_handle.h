#pragma once
// A page's hold on one remote session of its window: the peer's shared states, the session's
// aggregate and the aggregate's entry in the window's registry. The handle makes them in that
// order and, when it goes, closes the aggregate and removes them in reverse.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/native/lifetime.h"
#include <QCoro/QCoroTask>

namespace tarnwick::app {

class ShellContext;
class WindowContext;
namespace models {
class FFI;
}

// The kind of page that holds a session. It names the aggregate's entry in the window's
// registry (the peer id for a remote or camera session, "ft_", "pf_" or "terminal_" and the
// peer id for the others) and says whether the peer's shared states, read by the window's tab
// strip and toolbar, come with it (only for a remote or camera session).
enum class SessionRole { remote, fileTransfer, portForward, terminal };

class SessionHandle {
 public:
  // Registers the peer's shared states at once (for a remote session): the window's tab strip
  // and toolbar read them before the session opens. `shell` is the window's (null without
  // one) and `windowAlive` expires with the window.
  SessionHandle(WindowContext& window, ShellContext* shell, LifetimeToken windowAlive, std::string peerId,
                SessionRole role = SessionRole::remote);
  // Closes an open aggregate (ending the core's session unless `keepCoreSession`), removes its
  // registry entry while it is still this handle's and dismisses its dialogs, then removes the
  // shared states. The close runs on by itself: the aggregate keeps itself until the core has
  // answered, and its dialogs raised meanwhile are dismissed once it is done. Nothing of a
  // window that went first is touched.
  ~SessionHandle();
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  // Makes the aggregate (of the core's session `sessionId`, or of a new one) and registers it
  // as the window's session of the peer, where a tab's close finds it. Opened at most once.
  const std::shared_ptr<models::FFI>& open(std::optional<std::string> sessionId = std::nullopt);
  bool isOpen() const { return ffi_ != nullptr; }
  // The aggregate, or null before `open`.
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }
  const std::string& peerId() const { return peerId_; }
  // True once the window it was made in has gone.
  bool windowGone() const { return windowAlive_.expired(); }
  // With true the close leaves the core's session running (its tab moved to another window).
  void keepCoreSession(bool keep) { keepCoreSession_ = keep; }
  // Work the close waits for before it closes the aggregate (the file model saving the panes'
  // folders). It runs only while the window lives.
  void closeAfter(std::function<QCoro::Task<void>(models::FFI&)> step) { beforeClose_ = std::move(step); }
  // Removes the shared states of a session that will never open here, before the handle goes.
  void releaseUnopened();

 private:
  std::string registryTag() const;
  void registerAggregate();
  void unregisterAggregate();

  WindowContext& window_;
  ShellContext* shell_;
  std::string peerId_;
  SessionRole role_;
  LifetimeToken windowAlive_;
  std::shared_ptr<models::FFI> ffi_;
  std::function<QCoro::Task<void>(models::FFI&)> beforeClose_;
  bool keepCoreSession_ = false;
  bool released_ = false;
};

}  // namespace tarnwick::app
