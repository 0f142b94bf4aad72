/*
 * Lets an administrator pick Hosts, start an update rollout for them, follow its results and stop
 * it. The last server reply stays in _data, and small readers such as devices(), rollout() and
 * running() derive their answers from it on each call, while _selection and _groupFilter hold the
 * user's own choices. refresh(), start() and stop() are coroutines that share _busy and finish by
 * calling rebuild(), which recreates the scrolled body from that state. The Close, Stop and Update
 * buttons live outside the body, in the dialog's action row, so a rebuild adjusts them instead of
 * recreating them.
 */
#include "app/pages/admin/tarnwick_host_rollouts.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/images.h"
#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/layout_clear.h"
#include "app/pages/technician/tarnwick_confirm.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;

using Manager = OverlayDialogManager;
const std::string kPath = "/api/admin/host-updates";

// Returns copies, and an empty list for a missing key or a value of another type. Entries that are
// not objects are dropped, so callers can read fields from each row without testing it.
std::vector<base::Json> rows(const base::Json& object, const char* key) {
  std::vector<base::Json> out;
  if (!object.is_object() || !object.contains(key) || !object[key].is_array()) return out;
  for (const auto& r : object[key])
    if (r.is_object()) out.push_back(r);
  return out;
}

// Only 1 takes the singular: 0 gives "0 Hosts" and 1 gives "1 Host".
std::string hosts(std::size_t n) { return std::to_string(n) + (n == 1 ? " Host" : " Hosts"); }

// Asks for approval and resumes once the dialog has been answered. An answer that carries no value
// counts as a refusal, so nothing starts without an explicit yes.
QCoro::Task<bool> askToStart(ShellContext* ctx, std::size_t count) {
  const PlainConfirmation question{.title = "Update " + hosts(count) + "?",
      .message = "Hosts will update one at a time. Each Host must report the new version and come back online "
          "before the next starts.\n\nOffline Hosts and computers in active support sessions are skipped. "
          "A failure or a 20-minute timeout stops the rollout. Host services restart during "
          "installation.\n\nYou can close this window while updates continue. Signing out ends your "
          "approval.",
      .action = "Start updates",
      .cancelKey = "rollout-confirm-cancel",
      .actionKey = "rollout-confirm-start"};
  Future<bool> answer = showPlainConfirmation(*ctx, question);
  co_await answer;
  co_return answer.value().value_or(false);
}

}  // namespace

