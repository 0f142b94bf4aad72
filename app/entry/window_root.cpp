/*
 * Makes one window's context and gives it a private wiring object, which supplies what the context
 * hands out but cannot build. That object fills the shell's registry in two steps: first the core
 * calls and the global aggregate that needs them, then the settings and account models that need a
 * live core binding. It also owns the tab controller, the account models and the manage-users
 * window, and drops the first and last of these when the window closes. The destructor relies on
 * order: pages go first, then the services beside them, and the context in the base class last.
 */
#include "app/entry/window_root.h"

#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/entry/app_root.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/views/chat/chat_page.h"
#include "app/shell/widgets/widget_prompts.h"
#include "app/pages/install/install_core.h"
#include "app/pages/session/main_window_call.h"
#include "app/pages/settings/settings_env.h"
#include "app/pages/admin/tarnwick_manage_users_window.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/frame/file_transfer_request.h"
#include "app/entry/peer_connector.h"
#include "app/window/state_global.h"
#include "app/window/window_context.h"
#include "app/window/window_core.h"
#include "app/models/account_models.h"
#include "app/models/chat_model.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/ffi.h"
#include "app/models/peer_core.h"
#include "app/models/peer_tab_model.h"
#include "app/models/shortcut_model.h"

namespace tarnwick::app {

namespace {

// The parts of a window above its context, built here where every layer is in reach.
class Wiring final : public WindowWiring {
 public:
  void shellMade(WindowContext& instance, ShellContext& shell) override {
    registerWidgetPrompts(shell);
    // The window arrives as an argument, so the handler captures nothing and cannot hold on to a
    // window that has gone.
    registerFileTransferRequest(shell, [](ShellContext& ctx, WindowContext& window, std::string peerId) {
      return tarnwickRequestFileTransfer(ctx, std::move(peerId), mainWindowCallOf(window));
    });
    // The peer lists' and cards' core calls, before the global aggregate whose models read them.
    if (CorvexaImpl* impl = instance.platformFFI().ffiBind())
      shell.registry.put<PeerCore>("", makeCorvexaPeerCore(*impl), /*permanent=*/true);
    shell.registry.put<PeerConnector>("", makeWindowPeerConnector(instance), /*permanent=*/true);
    shell.registry.put<models::ChatWindowFactory>(
        "", std::make_shared<models::ChatWindowFactory>(models::ChatWindowFactory{buildDraggableChatWindow}), /*permanent=*/true);
    // The window's global aggregate: never started, registered for the window's life.
    shell.log("_globalFFI init");
    std::shared_ptr<models::FFI> global = models::FFI::create(instance);
    // The window's peer tabs are those of its global aggregate; the cards find them here.
    shell.registry.put<models::PeerTabModel>("", std::shared_ptr<models::PeerTabModel>(global, &global->peerTabModel()),
                                             /*permanent=*/true);
    // The move comes last because the tab model's pointer is made from `global`. That pointer
    // shares ownership of the whole aggregate, so the tab model stays valid for as long as either
    // entry is held.
    shell.registry.put<ShellSession>("", std::move(global), /*permanent=*/true);
    shell.log("_globalFFI init end");
  }

  void bound(WindowContext& instance, ShellContext& shell) override {
    // The binding is dereferenced here, so this step may run only once the window has one;
    // shellMade can do without.
    CorvexaImpl& impl = *instance.platformFFI().ffiBind();
    shell.registry.put<models::ShortcutSettings>(
        "", std::make_shared<models::ShortcutSettings>(models::makeCorvexaShortcutCore(impl)), /*permanent=*/true);
    account_ = AccountModels::overBinding(impl, shell, instance.platformFFI());
    // The counter belongs to the window's global state, so its shared pointer is built on an empty
    // owner: it points there but deletes nothing, and it must not be used after the window.
    registerSettingsEnv(shell, instance.platformFFI(), account_ ? &account_->user : nullptr,
                        std::shared_ptr<Reactive<int>>(std::shared_ptr<void>(), &instance.stateGlobal().videoConnCount));
    instance.refreshCurrentUser = [this] {
      runDetached(account_->user.refreshCurrentUser());
    };
  }

