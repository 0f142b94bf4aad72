/*
 * Builds the page a host computer shows about itself and keeps it current by running the local
 * agent program on a timer. An agent run happens on a worker thread, its output is parsed as JSON
 * into the page's status, and rebuild() turns that status into texts and visible buttons. Set-up,
 * update checks and module management go through callbacks in the options, with defaults filled in
 * by the constructor. The coroutines take a lifetime token before they wait and test it
 * afterwards, because the page may be destroyed meanwhile. Two flags keep status refreshes from
 * overlapping each other or starting during set-up.
 */
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tarnwick_phone_setup.h"
#include "app/pages/technician/tarnwick_updates.h"

#include <filesystem>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/native/soft_assert.h"
#include "app/shell/images.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_modules.h"
#include "app/window/window_context.h"
#include "platform/process/child_process.h"

#ifndef TARNWICK_VIEWER_VERSION
#define TARNWICK_VIEWER_VERSION ""
#endif

namespace tarnwick::app {
namespace {


// Blocks until the agent ends or the limit is reached, so it belongs on a worker thread. Nothing
// is returned when the path is empty, is no regular file or cannot be run; a non-zero exit code is
// still returned, for the caller to judge.
std::optional<TarnwickAgentRun> runAgentNow(std::string path, std::chrono::milliseconds limit) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  platform::process::ProcessOptions options;
  options.timeout = limit;
  // Bounds the captured output to 1,048,576 bytes, as it is held in memory whole.
  options.maxOutputBytes = 1 << 20;
  auto result = platform::process::runProcess(path, {"host-status"}, options);
  if (!result) return std::nullopt;
  return TarnwickAgentRun{result->exitCode, result->standardOutput};
}

// Moves the blocking run to Qt's thread pool and resumes when it is done, which keeps the window
// responsive. The worker gets its own copy of the path and touches no page state, so the page may
// go away during the run.
QCoro::Task<std::optional<TarnwickAgentRun>> runAgent(std::string path, std::chrono::milliseconds limit) {
  QFuture<std::optional<TarnwickAgentRun>> run = QtConcurrent::run(&runAgentNow, std::move(path), limit);
  co_return co_await run;
}

// With points at 0 the label keeps its default font size.
QLabel* line(QWidget* parent, const char* key, int points = 0, bool bold = false) {
  auto* l = new QLabel(parent);
  l->setObjectName(key);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  QFont f = l->font();
  if (points) f.setPointSize(points);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

// Nothing means that the agent could not be read. An agent that answers without a moduleStatus
// object gives an empty module list instead, so the two cases stay distinct for the module window.
QCoro::Task<std::optional<base::Json>> loadModules(TarnwickAgentRunner agent) {
  auto run = co_await agent(kHostStatusLimit);
  if (!run || run->exitCode != 0) co_return std::nullopt;
  // The limit is one byte above the output's own length, 501 for 500 bytes, so size is no ground
  // for rejection here; runAgentNow has already bounded it.
  auto parsed = base::parseStrict(run->output, {.maxBytes = run->output.size() + 1});
  if (!parsed) co_return std::nullopt;
  base::Json modules = parsed->value("moduleStatus", base::Json());
  if (!modules.is_object()) modules = base::Json{{"modules", base::Json::array()}};
  co_return modules;
}

}  // namespace

// Accepts a run only if it exited with 0 and printed a JSON object. refresh() treats anything else
// as a failed read and keeps the status it had.
std::optional<base::Json> tarnwickHostStatus(const std::optional<TarnwickAgentRun>& run) {
  if (!run || run->exitCode != 0) return std::nullopt;
  auto parsed = base::parseStrict(run->output, {.maxBytes = run->output.size() + 1});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Reports no problem whatever the check finds, so with this default refresh() shows no error after
// the startup check. The shared pointer in the coroutine's parameters keeps the updater alive
// until the check ends, even if the page is gone by then.
static QCoro::Task<std::optional<std::string>> hostUpdateCheck(std::shared_ptr<TarnwickUpdates> updates, LifetimeToken alive,
                                                              bool startup) {
  co_await updates->check([alive] { return alive.expired(); }, false, startup);
  co_return std::nullopt;
}

// The dialog's result is dropped on purpose of the flow: setUp() reads the agent's status again
// afterwards and takes enrolment from there.
static QCoro::Task<void> openPhoneSetup(ShellContext* shell) {
  TARNWICK_ASSERT(shell, co_return);
  Future<bool> shown = showPhoneSetup(*shell);
  co_await shown;
}

// Translates a missing list into the error type that the module window's callback has to return.
static QCoro::Task<TarnwickResult<base::Json>> hostModuleList(std::function<QCoro::Task<std::optional<base::Json>>()> read) {
  std::optional<base::Json> list = co_await read();
  if (!list) co_return std::unexpected(TarnwickError::plain("Host service is unavailable."));
  co_return std::move(*list);
}

// A non-empty path from hostAgentForTesting() wins; otherwise the agent is expected in the same
// directory as the running executable.
std::string tarnwickAgentProgram() {
  if (std::string standIn = hostAgentForTesting(); !standIn.empty()) return standIn;
  return QCoreApplication::applicationDirPath().toStdString() + "/fathomline-agent";
}

TarnwickAgentRunner tarnwickAgentRunner(std::string agentPath) {
  return [agentPath](std::chrono::milliseconds limit) { return runAgent(agentPath, limit); };
}

// Fills in the callbacks the caller left empty, then builds the widgets, draws them once and
// starts the status polling. The defaults capture the window context by reference, so it must
// outlive the page and whatever the page has opened.
TarnwickHostPage::TarnwickHostPage(WindowContext& instance, Options options, QWidget* parent)
    : QWidget(parent), _instance(instance), _options(std::move(options)) {
  setObjectName("TarnwickHostPage");
  withOwnTexts(this);
  if (!_options.agent) _options.agent = tarnwickAgentRunner(tarnwickAgentProgram());
  // Without a shell there is nothing to check with and the callback stays empty, which is why its
  // callers test it first.
  if (!_options.checkUpdates) {
    if (ShellContext* shell = instance.shell()) {
      auto updates = std::make_shared<TarnwickUpdates>(*shell, "host");
      LifetimeToken alive = _lifetime.token();
      _options.checkUpdates = [updates, alive](bool startup) { return hostUpdateCheck(updates, alive, startup); };
    }
  }
  if (!_options.showPhoneSetup) {
    _options.showPhoneSetup = [&instance]() { return openPhoneSetup(instance.shell()); };
  }
  if (!_options.openModules) {
    // Read-only here: the only callback reads the local agent's own module status.
    _options.openModules = [&instance](std::string name, std::function<QCoro::Task<std::optional<base::Json>>()> moduleList) {
      TarnwickModulesInputs inputs;
      inputs.title = std::move(name);
      inputs.callbacks.moduleList = [moduleList]() { return hostModuleList(moduleList); };
      inputs.links = tarnwickModulesLinks();
      inputs.links.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
      return openTarnwickModules(instance.shell(), std::move(inputs));
    };
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  body->setObjectName("host-body");  // named before the page's style sheet is set, which polishes it
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(32, 32, 32, 32);
  column->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  column->setSpacing(0);
  auto* mark = new QLabel(body);
  mark->setObjectName("brand");
  mark->setFixedSize(64, 64);
  if (ShellContext* shell = instance.shell()) {
    QPixmap icon = loadIcon(*shell, 64);
    if (!icon.isNull()) mark->setPixmap(icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  column->addWidget(mark, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = line(body, "host-title", 28, true);
  title->setText("Tarnwick Host");
  column->addWidget(title);
  column->addSpacing(12);
  _statusLine = line(body, "host-status-line");
  column->addWidget(_statusLine);
  column->addSpacing(12);
  _nameLine = line(body, "host-name-line");
  column->addWidget(_nameLine);
  column->addSpacing(12);
  _policyLine = line(body, "host-policy-line");
  column->addWidget(_policyLine);
  column->addSpacing(12);
  _errorLine = line(body, "host-error-line");
  if (ShellContext* shell = instance.shell())
    setThemedStyleSheet(*shell, _errorLine, [](const ThemeData& t) { return QString("color: %1;").arg(widget_helpers::cssRgba(t.error)); });
  column->addWidget(_errorLine);
  column->addSpacing(24);
  auto* buttons = new QHBoxLayout;
  buttons->setAlignment(Qt::AlignCenter);
  buttons->setSpacing(12);  // the outlined and the filled button side by side, not touching
  _setUp = new QPushButton("Set up this computer", body);
  _setUp->setObjectName("host-set-up");
  QObject::connect(_setUp, &QPushButton::clicked, this, [this] { setUp(); });
  buttons->addWidget(_setUp);
  _modules = new QPushButton("Manage Modules", body);
  _modules->setObjectName("host-modules");
  _modules->setProperty("outlined", true);
  if (ShellContext* shell = instance.shell()) setAssetIcon(*shell, _modules, "extension", 18);
  QObject::connect(_modules, &QPushButton::clicked, this, [this] { manageModules(); });
  buttons->addWidget(_modules);
  _updates = new QPushButton("Check for updates", body);
  _updates->setObjectName("host-updates");
  // Passes false for a check the user asked for; refresh() passes true for the automatic one at
  // startup.
  QObject::connect(_updates, &QPushButton::clicked, this, [this] {
    if (_options.checkUpdates) _options.checkUpdates(false);
  });
  buttons->addWidget(_updates);
  column->addLayout(buttons);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(12, 4, 12, 8);
  bottom->addStretch();
  auto* version = new QLabel(QString("Version ") + TARNWICK_VIEWER_VERSION, this);
  version->setObjectName("version");
  bottom->addWidget(version);
  outer->addLayout(bottom);
  // The page's ground is the window's, from the palette, so it follows a theme switch at once;
  // its buttons are the window's filled and outlined ones.
  setStyleSheet("QWidget#TarnwickHostPage, QWidget#host-body { background: palette(window); }");
  // Qt does not paint a style sheet background on a QWidget subclass unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground, true);
  scroll->viewport()->setAutoFillBackground(false);
  // Draws from the initial member values, so the page has its texts before the first agent run
  // returns.
  rebuild();

  refresh();
  LifetimeToken alive = _lifetime.token();
  // The page keeps the timer handle and gives it up in the destructor. A tick during a slow agent
  // run does nothing, because refresh() returns at once while another is under way.
  _timer = instance.timers().periodic(kHostStatusEvery, [this, alive] {
    if (!alive.expired()) refresh();
  });
}

// Expiring the token first makes suspended coroutines stop when they resume, before they touch the
// destroyed page.
TarnwickHostPage::~TarnwickHostPage() {
  _lifetime.expire();
  _timer.reset();
}

bool TarnwickHostPage::enrolled() const { return jsonTrue(_status, "enrolled"); }

std::string TarnwickHostPage::computerName() const {
  std::string name = jsonText(_status, "name");
  if (name.empty()) name = jsonText(_status, "pcName");
  return name.empty() ? std::string("This computer") : name;
}

// Derives the whole display from _status, _error and _settingUp, so call it after changing one of
// them. An enrolled computer shows its name and the module and update buttons; one that is not
// shows the set-up button instead.
void TarnwickHostPage::rebuild() {
  const bool on = enrolled();
  const std::string_view status = on ? (jsonTrue(_status, "paused") ? host_page_text::kPaused : host_page_text::kReady) : host_page_text::kApprove;
  _statusLine->setText(QString::fromUtf8(status.data(), static_cast<int>(status.size())));
  _nameLine->setVisible(on);
  _nameLine->setText(QString::fromStdString(jsonText(_status, "name") + " · " + jsonText(_status, "pcName")));
  const bool policy = _status.contains("accessPolicyError") && _status["accessPolicyError"].is_string();
  _policyLine->setVisible(policy);
  _policyLine->setText(policy ? QString::fromStdString(_status["accessPolicyError"].get<std::string>()) : QString());
  _errorLine->setVisible(!_error.empty());
  _errorLine->setText(QString::fromStdString(_error));
  _setUp->setVisible(!on);
  _setUp->setEnabled(!_settingUp);
  _modules->setVisible(on);
  _updates->setVisible(on);
}

// Runs one status read. On failure _status stays as it was, so the page shows the error beside the
// last known state, and the next good read clears it.
QCoro::Task<void> TarnwickHostPage::refresh() {
  if (_refreshing || _settingUp) co_return;
  LifetimeToken alive = _lifetime.token();
  _refreshing = true;
  // The copy lives in the coroutine's frame, so the callable survives the wait even if the page
  // and its options are destroyed.
  auto agent = _options.agent;
  auto run = co_await agent(kHostStatusLimit);
  // Returns without resetting _refreshing, since the member no longer exists.
  if (alive.expired()) co_return;
  auto status = tarnwickHostStatus(run);
  bool failed = !status;
  if (status) {
    _status = std::move(*status);
    _error.clear();
    rebuild();
    if (enrolled() && !_startupCheckDone) {
      // Set before the wait, so the check runs once per page, at the first status that says
      // enrolled. _refreshing stays true throughout, and timer ticks are skipped until the check
      // is over.
      _startupCheckDone = true;
      if (_options.checkUpdates) {
        auto check = _options.checkUpdates;
        std::optional<std::string> problem = co_await check(true);
        if (alive.expired()) co_return;
        // The text of the problem is not shown; its presence selects the general unavailable
        // message below.
        failed = problem.has_value();
      }
    }
  }
  if (failed) {
    _error = std::string(host_page_text::kUnavailable);
    rebuild();
  }
  _refreshing = false;
}

// While the set-up dialog is open, _settingUp disables the button and holds back status reads.
QCoro::Task<void> TarnwickHostPage::setUp() {
  if (_settingUp) co_return;
  LifetimeToken alive = _lifetime.token();
  _settingUp = true;
  rebuild();
  if (_options.showPhoneSetup) {
    auto show = _options.showPhoneSetup;
    co_await show();
  }
  if (alive.expired()) co_return;
  // Must be cleared before refresh(), which would otherwise return at once and leave the new
  // enrolment unseen until a later tick.
  _settingUp = false;
  rebuild();
  co_await refresh();
}

// The loader captures a copy of the agent runner and not the page, so an open module window can
// read again after the page is gone. The computer's name is fixed at the moment of the click.
QCoro::Task<void> TarnwickHostPage::manageModules() {
  if (!_options.openModules) co_return;
  auto open = _options.openModules;
  auto agent = _options.agent;
  std::function<QCoro::Task<std::optional<base::Json>>()> loader = [agent] { return loadModules(agent); };
  co_await open(computerName(), std::move(loader));
}

// The returned widget has no parent, so the caller takes ownership; the page inside is its child
// and is deleted with it. Empty options select the constructor's defaults.
QWidget* buildTarnwickHostPage(WindowContext& instance) {
  auto* home = new QWidget;
  home->setObjectName("Home");
  auto* column = new QVBoxLayout(home);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new TarnwickHostPage(instance, {}, home));
  return home;
}

}  // namespace tarnwick::app