TarnwickHostRollouts::TarnwickHostRollouts(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, ConfirmStart confirm, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _confirm(std::move(confirm)) {
  setObjectName("tarnwick-host-rollouts");
  // A caller can supply its own question; otherwise the dialog above is used. The lambda captures
  // the shell context and not the panel, so an open question does not depend on the panel still
  // existing.
  if (!_confirm) _confirm = [shell = &ctx](std::size_t count) { return askToStart(shell, count); };
  setMinimumSize(620, 420);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  _scroll = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  _body = new QVBoxLayout(content);
  _body->setContentsMargins(0, 0, 8, 0);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  // The three action buttons are created without a parent because the surrounding dialog places
  // them. Until that happens they belong to nobody, which is why the destructor deals with
  // unplaced ones.
  auto* closeButton = new QPushButton("Close");
  closeButton->setObjectName("rollout-close");
  closeButton->setProperty("outlined", true);
  QObject::connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
  _closeButton = closeButton;
  auto* stop = new QPushButton("Stop remaining updates");
  stop->setObjectName("rollout-stop");
  stop->setProperty("outlined", true);
  QObject::connect(stop, &QPushButton::clicked, this, [this] { this->stop(); });
  _stop = stop;
  // Gets no text here because showUpdateButton() writes it together with the current count.
  auto* update = new QPushButton;
  update->setObjectName("rollout-update");
  QObject::connect(update, &QPushButton::clicked, this, [this] { start(); });
  _update = update;
  LifetimeToken alive = _lifetime.token();
  _timer = ctx.timers().periodic(kRolloutRefreshEvery, [this, alive] {
    if (!alive.expired()) refresh();
  });
  rebuild();
  // The true marks the first load, which may switch to the results view if a rollout is already
  // under way.
  refresh(true);
}

// Expiring the lifetime comes first, so a timer tick or a coroutine that resumes later sees an
// expired token before any member is torn down.
TarnwickHostRollouts::~TarnwickHostRollouts() {
  _lifetime.expire();
  _timer.reset();
  deleteUnplacedActions(actions());
}

std::vector<QWidget*> TarnwickHostRollouts::actions() const { return {_closeButton.data(), _stop.data(), _update.data()}; }

// Clearing _open first makes a second call do nothing, so the dialog callback runs at most once.
// It also makes a waiting refresh(), or a start() still at its question, give up when it resumes.
void TarnwickHostRollouts::close() {
  if (!_open) return;
  _open = false;
  _timer.reset();
  if (_closeDialog) _closeDialog();
}

// Builds a new vector on each call. Callers that need begin() and end() must keep the result in a
// local first, since two calls would give iterators into different vectors.
std::vector<base::Json> TarnwickHostRollouts::devices() const { return _data ? rows(*_data, "devices") : std::vector<base::Json>{}; }

std::optional<base::Json> TarnwickHostRollouts::rollout() const {
  if (_data && _data->contains("rollout") && (*_data)["rollout"].is_object()) return (*_data)["rollout"];
  return std::nullopt;
}

// A rollout that is stopping still counts as running, so the selection stays locked until the
// server reports some other status.
bool TarnwickHostRollouts::running() const {
  auto r = rollout();
  if (!r) return false;
  const std::string status = jsonText(*r, "status");
  return status == "running" || status == "stopping";
}

bool TarnwickHostRollouts::eligible(const base::Json& device) const { return jsonTrue(device, "eligible"); }

// An empty filter means all Hosts. A Host can belong to several groups, and the break keeps it
// from being listed twice if the same group id appears more than once in its row.
std::vector<base::Json> TarnwickHostRollouts::visible() const {
  const auto all = devices();
  if (_groupFilter.empty()) return all;
  std::vector<base::Json> shown;
  for (const auto& d : all)
    for (const auto& g : rows(d, "groups"))
      if (jsonText(g, "id") == _groupFilter) {
        shown.push_back(d);
        break;
      }
  return shown;
}

// Collects the groups from the Hosts' own rows, so a group without Hosts does not appear. Each id
// is kept once, and if its name differs between rows the last one read wins.
std::vector<std::pair<std::string, std::string>> TarnwickHostRollouts::groupList() const {
  std::vector<std::pair<std::string, std::string>> groups;
  for (const auto& d : devices())
    for (const auto& g : rows(d, "groups")) {
      const std::string id = jsonText(g, "id");
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == id; });
      if (it == groups.end()) groups.emplace_back(id, jsonText(g, "name"));
      else it->second = jsonText(g, "name");
    }
  // Ignores case, so "Alpha" comes before "beta" and "Gamma" after it; groups whose names compare
  // equal keep the order in which they were first met.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return q(a.second).compare(q(b.second), Qt::CaseInsensitive) < 0; });
  return groups;
}

// Fetches the current Hosts and rollout unless another request is running or the panel is closed.
// A failed request keeps the previous _data, so the old list stays readable beside the error, but
// selecting and starting are locked until the error is cleared.
QCoro::Task<void> TarnwickHostRollouts::refresh(bool initial) {
  if (_busy || !_open) co_return;
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  rebuild();
  auto api = _api;
  auto reply = co_await api->request(kPath);
  if (alive.expired() || !_open) co_return;
  if (reply && reply->is_object()) {
    _data = std::move(*reply);
    _error.reset();
    const auto all = devices();
    // Drops ids whose Host has disappeared or is no longer eligible: with a and b selected and b
    // now ineligible, only a remains. start() sends the selection without checking eligibility
    // again, so this has to follow each new device list.
    std::erase_if(_selection, [&](const std::string& id) {
      return std::none_of(all.begin(), all.end(), [&](const base::Json& d) { return jsonText(d, "id") == id && eligible(d); });
    });
    // If the filtered group is gone, the filter returns to all Hosts. Otherwise visible() would
    // give an empty list while the combo box fell back to showing "All groups".
    if (!_groupFilter.empty()) {
      const auto groups = groupList();
      if (std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.first == _groupFilter; })) _groupFilter.clear();
    }
    // Only the first load switches the view; doing it on each periodic refresh would pull the user
    // away from the Host list during a rollout.
    if (initial && running()) _showResults = true;
  } else if (!reply) {
    _error = reply.error().message;
  }
  _busy = false;
  rebuild();
}

