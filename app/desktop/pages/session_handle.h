#pragma once
// A page's hold on one remote session of its window: the peer's shared states, the session's
// aggregate and the aggregate's entry in the window's registry. The handle makes them in that
// order and, when it goes, closes the aggregate and removes them in reverse.
#include <memory>
#include <optional>
#include <string>

#include "app/common/lifetime.h"

namespace tarnwick::app {

class ShellContext;
class UiInstance;
namespace models {
class FFI;
}

class SessionHandle {
 public:
  // Registers the peer's shared states at once: the window's tab strip and toolbar read them
  // before the session opens. `shell` is the window's (null without one) and `windowAlive`
  // expires with the window.
  SessionHandle(UiInstance& window, ShellContext* shell, LifetimeToken windowAlive, std::string peerId);
  // Closes an open aggregate (ending the core's session unless `keepCoreSession`), dismisses
  // its dialogs and removes its registry entry, then removes the shared states. Nothing of a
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
  // With true the close leaves the core's session running (its tab moved to another window).
  void keepCoreSession(bool keep) { keepCoreSession_ = keep; }
  // Removes the shared states of a session that will never open here, before the handle goes.
  void releaseUnopened();

 private:
  UiInstance& window_;
  ShellContext* shell_;
  std::string peerId_;
  LifetimeToken windowAlive_;
  std::shared_ptr<models::FFI> ffi_;
  bool keepCoreSession_ = false;
  bool released_ = false;
};

}  // namespace tarnwick::app