  void closing() override {
    if (tabController_) {
      // The pages are collected before the first one is deleted, because a page's destructor may
      // change the tab list. A page that goes along with an earlier one turns its QPointer null,
      // and deleting null does nothing.
      std::vector<QPointer<QWidget>> pages;
      for (const TabInfo& tab : tabController_->state().tabs)
        if (tab.page) pages.push_back(tab.page);
      for (QPointer<QWidget>& page : pages) delete page.data();
    }
    // The controller outlives the pages deleted above, so their destructors can still reach it.
    tabController_.reset();
    manageUsersWindow_.reset();
  }

  DesktopTabController* tabController() override { return tabController_.get(); }
  DesktopTabController& makeTabController(WindowContext& instance, DesktopTabType type) override {
    // A second call replaces the controller, and references to the earlier one end here.
    tabController_ = std::make_unique<DesktopTabController>(type, instance.timers());
    // Such builds also run the selection callback when the program selects a tab.
    if (WindowCore* core = instance.windowCore())
      tabController_->incomingOrOutgoingOnly = core->isIncomingOnly() || core->isOutgoingOnly();
    return *tabController_;
  }
  void releaseTabController() override { tabController_.reset(); }
  TarnwickManageUsersWindow& manageUsersWindow(WindowContext& instance) override {
    // Made at the first request and kept until the window closes; manageUsersWindowIfMade gives
    // null before that and makes nothing.
    if (!manageUsersWindow_) manageUsersWindow_ = std::make_unique<TarnwickManageUsersWindow>(instance);
    return *manageUsersWindow_;
  }
  TarnwickManageUsersWindow* manageUsersWindowIfMade() const override { return manageUsersWindow_.get(); }
  AccountModels* account() const override { return account_.get(); }
  QCoro::Task<void> closeManageUsersWindow() override {
    if (manageUsersWindow_) co_await manageUsersWindow_->close();
  }
  void closeConnection(WindowContext& instance, const std::optional<std::string>& id) override {
    if (!tabController_) return;
    // A terminal window with its own close handler is closed through that handler, and `id` is not
    // used.
    if (tabController_->type() == DesktopTabType::terminal && instance.terminalWindowClose) {
      instance.terminalWindowClose();
      return;
    }
    tabController_->closeBy(id);
  }

 private:
  std::unique_ptr<DesktopTabController> tabController_;
  std::unique_ptr<TarnwickManageUsersWindow> manageUsersWindow_;
  std::unique_ptr<AccountModels> account_;
};

}  // namespace

WindowRoot::WindowRoot(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment, DebugLog log)
    : WindowPages(std::make_unique<WindowContext>(host, std::move(environment), std::move(log))) {
  // The context lives in the base class, so it exists by the time the wiring is handed over.
  instance().wire(std::make_unique<Wiring>());
}

WindowRoot::~WindowRoot() {
  // The pages go while the services they may use, such as the install core, still exist. The
  // resets are written out because destruction by member order would drop the install core before
  // the app root.
  destroyPages();
  uiMap_.reset();
  appRoot_.reset();
  installCore_.reset();
  firstFrameWatcher_.reset();
}

engine::UiHost& WindowRoot::host() { return instance().host(); }

void WindowRoot::setFirstFrameWatcher(std::unique_ptr<QObject> watcher) { firstFrameWatcher_ = std::move(watcher); }
void WindowRoot::setAppRoot(std::unique_ptr<AppRoot> root) { appRoot_ = std::move(root); }
InstallCore& WindowRoot::setInstallCore(std::unique_ptr<InstallCore> core) {
  installCore_ = std::move(core);
  // The reference holds until another core is set or the window is destroyed.
  return *installCore_;
}
void WindowRoot::setUiMap(std::unique_ptr<UiTimer> map) { uiMap_ = std::move(map); }

}  // namespace tarnwick::app
