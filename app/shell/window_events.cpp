#include "app/shell/window_events.h"

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/refresh_wrapper.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {

void registerShellEventHandlers(PlatformFFI& ffi, ShellContext& ctx) {
  ffi.registerEventHandler("theme", "theme", [&ctx](const CoreEvent& event) -> QCoro::Task<void> {
    const auto mode = themeModeOfEvent(event.dump());
    if (!mode) co_return;  // an event without "dark" changes nothing
    co_await ctx.theme().changeDarkMode(*mode);
    reloadAllWindows(ctx);
  });
  ffi.registerEventHandler("language", "language", [&ctx](const CoreEvent&) -> QCoro::Task<void> {
    // Texts are translated as views are built, so a rebuild shows the new language.
    reloadAllWindows(ctx);
    co_return;
  });
}

}  // namespace tarnwick::app
