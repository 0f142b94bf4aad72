/*
 * Keeps the peers' tabs in the window's tab controller and settles how tabs and the window close.
 * A start object or a "new_file_transfer" call is checked by fileTransferParamsOf and then goes
 * through addTab, so both ways in obey the same rules. Removals come back through the controller's
 * onRemoved, which closes the window once no tab is left. The close questions are coroutines that
 * suspend while a dialog is open, so they hold lifetime tokens and copies of what they need
 * afterwards. buildFileTransferWindow makes the state first, since the strip works on its
 * controller.
 */
#include "app/kinds/file_transfer_window.h"

#include <map>

#include <QTimer>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/native/soft_assert.h"
#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/pages/session/file_manager_page.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/drag_to_resize_area.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_calls.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/models/ffi.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

namespace {
using encodable_helpers::titleArguments;

// An optional member: absent or null is fine, another type refuses the payload.
template <class T>
bool optionalOf(const base::Json& params, const char* key, std::optional<T>& out) {
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return true;
  // Only text and flags are told apart: a T other than std::string is tested as a boolean, so a
  // new kind of member needs its own branch.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    if (!it->is_boolean()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

std::optional<FileManagerPageParams> fileTransferParamsOf(const base::Json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto id = params.find("id");
  // An empty id is refused too, because the id becomes the tab's key and label.
  if (id == params.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  FileManagerPageParams out;
  out.id = id->get<std::string>();
  // One wrong type refuses the whole payload: {"id":"7","forceRelay":"yes"} gives nothing, while
  // {"id":"7","forceRelay":null} passes with forceRelay left as it was.
  if (!optionalOf(params, "password", out.password) || !optionalOf(params, "isSharedPassword", out.isSharedPassword) ||
      !optionalOf(params, "forceRelay", out.forceRelay) || !optionalOf(params, "connToken", out.connToken))
    return std::nullopt;
  if (const auto files = params.find("initialDroppedFiles"); files != params.end() && !files->is_null()) {
    if (!files->is_array()) return std::nullopt;
    // An empty array still sets the member to an empty list, which differs from an absent or null
    // key.
    std::vector<std::string> paths;
    for (const auto& f : *files) {
      if (!f.is_string()) return std::nullopt;
      paths.push_back(f.get<std::string>());
    }
    out.initialDroppedFiles = std::move(paths);
  }
  return out;
}

FileManagerTabPageState::FileManagerTabPageState(WindowContext& window, base::Json params, QWidget* root)
    : QObject(root), window_(window), params_(std::move(params)),
      controller_(window.makeTabController(DesktopTabType::fileTransfer)) {
  // Both handlers are in place before the first addTab, so they cover the start tab as well.
  controller_.onSelected = [this](const std::string& key) {
    // A peer string may carry a server key after "?": the title names the peer only.
    window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, models::peerIdForDisplay(key))));
  };
  controller_.onRemoved = [this](int, const std::string&) { onRemoveId(); };
  if (auto first = fileTransferParamsOf(params_)) addTab(*first);

  window_.setWindowCalls(windowCalls());
  auto restore = [](WindowContext* w, std::optional<int> id) -> QCoro::Task<void> {
    co_await w->positions().restoreWindowPosition(WindowType::fileTransfer, id);
  };
  // Restoring waits for the event loop, and with this as context the timer is dropped if the
  // object goes first. restore takes the pointer and the id as parameters, so the coroutine does
  // not depend on a lambda's captures.
  QTimer::singleShot(0, this, [this, restore] { restore(&window_, windowId()); });
}

FileManagerTabPageState::~FileManagerTabPageState() = default;

std::optional<int> FileManagerTabPageState::windowId() const {
  if (const auto it = params_.find("windowId"); it != params_.end() && it->is_number_integer()) return it->get<int>();
  return std::nullopt;
}

FileManagerPage* FileManagerTabPageState::page(const std::string& peerId) const {
  return dynamic_cast<FileManagerPage*>(controller_.pageOf(peerId));
}

