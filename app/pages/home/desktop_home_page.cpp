/*
 * Picks one of three home pages by the app name, places it in the tab and keeps the shared
 * HomeState fresh. A zero-delay timer and a one-second timer both end in refresh(), which starts a
 * detached coroutine with its own share of the state and a lifetime token, so it does not depend
 * on the page outliving it. The block flag in the same state links the wrapper around the classic
 * page with the handler that runs when the application becomes active.
 */
#include "app/pages/home/desktop_home_page.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/remote_block.h"
#include "app/pages/home/classic_home_page.h"
#include "app/pages/settings/settings_env.h"
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tarnwick_technician_page.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "app/native/corvexa_impl.h"
#include "app/native/soft_assert.h"
#include "app/window/window_context.h"
#include "app/pages/home/home_helpers.h"

namespace tarnwick::app {
namespace {
using home_helpers::globalAggregate;

// One refresh: this computer's ID, then the core's start-up error, then the stopped service.
// Each answer is applied only while the page still exists.
QCoro::Task<void> refreshOnce(WindowContext& instance, LifetimeToken alive, std::shared_ptr<HomeState> state) {
  // With no aggregate the pass ends here and the stopped flag is not read either; a missing core
  // skips just the error query.
  models::FFI* ffi = globalAggregate(instance);
  if (!ffi) co_return;
  co_await guarded(alive, ffi->serverModel().fetchID());
  if (CorvexaImpl* core = ffi->core()) {
    const auto error = co_await guarded(alive, core->mainGetError());
    // The test is whether an answer came, not whether it has text: an empty one is stored too and
    // clears an earlier error.
    if (error) state->systemError.set(*error);
  }
  ShellContext* shell = instance.shell();
  TARNWICK_ASSERT(shell, co_return);
  const auto stopped = co_await guarded(alive, mainGetBoolOption(*shell, "stop-service"));
  if (stopped && state->stopService) state->stopService->stopped.set(*stopped);
}

}  // namespace

// The match is exact and case-sensitive; any other name, the empty one included, gives the classic
// page.
HomeVariant homeVariantFor(const std::string& appName) {
  if (appName == "TarnwickHost") return HomeVariant::host;
  if (appName == "TarnwickTechnician") return HomeVariant::technician;
  return HomeVariant::classic;
}

DesktopHomePage::DesktopHomePage(WindowContext& instance, QWidget* parent)
    : QWidget(parent),
      instance_(instance),
      variant_(homeVariantFor(instance.shell() ? instance.shell()->appName() : "")) {
  setObjectName("Home");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  ShellContext* shell = instance_.shell();
  // The status line of the connection page finds the flag in the registry, so it is there
  // before the page is built.
  if (shell) state_->stopService = serviceStoppedFlag(*shell);
  QWidget* page = nullptr;
  // Without a shell the variant is classic, but that page needs the shell for its block wrapper,
  // so none is built and the column stays empty.
  if (variant_ == HomeVariant::host)
    page = buildTarnwickHostPage(instance_);
  else if (variant_ == HomeVariant::technician)
    page = buildTarnwickTechnicianPage(instance_);
  else if (shell)
    page = buildRemoteBlock(*shell, state_->block, new ClassicHomePage(instance_, state_), true,
                            [shell] { return canBeBlocked(*shell); });
  if (page) column->addWidget(page);

  LifetimeToken alive = lifetime_.token();
  firstRun_ = instance_.timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
    if (!alive.expired()) refresh();
  });
  poll_ = instance_.timers().periodic(std::chrono::seconds(1), [this, alive] {
    if (!alive.expired()) refresh();
  });
  // Back in the foreground: a remote user may have taken the mouse meanwhile.
  if (shell) {
    // The handler holds the flag itself rather than going through the page, because the detached
    // check may still be running after the page is gone.
    std::shared_ptr<Reactive<bool>> block = state_->block;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [shell, block](Qt::ApplicationState s) {
      if (s != Qt::ApplicationActive) return;
      runDetached(shouldBeBlocked(*shell, block, [shell] { return canBeBlocked(*shell); }));
    });
  }
}

DesktopHomePage::~DesktopHomePage() {
  // The token expires first, so a timer callback that still gets through finds it expired and
  // leaves the page alone.
  lifetime_.expire();
  poll_.reset();
  firstRun_.reset();
}

// Nothing waits for the pass: if an answer takes longer than a second, the next pass starts beside
// it.
void DesktopHomePage::refresh() {
  runDetached(refreshOnce(instance_, lifetime_.token(), state_));
}

void DesktopHomePage::refreshForTesting() { refresh(); }

}  // namespace tarnwick::app
