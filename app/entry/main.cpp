#include "app/entry/main.h"

#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QWidget>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include <QLocale>
#include <QVBoxLayout>

#include "app/entry/app_root.h"
#include "app/shell/async_errors.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/pages/install/install_core.h"
#include "app/pages/technician/tarnwick_main_window_calls.h"
#include "app/pages/technician/tarnwick_ui_diagnostics.h"
#include "app/window/links.h"
#include "app/window/main_window_handler.h"
#include "app/window/multi_window_manager.h"
#include "app/kinds/connection_manager_window.h"
#include "app/kinds/file_transfer_window.h"
#include "app/kinds/install_window.h"
#include "app/kinds/main_window.h"
#include "app/kinds/manage_users_window.h"
#include "app/kinds/port_forward_window.h"
#include "app/kinds/remote_desktop_window.h"
#include "app/kinds/root_layout.h"
#include "app/kinds/terminal_window.h"
#include "app/kinds/view_camera_window.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/shell/window_events.h"
#include "app/entry/entry_dispatch.h"
#include "app/models/account_models.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "app/native/corvexa_impl.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/window/window_context.h"
#include "app/entry/ui_map.h"
#include "app/entry/window_root.h"
#include "engine/plugins/link.h"

namespace tarnwick::app {
namespace {

// Writes one debug line when the window's first frame has been drawn.
class FirstFrameWatcher final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      std::fprintf(stderr, "[ui] first frame drawn\n");
      std::fflush(stderr);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool reported_ = false;
};

// Arguments as the debug output may show them: passwords and keys, whether given
// as "--password <value>" or as link query values, never appear.
std::string describeArguments(const std::vector<std::string>& arguments) {
  std::string out;
  bool hideNext = false;
  for (const auto& argument : arguments) {
    std::string shown = hideNext ? std::string("***") : argument;
    hideNext = argument == "--password" || argument == "--key";
    for (const char* name : {"password=", "key="}) {
      for (size_t at = shown.find(name); at != std::string::npos; at = shown.find(name, at + 1)) {
        if (at > 0 && shown[at - 1] != '?' && shown[at - 1] != '&') continue;
        const size_t value = at + std::string_view(name).size();
        const size_t end = shown.find('&', value);
        shown.replace(value, end == std::string::npos ? std::string::npos : end - value, "***");
      }
    }
    out += (out.empty() ? "" : " ") + shown;
  }
  return out;
}

// Links may carry a password or a key: the debug output names only that one was given.
std::vector<std::string> withoutLinks(std::vector<std::string> arguments) {
  for (auto& argument : arguments)
    if (argument.find("://") != std::string::npos) argument = "<link>";
  return arguments;
}

// A request the viewer does not understand still answers the user who made it: the
// viewer comes forward.
void showViewerForUnknownRequest(WindowContext& instance) {
  instance.log("[link] not understood; bringing the viewer forward");
  runDetached(instance.windowManager().windowOnTop(std::nullopt));
}

void listenForLinks(WindowContext& instance, bool handleByUi) {
  instance.links().setMethodCallHandler([&instance, handleByUi](const engine::MethodCall& call,
                                                                std::unique_ptr<engine::MethodResult> result) {
    if (call.method == engine::plugins::kLinkMethod) {
      // The link itself is never written out: it may carry a password or a key.
      const std::string* link = call.arguments.getIf<std::string>();
      if (!link && !call.arguments.isNull()) {
        instance.log("link plugin error: the link is not a text");
      } else if (!link || link->empty()) {
        instance.log("link listen error: uri is empty.");
      } else if (handleByUi) {
        if (!handleUriLink(instance, UriLinkRequest{{}, *link, false})) showViewerForUnknownRequest(instance);
      } else if (CorvexaImpl* impl = instance.platformFFI().ffiBind()) {
        impl->sendUrlScheme(*link);
      }
      result->success();
      return;
    }
    if (call.method != engine::plugins::kLinkReceivedMethod) {
      result->notImplemented();
      return;
    }
    std::vector<std::string> forwarded;
    const auto* list = call.arguments.getIf<engine::EncodableList>();
    if (!list) {
      instance.log("link plugin error: the forwarded command line is not a list");
      result->success();
      return;
    }
    for (const auto& item : *list) {
      if (const auto* text = item.getIf<std::string>()) forwarded.push_back(*text);
    }
    std::fprintf(stderr, "[link] received: %s\n", describeArguments(forwarded).c_str());
    std::fflush(stderr);
    // A command line that carries a link arrives as that link too; any other one is read as
    // connection arguments, as the first start reads its own.
    if (handleByUi && !forwarded.empty() && !engine::plugins::linkOfArguments(forwarded)) {
      if (!handleUriLink(instance, UriLinkRequest{forwarded, std::nullopt, false})) {
        instance.log("[link] the forwarded command line asks for no session");
        showViewerForUnknownRequest(instance);
      }
    }
    result->success();
  });
}

// The folder this module was loaded from; its pictures lie in assets/ there.
std::string moduleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&TarnwickUiMain), &info) == 0 || !info.dli_fname) return ".";
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