std::string FileManagerTabPageState::localOption(const std::string& key) const {
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  return core ? core->mainGetLocalOption(key).value_or("") : std::string();
}

void FileManagerTabPageState::addTab(const FileManagerPageParams& params) {
  TabInfo tab;
  tab.key = params.id;
  tab.label = params.id;
  tab.selectedIcon = fileGlyphIcon(FileGlyph::fileCopy, QColor(0x0071FF), 18);
  tab.unselectedIcon = fileGlyphIcon(FileGlyph::fileCopyOutline, QColor(0x0071FF), 18);
  tab.closable = true;
  const std::string key = params.id;
  tab.onTabCloseButton = [this, key] { closeTab(key); };
  // An open peer keeps its tab and session: the controller drops the new page.
  if (!controller_.find(key)) tab.page = new FileManagerPage(window_, &controller_, params);
  controller_.add(std::move(tab));
}

WindowContext::WindowCalls FileManagerTabPageState::windowCalls() {
  // Each call is written out, then run; an error text refuses it.
  using Run = std::function<std::optional<std::string>(const std::string& argument)>;
  // Wraps a handler into a window call that logs, runs it on the argument's text, and answers the
  // caller once, with either error or success. For a "new_file_transfer" payload {"id":""},
  // fileTransferParamsOf returns nothing, the handler returns its text, and the caller gets
  // BAD_ARGS. An empty run counts as accepted.
  auto entry = [this](std::string method, Run run) -> WindowContext::WindowCall {
    return [this, method, run](const engine::EncodableValue& value, int fromWindowId, std::unique_ptr<engine::MethodResult> result) {
      const std::string self = windowId() ? std::to_string(*windowId()) : std::string("null");
      window_.log("[FileTransfer] call " + method + " from window " + std::to_string(fromWindowId) + " to " + self);
      const auto refused = run ? run(app::textOf(value)) : std::nullopt;
      if (refused) result->error("BAD_ARGS", *refused);
      else result->success();
    };
  };
  WindowContext::WindowCalls calls;
  calls.byMethod["new_file_transfer"] = entry("new_file_transfer", [this](const std::string& argument) -> std::optional<std::string> {
    auto decoded = base::parseStrict(argument);
    std::optional<FileManagerPageParams> params;
    if (decoded) params = fileTransferParamsOf(*decoded);
    if (!params) return std::string("the start arguments name no peer");
    runDetached(window_.windowManager().windowOnTop(windowId()));
    addTab(*params);
    return std::nullopt;
  });
  // Clears directly, without the note or confirmation questions of a user's close.
  calls.byMethod["onDestroy"] = entry("onDestroy", [this](const std::string&) -> std::optional<std::string> {
    controller_.clear();
    return std::nullopt;
  });
  calls.byMethod["rebuild"] = entry("rebuild", [this](const std::string&) -> std::optional<std::string> {
    if (ShellContext* shell = window_.shell()) reloadCurrentWindow(*shell);
    return std::nullopt;
  });
  // A method without an entry above is logged and answered with success. entry is captured by copy
  // because the calls outlive this function.
  calls.otherwise = [entry](const std::string& method, const engine::EncodableValue& value, int fromWindowId,
                            std::unique_ptr<engine::MethodResult> result) {
    entry(method, {})(value, fromWindowId, std::move(result));
  };
  return calls;
}

// True means the user cancelled, so the caller must leave the tab alone. key is taken by value
// since the coroutine can outlast the caller's string.
QCoro::Task<bool> FileManagerTabPageState::auditNoteCancelled(std::string key) {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, co_return false);
  // The tab's session stays alive while its question is open, even when the tab goes meanwhile.
  std::shared_ptr<models::FFI> session;
  if (FileManagerPage* p = page(key)) session = p->ffi();
  std::function<app::ShellSession*(const std::string&)> ffiOfTab = [session](const std::string&) -> app::ShellSession* { return session.get(); };
  auto asked = desktopTryShowTabAuditDialogCloseCancelled(*shell, std::move(key), std::move(ffiOfTab));
  co_return co_await asked;
}