// Starts a rollout for the selected Hosts after confirmation. On success it switches to the
// results and empties the selection; on failure the selection is kept, but the error has to be
// cleared by a successful refresh before another attempt.
QCoro::Task<void> TarnwickHostRollouts::start() {
  if (_busy || _selection.empty() || running() || _error || !_open) co_return;
  LifetimeToken alive = _lifetime.token();
  // _busy is still false while the question is open, so a periodic refresh can change _selection
  // meanwhile. The copy makes sure the ids sent are the ones whose number the user approved.
  const std::vector<std::string> ids = _selection;
  // Copied so that the callable outlives the wait even if the panel is destroyed while the
  // question is open.
  auto confirm = _confirm;
  const bool yes = co_await confirm(ids.size());
  // The panel may have been destroyed or closed while the question was open, and either one
  // cancels the start just as a refusal does.
  if (alive.expired() || !yes || !_open) co_return;
  _busy = true;
  rebuild();
  base::Json body = base::Json::object();
  body["deviceIds"] = ids;
  auto api = _api;
  auto reply = co_await api->request(kPath, std::move(body));
  if (alive.expired()) co_return;
  if (reply) {
    // Only the rollout part of _data is replaced; the device list remains as last fetched until
    // the next refresh. A reply without a rollout stores null, which rollout() reads as none.
    if (!_data) _data = base::Json::object();
    (*_data)["rollout"] = reply->is_object() ? reply->value("rollout", base::Json()) : base::Json();
    _showResults = true;
    _selection.clear();
    _error.reset();
  } else {
    _error = reply.error().message;
  }
  _busy = false;
  rebuild();
}

// Asks the server to stop the current rollout and stores the rollout it returns. running() has
// already confirmed that a rollout object exists, so reading it below is valid.
QCoro::Task<void> TarnwickHostRollouts::stop() {
  if (_busy || !running()) co_return;
  auto r = rollout();
  // The id becomes one part of the request path: a segment of r1 gives
  // /api/admin/host-updates/r1/stop. Without a usable segment no request is sent.
  auto segment = tarnwickIdSegment(*r);
  if (!segment) co_return;
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  rebuild();
  auto api = _api;
  base::Json empty = base::Json::object();
  // The lifetime token is handed to guarded() here, where refresh() and start() test it themselves
  // after each wait.
  auto reply = co_await guarded(alive, api->request(kPath + "/" + *segment + "/stop", std::move(empty)));
  if (reply) {
    (*_data)["rollout"] = reply->is_object() ? reply->value("rollout", base::Json()) : base::Json();
    _error.reset();
  } else {
    _error = reply.error().message;
  }
  _busy = false;
  rebuild();
}

// Handles a tick or untick of one Host. Adding requires an eligible Host that is not yet selected
// and room under the limit, while removing has no such conditions.
void TarnwickHostRollouts::check(const std::string& id, bool on) {
  if (running() || _error) return;
  const auto all = devices();
  const bool ok = std::any_of(all.begin(), all.end(), [&](const base::Json& d) { return jsonText(d, "id") == id && eligible(d); });
  const bool present = std::find(_selection.begin(), _selection.end(), id) != _selection.end();
  if (on && ok && !present && _selection.size() < kRolloutMaxHosts) _selection.push_back(id);
  if (!on) std::erase(_selection, id);
  // Also runs when a tick was refused: at the limit the id is not added, and this call takes the
  // tick off the box again.
  showSelection();
}