void paintRoot(WindowRoot& window) {
  if (QWidget* root = window.host().rootWidget()) {
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::white);
    root->setPalette(palette);
    auto watcher = std::make_unique<FirstFrameWatcher>();
    root->installEventFilter(watcher.get());
    window.setFirstFrameWatcher(std::move(watcher));
  }
}

// The main window's options, applied before its position is restored: its size in the
// product apps (the restore then places it), always on top as the built-in option says,
// and no native title bar.
QCoro::Task<void> applyMainWindowOptions(WindowContext& instance) {
  LifetimeToken alive = instance.aliveToken();
  ShellContext* shell = instance.shell();
  if (!shell) co_return;
  const std::string name = shell->appName();
  const bool onTop = shell->core().mainGetBuildinOption("main-window-always-on-top").value_or("") == "Y";
  if (name == "TarnwickViewer" || name == "TarnwickTechnician") {
    const engine::MethodReply reply = co_await ChannelCall(instance.windowManagement(), "getFrame", engine::EncodableValue());
    if (alive.expired()) co_return;
    engine::EncodableMap frame;
    if (const auto* map = reply.result.getIf<engine::EncodableMap>()) frame = *map;
    frame[engine::EncodableValue("width")] = engine::EncodableValue(int64_t(1360));
    frame[engine::EncodableValue("height")] = engine::EncodableValue(int64_t(900));
    if (!frame.count(engine::EncodableValue("left"))) frame[engine::EncodableValue("left")] = engine::EncodableValue(int64_t(0));
    if (!frame.count(engine::EncodableValue("top"))) frame[engine::EncodableValue("top")] = engine::EncodableValue(int64_t(0));
    (void)co_await ChannelCall(instance.windowManagement(), "setFrame", engine::EncodableValue(std::move(frame)));
    if (alive.expired()) co_return;
  }
  engine::EncodableMap top{{engine::EncodableValue("alwaysOnTop"), engine::EncodableValue(onTop)}};
  (void)co_await ChannelCall(instance.windowManagement(), "setAlwaysOnTop", engine::EncodableValue(std::move(top)));
  if (alive.expired()) co_return;
  instance.callOwnWindow("setTitleBarVisible", {{engine::EncodableValue("visible"), engine::EncodableValue(false)}});
}

// The core's connection check, awaited before the local service starts (not awaited).
QCoro::Task<void> startLocalService(WindowContext& instance) {
  LifetimeToken alive = instance.aliveToken();
  CorvexaImpl* core = instance.platformFFI().ffiBind();
  if (!core) co_return;
  (void)co_await core->mainCheckConnectStatus();
  if (alive.expired()) co_return;
  ShellContext* shell = instance.shell();
  if (!shell) co_return;
  if (auto* global = dynamic_cast<models::FFI*>(&shell->globalFFI())) {
    runDetached(global->serverModel().startService());
  }
}

