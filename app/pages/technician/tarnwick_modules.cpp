// The modules dialog's state: loads and refreshes of which only the latest one is taken, the merge
// that never takes back newer check results, the expiry timers, and the Dunmere form, its
// folder search and its sync.
#include "app/pages/technician/tarnwick_modules.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QLineEdit>
#include <QWidget>

#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/pages/technician/tarnwick_dunmere_texts.h"
#include "base/json/json_numbers.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;

constexpr const char* kPolicies[] = {"localPolicy", "remotePolicy"};
constexpr const char* kCounts[] = {"daily", "weekly", "monthly"};

// Counts shown when the site stores none: 3 daily and 1 weekly for both policies, but 6 monthly
// for localPolicy and 1 for remotePolicy.
int defaultCount(const std::string& policy, const std::string& count) {
  if (count == "daily") return 3;
  if (count == "weekly") return 1;
  return policy == "localPolicy" ? 6 : 1;
}

// Both true and the number 1 mean on; a missing member, null, the text "1" or the number 2 mean
// off.
bool onValue(const base::Json* v) {
  return v && ((v->is_boolean() && v->get<bool>()) || (v->is_number() && v->get<double>() == 1));
}

bool hasSite(const base::Json& m) {
  const base::Json* site = dunmere_json::member(m, "site");
  return site && !site->is_null();
}

