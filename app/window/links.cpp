/*
 * Turns launch links and connect requests into sessions opened by the window manager.
 * handleUriLink answers at once whether it accepts a link and leaves the opening to a later turn
 * of the event loop, where openRequest first checks that the window still exists.
 * connectMainDesktop opens within the task its caller holds. Both choose one manager call by the
 * kind of session and log a failure, but only the link path also shows it to the user.
 */
#include "app/window/links.h"

#include <QPointer>
#include <QTimer>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/window/multi_window_manager.h"
#include "app/window/uri_link.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

std::string uriPrefix(WindowContext& instance) {
  if (CorvexaImpl* impl = instance.platformFFI().ffiBind()) {
    // An empty prefix is refused because handleUriLink tests how the first argument begins, and
    // each string begins with an empty one.
    if (auto prefix = impl->mainUriPrefixSync(); prefix && !prefix->empty()) return *prefix;
  }
  return "tarnwicktechnician://";  // the scheme of the service's launch links
}

using Opening = SessionOpening;

// The parameters are values so that they live in the coroutine across its waits. `instance` is a
// bare pointer and may be used only while `alive` has not expired.
QCoro::Task<void> openRequest(LifetimeToken alive, WindowContext* instance, ConnectionRequest request, bool tendline) {
  if (alive.expired()) co_return;
  CorvexaMultiWindowManager& manager = instance->windowManager();
  CorvexaMultiWindowManager::SessionOptions options;
  options.forceRelay = request.forceRelay;
  options.password = request.password;
  Opening opened;
  switch (request.type) {
    case UriLinkType::remoteDesktop:
      options.switchUuid = request.switchUuid;
      options.tendline = tendline;
      opened = co_await manager.newRemoteDesktop(request.peer, options);
      break;
    case UriLinkType::fileTransfer: opened = co_await manager.newFileTransfer(request.peer, options); break;
    case UriLinkType::viewCamera: opened = co_await manager.newViewCamera(request.peer, options); break;
    case UriLinkType::portForward:
    case UriLinkType::rdp:
      // RDP is a port forward with a flag, so both kinds share one call.
      options.isRDP = request.type == UriLinkType::rdp;
      opened = co_await manager.newPortForward(request.peer, options);
      break;
    case UriLinkType::terminal: opened = co_await manager.newTerminal(request.peer, options); break;
  }
  // Checked again because the window may have closed during the wait; the lines below use it.
  if (alive.expired() || opened) co_return;
  // The caller was told the request is under way; the failure is shown here instead.
  instance->log("Failed to open the session: " + opened.error());
  instance->showOpeningFailure(opened.error());
}

}  // namespace

bool handleUriLink(WindowContext& instance, const UriLinkRequest& request) {
  // No value means there was nothing usable, and the link is refused. An empty list is a valid
  // link without arguments, which only brings the window forward.
  std::optional<std::vector<std::string>> args;
  if (request.cmdArgs.empty()) {
    if (request.uriString) args = urlLinkToCmdArgs(*request.uriString);
  } else if (request.cmdArgs.front().rfind(uriPrefix(instance), 0) == 0) {
    args = urlLinkToCmdArgs(request.cmdArgs.front());
  } else {
    // Plain arguments, used as they are. When `cmdArgs` has entries, `uriString` is not looked at.
    args = request.cmdArgs;
  }
  if (!args) return false;
  if (args->empty()) {
    instance.windowManager().windowOnTop(std::nullopt);
    return true;
  }
  bool terminalAdmin = false;
  auto connection = readConnectionArguments(*args, &terminalAdmin);
  // Set as the flag is read, also when the request turns out incomplete.
  if (terminalAdmin) {
    if (CorvexaImpl* impl = instance.platformFFI().ffiBind()) impl->mainSetEnv("IS_TERMINAL_ADMIN", "Y");
  }
  if (!connection) return false;
  // Opened on a later turn, after the caller has its answer.
  QTimer::singleShot(0, [alive = instance.aliveToken(), instance = &instance, request = *connection, tendline = request.tendline] {
    // Started without waiting. The request was copied into the closure, since the caller's
    // reference may be gone by this turn.
    openRequest(alive, instance, request, tendline);
  });
  return true;
}

// Takes the window by reference, so it must outlive the task.
QCoro::Task<void> connectMainDesktop(WindowContext& instance, std::string id, ConnectOptions o) {
  CorvexaMultiWindowManager& manager = instance.windowManager();
  CorvexaMultiWindowManager::SessionOptions options;
  options.forceRelay = o.forceRelay;
  options.password = o.password;
  options.connToken = o.connToken;
  options.isSharedPassword = o.isSharedPassword;
  Opening opened;
  // The order of the tests is the precedence: with both the file-transfer and terminal flags set,
  // a file transfer opens.
  if (o.isFileTransfer) {
    opened = co_await manager.newFileTransfer(id, options);
  } else if (o.isViewCamera) {
    opened = co_await manager.newViewCamera(id, options);
  } else if (o.isTcpTunneling || o.isRDP) {
    options.isRDP = o.isRDP;
    opened = co_await manager.newPortForward(id, options);
  } else if (o.isTerminal) {
    opened = co_await manager.newTerminal(id, options);
  } else {
    // The token copied above goes to the other kinds of session only.
    options.connToken.reset();
    opened = co_await manager.newRemoteDesktop(id, options);
  }
  // The task completes normally even then, so the caller does not learn of the failure from it.
  if (!opened) instance.log("Failed to open the session: " + opened.error());
}

void closeConnection(WindowContext& instance, const std::optional<std::string>& id) { instance.closeConnection(id); }

QCoro::Task<void> start_service(WindowContext& instance, bool start) {
  if (ShellContext* shell = instance.shell()) {
    // The option is the opposite of the argument: `start` true writes "stop-service" as false.
    // Without a shell nothing is written.
    auto written = co_await shell->core().mainSetOption("stop-service", bool2option(*shell, "stop-service", !start));
    if (!written) instance.log("Failed to write stop-service: " + written.error());
  }
}

}  // namespace tarnwick::app