QCoro::Task<void> FileManagerTabPageState::closeTab(std::string key) {
  // controller_ is used after the wait, so the wait is tied to the lifetime token; the object may
  // go while the question is open.
  const bool cancelled = co_await guarded(lifetime_.token(), auditNoteCancelled(key));
  if (cancelled) co_return;
  controller_.closeBy(key);
}

QCoro::Task<bool> FileManagerTabPageState::handleWindowCloseButton() {
  const LifetimeToken alive = lifetime_.token();
  // The count is taken before any question and steers the rest. With 0 tabs the window closes at
  // once; with 1 the note question comes first; with 3 only the confirmation can be asked, and no
  // note question is put per tab.
  const int n = controller_.length();
  if (n == 1) {
    const bool cancelled = co_await guarded(alive, auditNoteCancelled(controller_.state().tabs.front().key));
    if (cancelled) co_return false;
  }
  if (n <= 1) {
    controller_.clear();
    co_return true;
  }
  bool answer = true;
  if (option2bool("enable-confirm-closing-tabs", localOption("enable-confirm-closing-tabs"))) {
    auto value = co_await guarded(alive, closeConfirmDialog(window_));
    // A dialog that ends without an answer counts as no: the tabs stay and the window remains
    // open.
    answer = value.value_or(false);
  }
  if (answer) controller_.clear();
  co_return answer;
}

void FileManagerTabPageState::onRemoveId() {
  if (controller_.length() == 0) window_.callOwnWindow("close");
}

void buildFileTransferWindow(WindowPages& window, const EntryDecision& decision) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  QVBoxLayout* layout = rootLayout(instance);
  if (!layout) return;
  auto* state = window.adopt(new FileManagerTabPageState(instance, decision.start, root));
  DesktopTab::Options options;
  // The value is read as alpha, red, green, blue: 0xFF0071FF is opaque with 0, 113 and 255, the
  // same blue as the tab icons.
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return tablabelGetter(instance, key); };
  options.tabAction = makeAddButton(instance);
  LifetimeToken alive = instance.aliveToken();
  options.onWindowCloseButton = [state, alive](std::function<void(bool)> answer) {
    auto run = [](FileManagerTabPageState* s, std::function<void(bool)> a) -> QCoro::Task<void> {
      const bool closing = co_await s->handleWindowCloseButton();
      a(closing);
    };
    // Past the window's life state may dangle, so nothing runs and answer is not called. run
    // captures nothing: the pointer and the callback live as parameters in the coroutine's frame
    // until the reply.
    if (!alive.expired()) run(state, std::move(answer));
  };
  ShellContext* shell = instance.shell();
  if (shell) shell->setNavigatorRoot(root);
  auto* strip = new DesktopTab(instance, state->tabController(), std::move(options), root);
  QWidget* content = strip;
  if (shell) {
    strip->setObjectName("fileTransferStrip");
    strip->setAttribute(Qt::WA_StyledBackground);
    // Made again by the window's rebuild, so the strip follows a switch of theme.
    setThemedStyleSheet(*shell, strip, [](const ThemeData& theme) {
      // name() writes #rrggbb, so the alpha byte of the theme's colours is dropped.
      return "#fileTransferStrip { background: " + QColor::fromRgba(theme.cardColor).name() + "; border: 1px solid " +
             QColor::fromRgba(theme.color.windowBorder).name() + "; }";
    });
    content = workaroundWindowBorder(*shell, strip, false);
  }
  if (shell) {
    const int edge = static_cast<int>(instance.stateGlobal().resizeEdgeSize.get());
    content = new DragToResizeArea(instance, content, edge, root);
  }
  layout->addWidget(window.adopt(content));
}

}  // namespace tarnwick::app
