/*
 * Builds the table of calls that the main window answers for other windows. The handlers turn the
 * encoded argument into JSON, share ownership of the MethodResult with a coroutine and return
 * without waiting; the coroutine sends the reply once it has one. Manage Users calls go to that
 * window's own handler, while the four session requests use the console client that is active when
 * the call arrives.
 */
#include "app/pages/technician/tarnwick_main_window_calls.h"

#include "app/shell/shell_context.h"
#include "app/pages/admin/tarnwick_manage_users_window.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/window/window_calls.h"
#include "app/window/window_context.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {
namespace {

QCoro::Task<void> answerMainWindowCall(WindowContext* instance, LifetimeToken alive, std::string method, base::Json argument,
                         std::shared_ptr<engine::MethodResult> result) {
  // The shared pointer keeps this client alive over the awaits below, even if the window's active
  // console changes meanwhile.
  std::shared_ptr<TarnwickApi> api = instance->activeConsoleApi;
  std::optional<base::Json> reply;
  if (method == "tarnwick-recovery-inspect" || method == "tarnwick-recovery-status") {
    // True while the window lives and still has the client the request began with. The token is
    // tested first, because instance must not be touched once the window is gone.
    std::function<bool()> stillActive = [instance, alive, api] { return !alive.expired() && instance->activeConsoleApi == api; };
    reply = co_await tarnwickRecoveryAnswer(api, std::move(stillActive), method, std::move(argument));
  } else if (method == "tarnwick-drop-files") {
    reply = co_await tarnwickOpenFileDrop(api, TarnwickFileTransferOpenings::of(instance->windowManager()), std::move(argument));
  } else {
    reply = co_await tarnwickOpenFileTransfer(api, TarnwickFileTransferOpenings::of(instance->windowManager()), std::move(argument));
  }
  if (!reply) {
    result->error("FAILED", "the request could not be answered");
    co_return;
  }
  // This reply travels as JSON text, unlike the Manage Users reply, which is sent as an encodable
  // value.
  result->success(engine::EncodableValue(base::dumpCompact(*reply)));
}

QCoro::Task<void> answerManageUsers(WindowContext* instance, LifetimeToken alive, int caller, base::Json message,
                                    std::shared_ptr<engine::MethodResult> result) {
  base::Json reply = co_await instance->manageUsersWindow().handle(caller, std::move(message));
  if (alive.expired()) {
    result->error("FAILED", "the main window went away");
    co_return;
  }
  result->success(encodableFromJson(reply));
}

}  // namespace

WindowContext::WindowCalls tarnwickMainWindowCalls(WindowContext& instance) {
  // The handlers hold this bare pointer, so the returned table must not be called after the window
  // is gone.
  WindowContext* window = &instance;
  WindowContext::WindowCalls calls;
  // The Manage Users window's relay, in every app variant.
  calls.byMethod[kManageUsersMethod] = [window](const engine::EncodableValue& value, int fromWindowId,
                                                std::unique_ptr<engine::MethodResult> result) {
    answerManageUsers(window, window->aliveToken(), fromWindowId, jsonFromEncodable(value),
                      std::shared_ptr<engine::MethodResult>(std::move(result)));
  };
  for (const char* method : {"tarnwick-recovery-inspect", "tarnwick-recovery-status", "tarnwick-drop-files", "tarnwick-open-file-transfer"}) {
    const std::string name = method;
    calls.byMethod[name] = [window, name](const engine::EncodableValue& value, int, std::unique_ptr<engine::MethodResult> result) {
      // Only the technician app answers them; elsewhere they are calls of no meaning.
      ShellContext* shell = window->shell();
      if (!shell || shell->appName() != "TarnwickTechnician") {
        window->log("[Main] window event received");
        result->success();
        return;
      }
      // Recovery's argument is the peer string itself; the others are JSON objects.
      const std::string text = textOf(value);
      // Stays null when the text does not parse or exceeds 1 << 20 (1048576) bytes; the request is
      // then still passed on with a null argument.
      base::Json argument;
      if (name.starts_with("tarnwick-recovery-")) {
        argument = text;
      } else if (auto parsed = base::parseStrict(text, {.maxBytes = 1 << 20}); parsed) {
        argument = std::move(*parsed);
      }
      answerMainWindowCall(window, window->aliveToken(), name, std::move(argument), std::shared_ptr<engine::MethodResult>(std::move(result)));
    };
  }
  return calls;
}

}  // namespace tarnwick::app