// The main window once bound: the local service, the cached books and groups, its page, its
// calls and links, its options and place, then shown unless a link or the arguments opened a
// session (the session window is what shows then).
QCoro::Task<void> startMainWindow(WindowRoot& window, std::weak_ptr<WindowRoot> weak, const EntryDecision& decision) {
  WindowContext& ui = window.instance();
  checkUpdate(ui);
  co_await startLocalService(ui);
  if (weak.expired()) co_return;
  // The cached books and groups, then (not awaited) the refresh of the signed-in user. (The
  // core's new password hashes reach the personal book through the event table.)
  if (AccountModels* account = ui.account()) {
    co_await account->startInMainWindow();
    if (weak.expired()) co_return;
  }
  buildMainWindow(window);
  listenAsMainWindow(ui, tarnwickMainWindowCalls(ui));
  listenForLinks(ui, true);
  co_await applyMainWindowOptions(ui);
  if (weak.expired()) co_return;
  co_await ui.positions().restoreWindowPosition(WindowType::main);
  if (weak.expired()) co_return;
  bool handled = false;
  const engine::MethodReply initial = co_await ChannelCall(ui.links(), "getInitialLink", engine::EncodableValue());
  if (weak.expired()) co_return;
  if (const std::string* link = initial.result.getIf<std::string>(); link && !link->empty())
    handled = handleUriLink(ui, UriLinkRequest{{}, *link, false});
  ui.log(std::string("handled by link plugin: ") + (handled ? "true" : "false"));
  if (!handled) handled = handleUriLink(ui, UriLinkRequest{decision.bootArgs, std::nullopt, false});
  if (handled) {
    ui.callOwnWindow("hide");
  } else {
    ui.callOwnWindow("show");
    ui.callOwnWindow("focus");
    ui.windowManager().registerActiveWindow(0);
  }
  ui.callOwnWindow("setOpacity", {{engine::EncodableValue("opacity"), engine::EncodableValue(1.0)}});
  ui.callOwnWindow("setTitle", {{engine::EncodableValue("title"), engine::EncodableValue(getWindowName(ui))}});
  // An incoming-only build keeps its window's size.
  CorvexaImpl* core = ui.platformFFI().ffiBind();
  const bool incomingOnly = core && core->isIncomingOnly().value_or(false);
  ui.callOwnWindow("setResizable", {{engine::EncodableValue("resizable"), engine::EncodableValue(!incomingOnly)}});
}

void startInstallWindow(WindowRoot& window) {
  WindowContext& ui = window.instance();
  CorvexaImpl* impl = ui.platformFFI().ffiBind();
  if (!impl || !ui.shell()) {
    showCoreMissing(window);
    ui.callOwnWindow("show");
    ui.callOwnWindow("focus");
    return;
  }
  buildInstallWindow(window, window.setInstallCore(makeCorvexaInstallCore(*impl)));
  ui.callOwnWindow("setTitle", {{engine::EncodableValue("title"), engine::EncodableValue(getWindowName(ui))}});
}

// The session windows, by kind: each builds its pages into the window, which then shows.
struct SessionWindowKind {
  WindowType type;
  void (*build)(WindowPages& window, const EntryDecision& decision);
};
constexpr SessionWindowKind kSessionWindowKinds[] = {
    {WindowType::remoteDesktop, buildRemoteDesktopWindow},
    {WindowType::fileTransfer, buildFileTransferWindow},
    {WindowType::viewCamera, buildViewCameraWindow},
    {WindowType::portForward, buildPortForwardWindow},
    {WindowType::terminal, buildTerminalWindow},
};

// Binds the window to the core, then builds it as its kind says. The runner leaves the
// window hidden until it is built.
QCoro::Task<void> startWindow(std::weak_ptr<WindowRoot> weak, EntryDecision decision) {
  std::shared_ptr<WindowRoot> window = weak.lock();
  if (!window) co_return;
  PlatformFFI::InitOptions options(decision.appType, decision.windowId, decision.kind == EntryKind::connectionManager);
  auto binding = window->instance().bind(std::move(options));
  window.reset();
  auto bound = co_await std::move(binding);
  window = weak.lock();
  if (!window) co_return;
  WindowContext& ui = window->instance();
  if (!bound) ui.log("[ui] the core could not be bound: " + bound.error());
  if (ShellContext* shell = ui.shell()) {
    shell->desktopType = decision.processKind;
    shell->windowId = decision.windowId;
    // The main window changes theme and language itself; every other window follows the core.
    if (decision.processKind != DesktopType::main) registerShellEventHandlers(ui.platformFFI(), *shell);
    // Every window of the technician app records its UI failures and inventory timings.
    if (shell->appName() == "TarnwickTechnician") installTarnwickUiDiagnostics(ui);
  }
  paintRoot(*window);
  // The window's widgets format numbers and dates in the supported locale nearest the system's.
  if (QWidget* root = ui.host().rootWidget(); root && ui.shell())
    root->setLocale(QLocale(QString::fromStdString(resolveSupportedLocale(ui.shell()->localeName()))));
  window->setAppRoot(std::make_unique<AppRoot>(ui, decision.processKind == DesktopType::main));
  if (const std::string folder = uiMapFolderForTesting(); !folder.empty()) window->setUiMap(startUiMapForTesting(ui, folder));
  // Every close request, the strip's own button included, arrives as the close event.
  ui.callOwnWindow("setPreventClose", {{engine::EncodableValue("preventClose"), engine::EncodableValue(true)}});
  switch (decision.kind) {
    case EntryKind::multiWindow:
      for (const SessionWindowKind& kind : kSessionWindowKinds)
        if (kind.type == decision.windowType) kind.build(*window, decision);
      ui.callOwnWindow("show");
      ui.callOwnWindow("focus");
      co_return;
    case EntryKind::install:
      startInstallWindow(*window);
      co_return;
    case EntryKind::connectionManager:
      buildConnectionManagerWindow(*window);
      co_return;
    case EntryKind::main: {
      WindowRoot& root = *window;
      window.reset();  // the start holds no strong reference while it waits
      co_await startMainWindow(root, weak, decision);
      co_return;
    }
    case EntryKind::manageUsers:
    case EntryKind::nothing:
      ui.callOwnWindow("show");
      ui.callOwnWindow("focus");
      co_return;
  }
}

}  // namespace