// Replaces the selection with eligible Hosts in the server's order, up to the limit. It reads
// devices() and not visible(), so Hosts hidden by the group filter are selected as well.
void TarnwickHostRollouts::selectAllEligible() {
  if (running() || _error) return;
  _selection.clear();
  for (const auto& d : devices())
    if (eligible(d) && _selection.size() < kRolloutMaxHosts) _selection.push_back(jsonText(d, "id"));
  showSelection();
}

// Replaces the selection rather than adding to it: with a picked earlier and a filtered group
// whose eligible Hosts are b and c, the result is b and c.
void TarnwickHostRollouts::selectGroup() {
  if (_groupFilter.empty() || running() || _error) return;
  _selection.clear();
  for (const auto& d : visible())
    if (eligible(d) && _selection.size() < kRolloutMaxHosts) _selection.push_back(jsonText(d, "id"));
  showSelection();
}

void TarnwickHostRollouts::clearSelection() {
  _selection.clear();
  showSelection();
}

// A selection change touches only the ticks, the count and the Update button: rebuilding the
// rows would drop the list's scroll position and the focus under the pointer.
void TarnwickHostRollouts::showSelection() {
  for (const auto& [id, box] : _rowBoxes) {
    if (!box) continue;
    // Without the blocker, setChecked() would emit toggled, which calls check() and through it
    // this method again in the middle of the loop.
    const QSignalBlocker quiet(box);
    box->setChecked(std::find(_selection.begin(), _selection.end(), id) != _selection.end());
  }
  if (_countLabel) _countLabel->setText(countText());
  showUpdateButton();
}

// The eligible number covers all Hosts, whatever the filter: 3 picked out of 40 reads "3 selected
// · 40 eligible". The 500 is fixed text, separate from the kRolloutMaxHosts limit that check()
// applies, so the two have to be changed together.
QString TarnwickHostRollouts::countText() const {
  const auto all = devices();
  const auto eligibleCount = std::count_if(all.begin(), all.end(), [this](const base::Json& d) { return eligible(d); });
  return q(std::to_string(_selection.size()) + " selected · " + std::to_string(eligibleCount) + " eligible · up to 500 per rollout");
}

// The button appears only in the Host list and only while no rollout runs. Its state depends on
// the selection, _busy, _error and the view, so it is updated both by rebuild() and by the lighter
// showSelection().
void TarnwickHostRollouts::showUpdateButton() {
  if (auto* update = qobject_cast<QPushButton*>(_update.data())) {
    update->setVisible(!running() && !_showResults);
    update->setText(q("Update " + hosts(_selection.size())));
    update->setEnabled(!_busy && !_selection.empty() && !_error);
  }
}

// Leaves the selection alone, so Hosts picked under another filter stay selected and are still
// sent by start() even when their rows are hidden.
void TarnwickHostRollouts::setGroupFilter(const std::string& id) {
  _groupFilter = id;
  rebuild();
}

void TarnwickHostRollouts::setShowResults(bool on) {
  _showResults = on;
  rebuild();
}