// Surrounding blanks are dropped, so " 48 " gives 48. An empty text, "12.5" or a destroyed field
// gives nothing, which save refuses.
std::optional<int> integerOf(const QPointer<QLineEdit>& field) {
  if (!field) return std::nullopt;
  bool ok = false;
  const int v = field->text().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

// The line edits are children of _keeper, so they exist before select first fills them. The
// QPointers turn null when a field is destroyed, which fillField, folderText and integerOf check.
// Retention fields are keyed by policy and count, such as "localPolicy.daily", six in all.
TarnwickModulesState::TarnwickModulesState(ShellContext& ctx, TarnwickModulesInputs inputs)
    : _ctx(ctx), _in(std::move(inputs)), _keeper(std::make_unique<QWidget>()) {
  auto field = [this](const char* name) {
    auto* edit = new QLineEdit(_keeper.get());
    edit->setObjectName(name);
    return QPointer<QLineEdit>(edit);
  };
  minutesField = field("modules-check-minutes");
  folderField = field("modules-folder");
  overdueField = field("modules-overdue");
  for (const char* policy : kPolicies)
    for (const char* count : kCounts) {
      const std::string key = std::string(policy) + "." + count;
      retentionFields[key] = field(("modules-" + key).c_str());
    }
}

TarnwickModulesState::~TarnwickModulesState() { dispose(); }

// Must run after construction, because reload calls shared_from_this, which needs a shared_ptr
// that already owns the state. The timer holds a weak pointer, so it does not keep the state
// alive.
void TarnwickModulesState::initState() {
  reload();
  std::weak_ptr<TarnwickModulesState> weak = weak_from_this();
  _refreshTimer = _ctx.timers().periodic(kModulesRefreshEvery, [weak] {
    if (auto self = weak.lock()) self->periodicRefresh();
  });
}

// Takes effect once, so the destructor may call it again. Coroutines that resume later find
// _mounted false and end without a stateChange.
void TarnwickModulesState::dispose() {
  if (!_mounted) return;
  _mounted = false;
  _refreshTimer.reset();
  _activityTimer.reset();
  _nextCheckTimer.reset();
  _discoveryTimer.reset();
  search.renew();
}

milliseconds TarnwickModulesState::now() const { return _ctx.timers().now(); }
std::int64_t TarnwickModulesState::wallNowMs() const { return QDateTime::currentMSecsSinceEpoch(); }
std::string TarnwickModulesState::folderText() const { return folderField ? folderField->text().toStdString() : std::string(); }

void TarnwickModulesState::fillField(QPointer<QLineEdit>& field, const std::string& text) {
  if (field) field->setText(QString::fromStdString(text));
}

// Holds off while the settings form is open or a request or sync runs. The forced call skips the
// spacing test, but not the one for a refresh still under way.
void TarnwickModulesState::periodicRefresh() {
  if (!_mounted || !enabled || settingsView || busy || syncing) return;
  refreshObservation(true);
}

// Unlike refreshObservation, this also runs select, which refills the form from the service's
// values and so drops unsaved edits.
QCoro::Task<void> TarnwickModulesState::reload(bool detectAfterLoad) {
  // Keeps the state alive over the co_await even if its owner lets go of it; _mounted then tells
  // whether the dialog is still open.
  auto self = shared_from_this();
  // Renewing ends the tokens of earlier loads, so an older answer that arrives late is not
  // accepted over a newer one.
  load.renew();
  const LifetimeToken thisLoad = load.token();
  if (_mounted) {
    busy = true;
    error.reset();
    stateChange();
  }
  auto load = _in.callbacks.moduleList;
  // Stands as the answer when there is no moduleList callback, so that case takes the failure path
  // too.
  TarnwickResult<base::Json> answer = std::unexpected(TarnwickError::plain(modules_text::kLoadFailed));
  if (load) answer = co_await load();
  if (!_mounted) co_return;
  if (answer) {
    if (thisLoad.alive()) {
      acceptObservation(*answer);
      const auto list = modules();
      if (!list.empty()) {
        // Keeps the selected module if the new list still has it, else takes the first one.
        auto pick = std::find_if(list.begin(), list.end(), [&](const base::Json& m) { return selectedId && dunmere_json::text(m, "id") == *selectedId; });
        select(pick == list.end() ? list.front() : *pick);
      }
    }
  } else {
    error = std::string(modules_text::kLoadFailed);
  }
  busy = false;
  stateChange();
  if (detectAfterLoad && enabled && settingsView) detect();
}

QCoro::Task<void> TarnwickModulesState::refreshObservation(bool force) {
  auto self = shared_from_this();
  if (refreshing) co_return;
  // The cast cuts to whole seconds: 2.9 seconds since the last refresh count as 2.
  if (!force && lastRefreshAt && std::chrono::duration_cast<std::chrono::seconds>(now() - *lastRefreshAt) < kModulesRefreshSpacing)
    co_return;
  load.renew();
  const LifetimeToken thisLoad = load.token();
  refreshing = true;
  lastRefreshAt = now();
  auto load = _in.callbacks.moduleList;
  TarnwickResult<base::Json> answer = std::unexpected(TarnwickError::plain(modules_text::kLoadFailed));
  if (load) answer = co_await load();
  // A failed refresh keeps the old data and shows no error. An answer is also dropped if the
  // settings view was opened while it was on its way.
  if (answer && _mounted && !settingsView && thisLoad.alive()) {
    acceptObservation(*answer);
    stateChange();
  }
  refreshing = false;
}

// Starts from next and puts back the parts of prev's status that are newer. This needs the same
// module id and the same site id, epoch and revision; otherwise nothing is carried over.
base::Json TarnwickModulesState::mergeDunmere(const base::Json& prev, const base::Json& next) const {
  base::Json merged = next;
  base::Json status = dunmere_json::objectOr(next, "status");
  const bool sameSite = [&] {
    if (!prev.is_object() || dunmere_json::text(prev, "id") != dunmere_json::text(next, "id")) return false;
    const base::Json a = dunmere_json::objectOr(prev, "site"), b = dunmere_json::objectOr(next, "site");
    for (const char* key : {"id", "epoch", "revision"}) {
      const base::Json *x = dunmere_json::member(a, key), *y = dunmere_json::member(b, key);
      // A key missing on both sides counts as equal, a key missing on one side does not.
      if (!x != !y || (x && *x != *y)) return false;
    }
    return true;
  }();
  const base::Json prevStatus = dunmere_json::objectOr(prev, "status");
  if (sameSite) {
    auto prevReceived = dunmere_json::number(prevStatus, "lastCheckReceivedAt");
    auto received = dunmere_json::number(status, "lastCheckReceivedAt");
    // With the earlier check received at 2000, an answer that says 1500, 2000 or nothing keeps the
    // earlier check fields. Its activity is cleared if received at 1800, before that check, but
    // stays if received at 2000.
    if (prevReceived && (!received || *received <= *prevReceived)) {
      for (const char* key : {"lastCheckAt", "lastCheckReceivedAt", "nextCheckAt", "phase", "detail", "awaitingFirstCheck"})
        if (const base::Json* v = dunmere_json::member(prevStatus, key)) status[key] = *v;
      if (dunmere_json::isObject(status, "activity")) {
        auto receivedAt = dunmere_json::number(status["activity"], "receivedAt");
        if (receivedAt && *receivedAt < *prevReceived) status["activity"] = nullptr;
      }
    }
    if (dunmere_json::isObject(prevStatus, "activity") && dunmere_json::isObject(status, "activity")) {
      const base::Json &was = prevStatus["activity"], &is = status["activity"];
      auto pg = dunmere_json::number(was, "generation"), sg = dunmere_json::number(is, "generation");
      auto ps = dunmere_json::number(was, "sequence"), ss = dunmere_json::number(is, "sequence");
      // Generation decides first, then sequence. After generation 4, sequence 7, an activity at 4
      // and 5 or at 3 and 9 is older and gives way to the earlier one, while 5 and 1 is newer and
      // stays.
      if (pg && sg && (*sg < *pg || (*sg == *pg && ps && ss && *ss < *ps))) {
        // observedAt moves together with the activity, because acceptObservation takes the time
        // left as expiresAt minus observedAt; values from two different answers would give a wrong
        // wait.
        status["activity"] = was;
        if (const base::Json* observed = dunmere_json::member(prevStatus, "observedAt")) status["observedAt"] = *observed;
        else status.erase("observedAt");
      }
    }
  }
  merged["status"] = status;
  return merged;
}

void TarnwickModulesState::acceptObservation(const base::Json& answer) {
  // Read before data is replaced, since current looks the selected module up in data. With nothing
  // selected yet, the merge gets null and carries nothing over.
  const std::optional<base::Json> previous = current();
  base::Json list = base::Json::array();
  if (const base::Json* given = dunmere_json::member(answer, "modules"); given && given->is_array())
    for (const auto& m : *given) list.push_back(dunmere_json::text(m, "id") == "dunmere" ? mergeDunmere(previous.value_or(base::Json()), m) : m);
  base::Json copy = answer.is_object() ? answer : base::Json::object();
  copy["modules"] = list;
  data = std::move(copy);

  base::Json status = base::Json::object();
  for (const auto& m : list)
    if (dunmere_json::text(m, "id") == "dunmere") {
      status = dunmere_json::objectOr(m, "status");
      break;
    }
  if (!detecting) watchDiscovery(status);

  std::weak_ptr<TarnwickModulesState> weak = weak_from_this();
  const auto next = dunmere_json::number(status, "nextCheckAt");
  // Waits are measured from the service's own observedAt, so a wrong clock on this computer does
  // not shift them; the local clock is just the fallback.
  const double observed = dunmere_json::number(status, "observedAt").value_or(static_cast<double>(wallNowMs()));
  // A repeated time leaves the running timer alone. A new one starts over: nextCheckAt 10000 with
  // observedAt 4000 waits 6000 ms. Without a nextCheckAt the check counts as due.
  if (next && nextCheckAt && *next == *nextCheckAt) {
    if (*next <= observed) nextCheckDue = true;
  } else {
    _nextCheckTimer.reset();
    nextCheckAt = next;
    nextCheckDue = !next || *next <= observed;
    if (!nextCheckDue) {
      const double due = *next;
      // The service's times may be any doubles: a wait no date could reach (1e300) is not converted.
      const double wait = std::clamp(due - observed, 0.0, 8.64e15);
      _nextCheckTimer = _ctx.timers().singleShot(milliseconds(static_cast<std::int64_t>(std::isnan(wait) ? 0.0 : wait)), [weak, due] {
        auto self = weak.lock();
        // Compared again so that a timer set for a time since replaced changes nothing.
        if (!self || !self->_mounted || self->nextCheckAt != due) return;
        self->nextCheckDue = true;
        self->stateChange();
      });
    }
  }

  const base::Json* activity = dunmere_json::member(status, "activity");
  if (activity && activity->is_object() && !dunmere_json::isTrue(*activity, "terminal")) {
    // While this key stays the same, the running timer and a time-out already reached are kept, so
    // repeated refreshes do not prolong an activity. A new key starts both afresh.
    const std::string key = dunmere_json::word(dunmere_json::member(*activity, "cycleId")) + ":" + dunmere_json::word(dunmere_json::member(*activity, "generation")) + ":" +
                            dunmere_json::word(dunmere_json::member(*activity, "sequence"));
    if (activityKey == key) {
      if (dunmere_json::isTrue(*activity, "stale")) activityTimedOut = true;
    } else {
      _activityTimer.reset();
      activityKey = key;
      auto expires = dunmere_json::number(*activity, "expiresAt"), seen = dunmere_json::number(status, "observedAt");
      // With expiresAt 90000 and observedAt 60000, 30000 ms are left, and the wait is capped at
      // kActivityLongest. If either time is missing this is 0 and the activity has timed out at
      // once.
      const double remaining = expires && seen ? std::floor(*expires - *seen) : 0;
      activityTimedOut = dunmere_json::isTrue(*activity, "stale") || remaining <= 0;
      if (!activityTimedOut) {
        const auto wait = milliseconds(static_cast<std::int64_t>(std::clamp<double>(remaining, 0, kActivityLongest.count())));
        _activityTimer = _ctx.timers().singleShot(wait, [weak, key] {
          auto self = weak.lock();
          if (!self || !self->_mounted || self->activityKey != key) return;
          self->activityTimedOut = true;
          self->stateChange();
        });
      }
    }
  } else {
    _activityTimer.reset();
    activityKey.reset();
    activityTimedOut = false;
  }
}

void TarnwickModulesState::select(const base::Json& m) {
  const std::string id = dunmere_json::text(m, "id");
  // Selecting the same module again, as reload does, leaves a running detection observer alone.
  if (!selectedId || *selectedId != id) stopDetectionObserver();
  selectedId = id;
  const base::Json site = dunmere_json::objectOr(m, "site"), settings = dunmere_json::objectOr(m, "settings");
  enabled = onValue(dunmere_json::member(site, "enabled"));
  const std::string folder = dunmere_json::word(dunmere_json::member(settings, "folder"));
  // An empty stored folder stands for automatic detection; the field then shows the folder that
  // the status reports.
  autoDetect = folder.empty();
  fillField(folderField, autoDetect ? dunmere_json::text(dunmere_json::objectOr(m, "status"), "folder") : folder);
  settingsView = _in.settingsOnly || (!dunmere_json::isTrue(m, "configured") && !hasSite(m));
  const base::Json* overdue = dunmere_json::member(settings, "overdueHours");
  fillField(overdueField, overdue && !overdue->is_null() ? dunmere_json::word(overdue) : "48");
  // A stored interval the form would refuse gets a field of its own, so that it can be corrected.
  const auto hours = integerOf(overdueField);
  // The same bounds as in save: 8760 passes, while 0 or 8761 brings up the field.
  overdueShown = !hours || *hours < 1 || *hours > 8760;
  const base::Json* minutes = dunmere_json::member(settings, "processCheckMinutes");
  fillField(minutesField, minutes && !minutes->is_null() ? dunmere_json::word(minutes) : "120");
  const base::Json* autoStart = dunmere_json::member(settings, "autoStartEntraPass");
  // An explicit false turns it off; a missing or non-boolean value means on.
  autoStartEntraPass = !(autoStart && autoStart->is_boolean() && !autoStart->get<bool>());
  for (const char* policy : kPolicies) {
    const base::Json p = dunmere_json::objectOr(site, policy);
    for (const char* count : kCounts) {
      const base::Json* v = dunmere_json::member(p, count);
      auto& field = retentionFields[std::string(policy) + "." + count];
      fillField(field, v && !v->is_null() ? dunmere_json::word(v) : std::to_string(defaultCount(policy, count)));
    }
  }
}

// The state in the last loaded data, whereas enabled follows the form's switch and may not be
// saved yet.
bool TarnwickModulesState::siteEnabled() const {
  auto m = current();
  return m && onValue(dunmere_json::member(dunmere_json::objectOr(*m, "site"), "enabled"));
}

// Builds the body and checks it before anything is sent; the first check that fails sets the
// message. Retention counts are checked while the body is built, and so before the intervals and
// the folder.
QCoro::Task<void> TarnwickModulesState::save() {
  auto self = shared_from_this();
  const auto m = current();
  auto send = _in.callbacks.dunmereSettings;
  if (!m || !send) co_return;
  auto refuse = [this](std::string_view message) {
    error = std::string(message);
    stateChange();
  };
  // Once detection has found folders, one of them has to be chosen before saving.
  if (autoDetect && !detectedFolders().empty()) co_return refuse(modules_text::kChooseDetected);
  // Taken before sending, because after the reload siteEnabled reports the new state and the
  // change from off to on could no longer be seen.
  const bool switchesOn = enabled && !siteEnabled();
  const base::Json site = dunmere_json::objectOr(*m, "site");
  base::Json body = base::Json::object();
  const base::Json* revision = dunmere_json::member(site, "revision");
  // The site's revision as the service sent it; one beyond the whole numbers goes back as 0.
  body["revision"] = revision ? base::truncatedInteger(*revision).value_or(0) : 0;
  body["enabled"] = enabled;
  body["folder"] = autoDetect ? std::string() : QString::fromStdString(folderText()).trimmed().toStdString();
  const auto overdue = integerOf(overdueField), minutes = integerOf(minutesField);
  // An unreadable interval is put in as null, but the checks below refuse it before the body is
  // sent.
  body["overdueHours"] = overdue ? base::Json(*overdue) : base::Json();
  body["processCheckMinutes"] = minutes ? base::Json(*minutes) : base::Json();
  body["autoStartEntraPass"] = autoStartEntraPass;
  for (const char* policy : kPolicies) {
    const base::Json stored = dunmere_json::objectOr(site, policy);
    base::Json p = base::Json::object();
    const base::Json* zone = dunmere_json::member(stored, "timeZone");
    p["timeZone"] = zone && zone->is_string() ? zone->get<std::string>() : std::string("America/Vancouver");
    for (const char* count : kCounts) {
      const auto v = integerOf(retentionFields[std::string(policy) + "." + count]);
      // Daily needs at least 1, while weekly and monthly may be 0; each count may be at most 365.
      const int least = std::string(count) == "daily" ? 1 : 0;
      if (!v || *v < least || *v > 365) co_return refuse(modules_text::kRetention);
      p[count] = *v;
    }
    body[policy] = p;
  }
  if (!minutes || *minutes < 15 || *minutes > 1440) co_return refuse(modules_text::kCheckInterval);
  if (enabled && !autoDetect && QString::fromStdString(folderText()).trimmed().isEmpty()) co_return refuse(modules_text::kChooseFolder);
  if (!overdue || *overdue < 1 || *overdue > 8760) {
    // Shown where it can be corrected: the settings view with the interval's own field.
    overdueShown = true;
    if (!_in.settingsOnly) settingsView = true;
    co_return refuse(modules_text::kWarningInterval);
  }
  busy = true;
  error.reset();
  stateChange();
  auto saved = co_await send(std::move(body));
  if (!_mounted) co_return;
  if (!saved) {
    error = std::string(modules_text::kNotSaved);
  } else if (_in.settingsOnly) {
    busy = false;
    // Tells openSettings that the form was saved; the outer dialog then does the reload and the
    // sync.
    if (close) close(true);
    co_return;
  } else {
    // Brings back the stored values and the site's current revision, which the next save sends
    // along.
    co_await reload();
    if (switchesOn && _mounted && _in.callbacks.dunmereAction) syncNow();
  }
  if (_mounted) {
    busy = false;
    stateChange();
  }
}

// Opens a second dialog with just the form and waits for it. Any answer but true leaves this
// dialog as it was.
QCoro::Task<void> TarnwickModulesState::openSettings() {
  auto self = shared_from_this();
  if (!openNested) co_return;
  TarnwickModulesInputs nested;
  nested.title = _in.title;
  nested.settingsOnly = true;
  // downloadBackup and hostUpdate are not passed on, so download and updateHost return at once in
  // the nested dialog.
  nested.callbacks.moduleList = _in.callbacks.moduleList;
  nested.callbacks.dunmereSettings = _in.callbacks.dunmereSettings;
  nested.callbacks.remoteFolders = _in.callbacks.remoteFolders;
  nested.callbacks.dunmereAction = _in.callbacks.dunmereAction;
  nested.links = _in.links;
  Future<bool> answer = openNested(std::move(nested));
  co_await answer;
  if (answer.value() != true || !_mounted) co_return;
  detection.reset();
  stateChange();
  co_await reload();
  // reload has run select by now, so enabled is the value the service returned and not an earlier
  // state of the switch.
  if (_mounted && enabled && _in.callbacks.dunmereAction) syncNow();
}

// Changes the form alone; the service learns of it through save.
void TarnwickModulesState::setEnabled(bool on) {
  enabled = on;
  if (!on) stopDetectionObserver();
  if (auto m = current(); m && !hasSite(*m)) settingsView = true;
  stateChange();
  if (on) detect();
}

// Returns copies, so the entries stay valid when a later answer replaces data.
std::vector<base::Json> TarnwickModulesState::modules() const {
  std::vector<base::Json> out;
  if (!data) return out;
  if (const base::Json* list = dunmere_json::member(*data, "modules"); list && list->is_array())
    for (const auto& m : *list) out.push_back(m);
  return out;
}

// Gives nothing when no module is selected or the latest list no longer has the selected one.
std::optional<base::Json> TarnwickModulesState::current() const {
  if (!selectedId) return std::nullopt;
  for (const auto& m : modules())
    if (dunmere_json::text(m, "id") == *selectedId) return m;
  return std::nullopt;
}

base::Json TarnwickModulesState::backupStatus() const {
  auto m = current();
  return m ? dunmere_json::objectOr(*m, "status") : base::Json::object();
}

QCoro::Task<void> TarnwickModulesState::download(base::Json set) {
  auto self = shared_from_this();
  auto fetch = _in.callbacks.downloadBackup;
  if (!fetch) co_return;
  // busy also holds back periodicRefresh until the download has ended.
  busy = downloading = true;
  error.reset();
  stateChange();
  auto done = co_await fetch(std::move(set));
  if (!_mounted) co_return;
  if (!done) error = std::string(modules_text::kDownloadFailed);
  busy = downloading = false;
  stateChange();
}

QCoro::Task<void> TarnwickModulesState::updateHost() {
  auto self = shared_from_this();
  auto update = _in.callbacks.hostUpdate;
  if (!update) co_return;
  auto approved = co_await update();
  // A failed update or an answer of false leaves the dialog open. Closing with nullopt differs
  // from the true that save reports.
  if (approved && *approved && _mounted && close) close(std::nullopt);
}

void TarnwickModulesState::refreshStatus() {
  syncProgress.reset();
  // Not awaited: reload holds the state by its own shared pointer and reports through stateChange.
  reload();
}

}  // namespace tarnwick::app