const std::vector<std::string>& supportedLocales() {
  static const std::vector<std::string> locales = {
      "en-US", "zh-CN", "zh-TW", "zh-SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
      "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
      "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};
  return locales;
}

std::string resolveSupportedLocale(const std::string& systemLocale) {
  std::string name = systemLocale.substr(0, systemLocale.find_first_of(".@"));
  std::replace(name.begin(), name.end(), '_', '-');
  const std::string language = name.substr(0, name.find('-'));
  for (const auto& locale : supportedLocales())
    if (locale == name) return locale;
  for (const auto& locale : supportedLocales())
    if (locale.substr(0, locale.find('-')) == language) return locale;
  return supportedLocales().front();
}

int uiMain(engine::UiHost& host, const std::vector<std::string>& arguments) {
  // A sub-window's start object may hold a password: only its kind and id are shown.
  const bool subWindow = !arguments.empty() && arguments[0] == "multi_window";
  const std::vector<std::string> shown =
      subWindow ? std::vector<std::string>(arguments.begin(), arguments.begin() + std::min<size_t>(2, arguments.size()))
                : arguments;
  std::fprintf(stderr, "[ui] entry: %s\n", describeArguments(withoutLinks(shown)).c_str());
  std::fprintf(stderr, "Tarnwick window starting\n");
  std::fflush(stderr);
  const EntryDecision decision = dispatchEntry(arguments);
  if (decision.kind == EntryKind::connectionManager) {
    std::fprintf(stderr, "--cm started\n");
    std::fflush(stderr);
  }
  // The window's one owner: the engine's shutdown destroys it, pages first, before the view goes.
  auto window = std::make_shared<WindowRoot>(host);
  WindowContext& instance = window->instance();
  instance.windowId = decision.windowId;
  instance.stateGlobal().windowId = decision.windowId.value_or(-1);
  if (decision.kind == EntryKind::multiWindow) instance.windowKind = decision.windowType;
  instance.assetsRoot = moduleFolder();
  setModuleAssetsRoot(instance.assetsRoot);
  host.addShutdownHook([window]() mutable { window.reset(); });
  if (decision.kind == EntryKind::nothing) {
    instance.log("[ui] no view for this window: " + decision.problem);
    return 0;
  }
  // The Manage Users window never binds the core: its requests go to the main window.
  if (decision.kind == EntryKind::manageUsers && decision.windowId) {
    buildManageUsersWindow(*window, *decision.windowId, decision.dark);
    return 0;
  }
  // Links that reach the connection manager or the install page go to the core.
  if (decision.kind == EntryKind::connectionManager || decision.kind == EntryKind::install)
    listenForLinks(instance, false);
  runDetached(startWindow(window, decision));
  return 0;
}

}  // namespace tarnwick::app

extern "C" int TarnwickUiMain(tarnwick::engine::UiHost* host, int argc, const char* const* argv) {
  if (!host) return 1;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return tarnwick::app::uiMain(*host, arguments);
}