void TarnwickHostRollouts::rebuild() {
  // The periodic refresh rebuilds under the user's pointer: the list keeps its place and the
  // focused control (found again by its key) keeps the focus.
  const int scrolledTo = _scroll ? _scroll->verticalScrollBar()->value() : 0;
  QWidget* focused = QApplication::focusWidget();
  // Only focus inside the scrolled body needs saving, since the action buttons survive a rebuild.
  // Host boxes carry their id in the object name, so focus returns to the same Host even if its
  // row has moved.
  const QString focusKey = focused && _scroll && _scroll->widget()->isAncestorOf(focused) ? focused->objectName() : QString();
  // The stored boxes and count label belong to the body that is about to be cleared, so these
  // references have to go first.
  _rowBoxes.clear();
  _countLabel.clear();
  clearLayout(_body);
  const ThemeData& theme = _ctx.theme().current();
  const bool isRunning = running();
  const auto r = rollout();
  _body->addWidget(wrapped("One Host at a time. Continues after a failed Host; skips offline or busy Hosts."));
  auto* views = new QHBoxLayout;
  auto* choose = adminTextButton("Choose Hosts", "rollout-choose");
  QObject::connect(choose, &QPushButton::clicked, this, [this] { setShowResults(false); });
  views->addWidget(choose);
  if (r) {
    auto* results = adminTextButton("Latest results", "rollout-results");
    QObject::connect(results, &QPushButton::clicked, this, [this] { setShowResults(true); });
    views->addWidget(results);
  }
  views->addStretch(1);
  auto* reload = adminIconButton(_ctx, "refresh", "Refresh Hosts", "rollout-refresh");
  reload->setEnabled(!_busy);
  QObject::connect(reload, &QToolButton::clicked, this, [this] { refresh(); });
  views->addWidget(reload);
  _body->addLayout(views);
  if (_error) {
    auto* e = wrapped(q(*_error), "rollout-error");
    e->setStyleSheet(QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(theme.error)));
    _body->addWidget(e);
  }
  // Shown only before the first reply; later refreshes keep the existing rows on screen.
  if (!_data && !_error) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    _body->addWidget(bar);
  }
  // _busy is left out on purpose of this condition's users: a periodic refresh in progress does
  // not disable the tick boxes.
  const bool locked = isRunning || _error.has_value();
  if (_showResults) {
    _body->addWidget(wrapped(r ? q("Rollout: " + jsonText(*r, "status")) : QString("No rollout"), "rollout-status", true));
    if (r && r->contains("message") && (*r)["message"].is_string()) _body->addWidget(wrapped(q((*r)["message"].get<std::string>())));
    const auto items = r ? rows(*r, "items") : std::vector<base::Json>{};
    // Rows with other statuses, such as "updating", are listed but not totalled: two completed,
    // one failed and one updating give "2 updated · 0 skipped · 1 failed".
    auto count = [&](const char* status) {
      return std::count_if(items.begin(), items.end(), [&](const base::Json& i) { return jsonText(i, "status") == status; });
    };
    _body->addWidget(wrapped(q(std::to_string(count("completed")) + " updated · " + std::to_string(count("skipped")) + " skipped · " +
                               std::to_string(count("failed")) + " failed"),
                             "rollout-counts"));
    for (const auto& item : items) {
      const std::string status = jsonText(item, "status");
      auto* line = new QHBoxLayout;
      QLabel* mark = nullptr;
      if (status == "completed") {
        mark = assetIconLabel(_ctx, "check", 18, 0xFF2E7D32);
        // The outcome is otherwise carried by an icon and its colour alone, which a screen reader
        // cannot announce.
        mark->setAccessibleName("Update succeeded");
      } else if (status == "failed") {
        mark = assetIconLabel(_ctx, "close", 18, 0xFFC62828);
        mark->setAccessibleName("Update failed");
      } else {
        // Every remaining status other than "updating", skipped ones included, gets the schedule
        // icon.
        mark = assetIconLabel(_ctx, status == "updating" ? "refresh" : "schedule", 18);
      }
      line->addWidget(mark, 0, Qt::AlignTop);
      // The version may be absent or null, in which case a dash stands in the place of the target
      // version.
      const base::Json version = item.value("version", base::Json());
      const std::string subtitle = jsonText(item, "fromVersion") + " → " + (version.is_string() ? version.get<std::string>() : "—") +
                                   " · " + jsonText(item, "message");
      line->addWidget(wrapped(q(jsonText(item, "name") + " · " + status + "\n" + subtitle)), 1);
      _body->addLayout(line);
    }
  } else {
    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel("Filter by group"));
    auto* filter = new QComboBox;
    filter->setObjectName("host-update-group");
    filter->addItem("All groups", QString());
    for (const auto& [id, name] : groupList()) filter->addItem(q(name), q(id));
    // findData() returns -1 for an unknown id, and the max turns that into 0, the "All groups"
    // entry. The index is set before the signal is connected, or drawing the combo box would call
    // setGroupFilter() and start another rebuild.
    filter->setCurrentIndex(std::max(0, filter->findData(q(_groupFilter))));
    QObject::connect(filter, &QComboBox::currentIndexChanged, this, [this, filter](int i) {
      setGroupFilter(filter->itemData(i).toString().toStdString());
    });
    tools->addWidget(filter);
    auto* all = adminTextButton("Select all eligible", "rollout-select-all");
    all->setEnabled(!locked);
    QObject::connect(all, &QPushButton::clicked, this, [this] { selectAllEligible(); });
    tools->addWidget(all);
    auto* group = adminTextButton("Select group", "rollout-select-group");
    group->setEnabled(!_groupFilter.empty() && !locked);
    QObject::connect(group, &QPushButton::clicked, this, [this] { selectGroup(); });
    tools->addWidget(group);
    auto* clear = adminTextButton("Clear", "rollout-clear");
    QObject::connect(clear, &QPushButton::clicked, this, [this] { clearSelection(); });
    tools->addWidget(clear);
    tools->addStretch(1);
    _body->addLayout(tools);
    // Kept in a member so showSelection() can change the text without rebuilding the rows.
    _countLabel = wrapped(countText(), "rollout-count");
    _body->addWidget(_countLabel);
    if (isRunning) _body->addWidget(wrapped("A rollout is running. Open Latest results to follow it or stop remaining updates."));
    const auto shown = visible();
    if (shown.empty()) _body->addWidget(wrapped("No Hosts in this list.", "rollout-empty"));
    for (const auto& d : shown) {
      const std::string id = jsonText(d, "id");
      auto* line = new QHBoxLayout;
      auto* box = new QCheckBox;
      box->setObjectName(q("rollout-host-" + id));
      // Set before toggled is connected, so restoring a tick does not go through check() as if the
      // user had clicked it.
      box->setChecked(std::find(_selection.begin(), _selection.end(), id) != _selection.end());
      box->setEnabled(eligible(d) && !locked);
      QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) { check(id, on); });
      _rowBoxes.emplace_back(id, box);
      line->addWidget(box, 0, Qt::AlignTop);
      const base::Json available = d.value("available", base::Json());
      const std::string target = available.is_object() && available.contains("version") ? jsonText(available, "version") : "—";
      line->addWidget(wrapped(q(jsonText(d, "name") + " · " + jsonText(d, "computerName") + "\n" + jsonText(d, "installedVersion") +
                                " → " + target + " · " + jsonText(d, "reason"))),
                      1);
      _body->addLayout(line);
    }
  }
  _body->addStretch(1);
  if (_stop) {
    _stop->setVisible(isRunning);
    // While the rollout is stopping the button stays visible but disabled, so the stop request is
    // not sent twice.
    _stop->setEnabled(!_busy && !(r && jsonText(*r, "status") == "stopping"));
  }
  showUpdateButton();
  if (_scroll) {
    // Show and lay out the new rows now (Qt would show them on the loop's next turn) so the
    // scroll range fits them before the place is restored.
    for (auto* w : _scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    // The order matters because a scroll bar clamps its value to the current range: with a stale
    // maximum of 200, a saved place of 600 would be cut to 200. Activating the layout and
    // delivering the event directly brings the range up to date before setValue().
    _body->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(_scroll, &relayout);
    _scroll->verticalScrollBar()->setValue(scrolledTo);
    if (!focusKey.isEmpty())
      if (auto* again = _scroll->widget()->findChild<QWidget*>(focusKey)) again->setFocus(Qt::OtherFocusReason);
  }
}

// Opens the panel in a dialog and gives the future true when the panel closes itself through
// close().
Future<bool> showTarnwickHostRollouts(ShellContext& ctx, std::shared_ptr<TarnwickApi> api) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new TarnwickHostRollouts(ctx, api);
        // Set after construction, which works because only close() uses the callback and the
        // constructor never calls it.
        content->_closeDialog = [close] { close(true); };
        QPointer<TarnwickHostRollouts> guard = content;
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Update Hosts");
        p.content = content;
        p.contentMaxWidth = 720;
        p.actions = content->actions();
        // Cancelling goes through the panel's close(), so the timer stops and _open is cleared
        // before the dialog goes. The guarded pointer covers a cancel that arrives after the panel
        // has been destroyed.
        p.onCancel = [guard] {
          if (guard) guard->close();
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

}  // namespace tarnwick::app
