// The modules dialog's Dunmere follow-up: the folder search and its watch, the technician's
// sync, and the values and texts the panel shows of both progress sources.
#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QLineEdit>

#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/pages/technician/tarnwick_dunmere_texts.h"
#include "app/pages/technician/tarnwick_modules.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;

// Copies a progress report and adds the last-check time that was read before the sync began.
// displayedProgress() needs that mark to tell whether a later check has overtaken a report without
// a completion time. A report that is not an object becomes an empty object, so the mark can still
// be stored.
base::Json withBaseline(const base::Json& progress, double baseline) {
  base::Json copy = progress.is_object() ? progress : base::Json::object();
  copy["checkBaseline"] = baseline;
  return copy;
}

}  // namespace

// Adds this dialog's own two flags to the record, so a search can count as stale here through the
// timer of watchDiscovery() before the service marks it so.
std::optional<DunmereDiscoveryView> TarnwickModulesState::discoveryView(const base::Json& source) const {
  return dunmereDiscoveryView(source, discoveryStale, detecting);
}

// Follows one discovery report until its deadline. A new report restarts the watch, while the same
// report seen again leaves the running timer alone. When the deadline passes, discoveryStale is
// set and the view is drawn again.
void TarnwickModulesState::watchDiscovery(const base::Json& o) {
  const base::Json* d = dunmere_json::member(o, "discovery");
  // A discovery value that is not an object counts as absent: the key stays empty, and a watch
  // still running for an earlier report is dropped below.
  if (d && !d->is_object()) d = nullptr;
  // Revision, observation time, state and retry time joined by colons identify one report; a
  // change in one of the four makes it a new report.
  std::optional<std::string> key;
  if (d)
    key = dunmere_json::word(dunmere_json::member(*d, "searchRevision")) + ":" + dunmere_json::word(dunmere_json::member(*d, "observedAt")) + ":" + dunmere_json::word(dunmere_json::member(*d, "state")) + ":" +
          dunmere_json::word(dunmere_json::member(*d, "retryAt"));
  // Refreshes bring the same report repeatedly. Returning here keeps the first deadline, which
  // would otherwise move on with each refresh. The stale flag can be raised on this path but not
  // cleared.
  if (key == discoveryKey) {
    if (d && dunmere_json::isTrue(*d, "stale")) discoveryStale = true;
    return;
  }
  _discoveryTimer.reset();
  discoveryKey = key;
  // The time left is the deadline less the observation time, both taken from the answer, so the
  // viewer's clock plays no part. A deadline of 60000 observed at 45000 leaves 15000 ms. Without a
  // numeric observedAt in the report it stays 0, which makes the report stale at once.
  double remaining = 0;
  if (d && dunmere_json::number(*d, "observedAt")) {
    const double base = dunmere_json::number(o, "observedAt").value_or(*dunmere_json::number(*d, "observedAt"));
    remaining = dunmereDiscoveryDeadline(*d) - base;
  }
  discoveryStale = d && (dunmere_json::isTrue(*d, "stale") || remaining <= 0);
  if (!key || discoveryStale) return;
  std::weak_ptr<TarnwickModulesState> weak = weak_from_this();
  // The wait is rounded down to whole milliseconds and held between zero and kDiscoveryLongestMs:
  // 14999.7 becomes 14999.
  const auto wait = milliseconds(static_cast<std::int64_t>(std::clamp(std::floor(remaining), 0.0, kDiscoveryLongestMs)));
  _discoveryTimer = _ctx.timers().singleShot(wait, [weak, key] {
    auto self = weak.lock();
    // The timer holds the state weakly and compares the key again, so a timeout that belongs to a
    // replaced report cannot mark the current one stale.
    if (!self || !self->_mounted || self->discoveryKey != key) return;
    self->discoveryStale = true;
    self->stateChange();
  });
}

// Abandons the running search and forgets its result. Renewing the token makes detect() ignore the
// late answer, and detect() then leaves the detecting flag alone too, so it has to be cleared
// here. Nothing is drawn; callers follow with stateChange().
void TarnwickModulesState::stopDetectionObserver() {
  search.renew();
  detecting = false;
  detection.reset();
  _discoveryTimer.reset();
  discoveryKey.reset();
  discoveryStale = false;
}

// Gives the folders the user may choose from, and an empty list unless the search ended with
// several. Entries that are not strings are skipped and do not count towards kMaxDetectedFolders.
std::vector<std::string> TarnwickModulesState::detectedFolders() const {
  std::vector<std::string> out;
  if (!detection || dunmere_json::text(*detection, "outcome") != "multiple-folders") return out;
  const base::Json* folders = dunmere_json::member(*detection, "folders");
  if (!folders || !folders->is_array()) return out;
  for (const auto& f : *folders) {
    if (out.size() == kMaxDetectedFolders) break;
    if (f.is_string()) out.push_back(f.get<std::string>());
  }
  return out;
}

// Runs one folder search through the callback and takes its progress and result only while the
// search still matches the form. It does nothing when a search is running, the callback is
// missing, no module is current or the module is not marked interactive. Holding self keeps the
// state alive across the waits.
QCoro::Task<void> TarnwickModulesState::detect() {
  auto self = shared_from_this();
  auto action = _in.callbacks.dunmereAction;
  const auto m = current();
  if (detecting || !action || !m || !dunmere_json::isTrue(*m, "interactiveSupported")) co_return;
  // An empty path asks for automatic detection; in manual mode the folder in the field is checked
  // instead.
  const std::string path = autoDetect ? std::string() : folderText();
  // The renewal must come before the token is taken: it ends the tokens of earlier searches, and
  // the new token belongs to this one.
  search.renew();
  const LifetimeToken thisSearch = search.token();
  std::weak_ptr<TarnwickModulesState> weak = weak_from_this();
  // An answer counts only if the dialog is still mounted, no newer search began and the form would
  // still ask for the same path. A search for D:\A is dropped once the field reads D:\B.
  auto currentSearch = [weak, thisSearch, path] {
    auto s = weak.lock();
    return s && s->_mounted && thisSearch.alive() && path == (s->autoDetect ? std::string() : s->folderText());
  };
  detecting = true;
  // A queued placeholder gives the view something to show before the first progress report
  // arrives.
  detection = base::Json{{"phase", "queued"}, {"pending", true}};
  stateChange();
  // Answers a report with a text once the search is no longer current, and with nullopt while it
  // is. Each accepted report also feeds the deadline watch.
  DunmereActionListener listener = [weak, currentSearch](const base::Json& progress) -> std::optional<std::string> {
    auto s = weak.lock();
    if (!s || !currentSearch()) return std::string("Search observer closed");
    s->detection = progress;
    s->watchDiscovery(progress);
    s->stateChange();
    return std::nullopt;
  };
  std::string kind = "discover";
  auto result = co_await action(std::move(kind), path, std::move(listener));
  if (currentSearch()) {
    if (!result) {
      detection = base::Json{{"phase", "status-unavailable"}};
      stateChange();
    } else if (dunmere_json::isTrue(*result, "configurationChanged")) {
      // The settings changed during the search, so its result is dropped and the modules are
      // loaded again. Passing false keeps that load from starting another detection.
      detection.reset();
      detecting = false;
      stateChange();
      co_await reload(false);
    } else {
      detection = *result;
      watchDiscovery(*result);
      // In automatic mode the field mirrors the found folder; a hand-entered path is left alone.
      // setText() does not emit textEdited, so this does not run folderEdited() and discard the
      // result just stored.
      if (autoDetect && folderField) folderField->setText(QString::fromStdString(dunmere_json::text(*result, "folder")));
      stateChange();
    }
  }
  // This test is looser than currentSearch() on purpose of the flag: even if the path differs by
  // now, detecting must end. With a dead token the flag belongs to a newer search or was already
  // cleared.
  if (_mounted && thisSearch.alive()) {
    detecting = false;
    stateChange();
  }
}

// Accepts a path only if it is in the present result, so a click on an outdated entry has no
// effect. The chosen folder is then checked by a manual search.
QCoro::Task<void> TarnwickModulesState::chooseDetectedFolder(std::string path) {
  auto self = shared_from_this();
  const auto folders = detectedFolders();
  if (busy || detecting || std::find(folders.begin(), folders.end(), path) == folders.end()) co_return;
  // Manual mode has to be set before detect() runs, because detect() reads the folder field only
  // in that mode.
  autoDetect = false;
  if (folderField) folderField->setText(QString::fromStdString(path));
  detection.reset();
  stateChange();
  co_await detect();
}

// The old search is stopped first, since detect() returns at once while detecting is set. The new
// search is not awaited; it holds its own reference to the state.
void TarnwickModulesState::setAutoDetect(bool on) {
  autoDetect = on;
  stopDetectionObserver();
  stateChange();
  detect();
}

// A typed change makes the earlier result invalid but starts no search, so typing does not send a
// request for each key.
void TarnwickModulesState::folderEdited() {
  stopDetectionObserver();
  stateChange();
}

QCoro::Task<void> TarnwickModulesState::browseFolder() {
  auto self = shared_from_this();
  if (!_in.callbacks.remoteFolders || !openPicker) co_return;
  Future<std::string> chosen = openPicker();
  co_await chosen;
  // The picker can end without a folder, and the dialog may have closed while it was open; both
  // leave the form unchanged.
  if (!chosen.value() || !_mounted) co_return;
  stopDetectionObserver();
  autoDetect = false;
  if (folderField) folderField->setText(QString::fromStdString(*chosen.value()));
  stateChange();
  co_await detect();
}

// Runs the sync the technician asked for and mirrors its progress into the panel. A second call
// during a sync returns at once. After a complete result it waits a little and reloads, so the
// stored status catches up.
QCoro::Task<void> TarnwickModulesState::syncNow() {
  auto self = shared_from_this();
  auto action = _in.callbacks.dunmereAction;
  if (syncing || !action) co_return;
  // Read before the action starts, so that a check received later can be recognised as newer.
  // Without an earlier check the baseline is 0, and a later positive time exceeds it.
  const double baseline = dunmere_json::number(backupStatus(), "lastCheckReceivedAt").value_or(0);
  syncing = true;
  syncProgress = base::Json{{"phase", "queued"}};
  stateChange();
  std::weak_ptr<TarnwickModulesState> weak = weak_from_this();
  DunmereActionListener listener = [weak, baseline](const base::Json& progress) -> std::optional<std::string> {
    auto s = weak.lock();
    if (!s || !s->_mounted) return std::string("Panel closed");
    s->syncProgress = withBaseline(progress, baseline);
    s->stateChange();
    // Each report also asks for a fresh observation, unforced and not awaited, so the report is
    // answered without delay.
    s->refreshObservation(false);
    return std::nullopt;
  };
  std::string kind = "sync";
  auto result = co_await action(std::move(kind), std::string(), std::move(listener));
  if (result) {
    if (_mounted) {
      syncProgress = withBaseline(*result, baseline);
      stateChange();
    }
    if (dunmere_json::text(*result, "phase") == "complete" && _mounted) {
      // The Host's own report of the finished sync reaches the service a moment later.
      Future<Unit> pause = _ctx.timers().delay(kSyncReloadAfter);
      co_await pause;
      if (pause.hasError()) co_return;
      // syncing is still set during the pause and this reload, so displayedProgress() keeps the
      // technician's own result on screen until both are done.
      if (_mounted) co_await reload();
    }
  } else if (_mounted) {
    // The failure is stored as progress with the baseline, so a later check can replace it.
    // Messages from the service are shown as they are; other errors get the fixed sentence, as the
    // Host may still be working.
    base::Json failed = base::Json::object();
    failed["phase"] = "status-unavailable";
    failed["checkBaseline"] = baseline;
    failed["message"] = result.error().service ? result.error().message : std::string(modules_text::kSyncUnrefreshed);
    syncProgress = std::move(failed);
  }
  if (_mounted) {
    syncing = false;
    stateChange();
  }
}

// Returns the activity the Host reported by itself, unless it is marked terminal.
std::optional<base::Json> TarnwickModulesState::automaticActivity() const {
  const base::Json status = backupStatus();
  const base::Json* a = dunmere_json::member(status, "activity");
  if (a && a->is_object() && !dunmere_json::isTrue(*a, "terminal")) return *a;
  return std::nullopt;
}

// Either the record's own flag or the local timeout makes an activity stale.
bool TarnwickModulesState::activityStale() const {
  auto a = automaticActivity();
  return a && (dunmere_json::isTrue(*a, "stale") || activityTimedOut);
}

bool TarnwickModulesState::activityActive() const { return automaticActivity() && !activityStale(); }

// Chooses between the technician's sync and the Host's own activity. A running technician's sync
// wins, and a lone source is taken as it is. With both present, the activity wins only when the
// times show it or a check to be later.
std::optional<base::Json> TarnwickModulesState::displayedProgress() const {
  if (syncing) return syncProgress;
  auto a = automaticActivity();
  if (!a) return syncProgress;
  if (!syncProgress) return a;
  const base::Json status = backupStatus();
  const auto received = dunmere_json::number(status, "lastCheckReceivedAt");
  const std::string phase = dunmere_json::text(*syncProgress, "phase");
  // A finished sync is overtaken by a check received after its completion: completed at 1500 and
  // received at 1800 gives the activity. An unavailable status is measured against its baseline
  // instead.
  bool newer = false;
  if ((phase == "complete" || phase == "error") && dunmere_json::number(*syncProgress, "completedAt") && received)
    newer = *received > *dunmere_json::number(*syncProgress, "completedAt");
  if (phase == "status-unavailable" && dunmere_json::number(*syncProgress, "checkBaseline") && received)
    newer = *received > *dunmere_json::number(*syncProgress, "checkBaseline");
  if (newer) return a;
  // Last comparison: the activity's arrival against the completion time, or the baseline if there
  // is none. Equal times keep the technician's result.
  const auto activityAt = dunmere_json::number(*a, "receivedAt");
  auto mark = dunmere_json::number(*syncProgress, "completedAt");
  if (!mark) mark = dunmere_json::number(*syncProgress, "checkBaseline");
  if (activityAt && mark && *activityAt > *mark) return a;
  return syncProgress;
}

// The two sources are told apart by comparing values, as displayedProgress() returns a copy
// without its origin.
bool TarnwickModulesState::showingActivity() const {
  auto a = automaticActivity();
  auto shown = displayedProgress();
  return a && shown && *shown == *a;
}

bool TarnwickModulesState::showSyncProgress() const { return syncing || (showingActivity() && !activityStale()); }

// The retaining phase also covers reading a local backup, recognised by usable byte counts: 40 of
// 100 qualifies, while 120 of 100 or a total of 0 does not. syncText() words the two cases
// differently.
bool TarnwickModulesState::inspectingLocalBackup() const {
  auto d = displayedProgress();
  if (!d || dunmere_json::text(*d, "phase") != "retaining") return false;
  auto received = dunmere_json::number(*d, "received"), total = dunmere_json::number(*d, "total");
  return received && *received >= 0 && total && *total > 0 && *received <= *total;
}

// Gives the bar position, or nothing when the bar should run without a measure. A total of 0 is
// refused before the division, and 120 of 100 while uploading is held at 1.0.
std::optional<double> TarnwickModulesState::syncFraction() const {
  auto d = displayedProgress();
  if (!d) return std::nullopt;
  if (dunmere_json::text(*d, "phase") != "uploading" && !inspectingLocalBackup()) return std::nullopt;
  auto received = dunmere_json::number(*d, "received"), total = dunmere_json::number(*d, "total");
  if (!received || !total || *total <= 0) return std::nullopt;
  const double fraction = *received / *total;  // NaN for infinity over infinity
  if (std::isnan(fraction)) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0);
}

std::optional<std::string> TarnwickModulesState::syncByteText() const {
  auto d = displayedProgress();
  if (!d) return std::nullopt;
  auto received = dunmere_json::number(*d, "received"), total = dunmere_json::number(*d, "total");
  // inspectingLocalBackup() has confirmed both counts, so they can be read here without another
  // test.
  if (inspectingLocalBackup())
    return dunmereSize(base::Json(*received)) + " of " + dunmereSize(base::Json(*total)) + " read for current backup";
  if (dunmere_json::text(*d, "phase") == "uploading" && received && *received >= 0 && total && *total > 0)
    return dunmereSize(base::Json(*received)) + " of " + dunmereSize(base::Json(*total)) + " uploaded";
  return std::nullopt;
}

// Words the sync line by priority: a discovery report unless a technician's sync runs, then a
// stale activity, then the stored status if there is no progress, and last the phase of the shown
// progress.
std::string TarnwickModulesState::syncText() const {
  const base::Json status = backupStatus();
  if (auto view = discoveryView(status); view && !syncing) return view->title;
  if (showingActivity() && activityStale()) return "No recent Host progress — refresh status to check the Host.";
  auto d = displayedProgress();
  if (!d) {
    if (dunmere_json::text(status, "phase") == "error") {
      if (dunmere_json::text(status, "detail") == "configuration-unavailable")
        return "Could not refresh backup settings from the server. Automatic retry is scheduled.";
      return dunmereBackupFailureText(status).value_or("Sync failed — please retry");
    }
    if (dunmere_json::text(status, "detail") == "waiting-for-backup") return "Waiting for backup to finish — retrying automatically";
    return "Idle";
  }
  const std::string phase = dunmere_json::text(*d, "phase");
  if (phase == "status-unavailable" || phase == "status-retrying") {
    const base::Json* message = dunmere_json::member(*d, "message");
    return message && message->is_string() ? message->get<std::string>() : "Progress is unavailable. Refresh status to check the Host.";
  }
  // An outcome outside these four falls through to the phase table and reads "Sync completed".
  if (phase == "complete") {
    const std::string outcome = dunmere_json::text(*d, "outcome");
    if (outcome == "waiting-for-backup") return "Waiting for backup to finish — retrying automatically";
    if (outcome == "up-to-date") return "No new local backups awaiting upload.";
    if (outcome == "uploaded") return "Backup uploaded and verified. Remaining backups will be checked on the next sync.";
    if (outcome == "no-backups") return "No EntraPass data backups found in the selected folder.";
  }
  if (inspectingLocalBackup()) return "Verifying local backup";
  static const std::pair<const char*, const char*> phases[] = {
      {"queued", "Waiting for Host"},
      {"checking", "Checking backups"},
      {"comparing", "Comparing local backups with verified upload records"},
      {"preparing", "Zipping backup"},
      {"uploading", "Uploading backup to cloud storage"},
      {"verifying", "Verifying cloud backup"},
      {"retaining", "Applying backup retention"},
      {"complete", "Sync completed"},
      {"error", "Sync failed — please retry"}};
  for (const auto& [p, words] : phases)
    if (phase == p) return words;
  return "Waiting for Host update";
}

// A search or a sync postpones the next check, so those texts come before a time. The time is
// shown only if it lies after the observation: next 5000 at 4000 is shown, at 5000 it is not.
// Without observedAt the viewer's clock is used.
std::string TarnwickModulesState::nextCheckText(const base::Json& s) const {
  if (auto view = discoveryView(s)) return view->searching ? "After backup folder search" : "Waiting for Host search";
  if (syncing || activityActive()) return "After current sync";
  if (activityStale()) return "Waiting for Host update";
  auto next = dunmere_json::number(s, "nextCheckAt");
  const double observed = dunmere_json::number(s, "observedAt").value_or(static_cast<double>(wallNowMs()));
  if (next && *next > observed && !nextCheckDue) return dunmereStamp(base::Json(*next));
  return "Waiting for Host check";
}

// Works out the facts that the headline, colour and texts share, so they are drawn from one
// judgement. It changes only its own copy of the status.
TarnwickModulesState::Panel TarnwickModulesState::panel(const base::Json& m) const {
  Panel p;
  p.status = dunmere_json::objectOr(m, "status");
  // In the settings view the figures of a completed search replace those of the stored status,
  // with "count" becoming "localSets". Figures the search lacks keep their stored value.
  if (settingsView && detection && dunmere_json::text(*detection, "phase") == "complete") {
    for (auto [from, to] : {std::pair{"count", "localSets"}, {"localBytes", "localBytes"}, {"backupVersion", "backupVersion"},
                            {"backupEdition", "backupEdition"}})
      if (const base::Json* v = dunmere_json::member(*detection, from)) p.status[to] = *v;
  }
  // A search result takes the place of the whole stored status as the source of the flags below.
  p.source = detection ? *detection : p.status;
  p.view = discoveryView(p.source);
  const std::string phase = dunmere_json::text(p.source, "phase"), detail = dunmere_json::text(p.source, "detail");
  // True for a typed folder that has not been searched yet: manual mode, no result, no running
  // search and a field that is not blank.
  p.selectedLocation = !detection && !detecting && !autoDetect && !QString::fromStdString(folderText()).trimmed().isEmpty() &&
                       !dunmere_json::isObject(p.source, "discovery");
  // A folder name alone is not enough; an error or a demand for a folder cancels it. hasBackups
  // builds on this and also needs a backup time above 0.
  p.located = !dunmere_json::text(p.source, "folder").empty() && detail != "folder-required" && phase != "error";
  p.failed = phase == "error" && !p.view && detail != "folder-required" && !dunmere_json::isTrue(p.source, "configurationPending");
  auto last = dunmere_json::number(p.source, "lastBackupAt");
  p.hasBackups = p.located && last && *last > 0;
  p.waiting = !p.failed && detail == "waiting-for-backup";
  p.dateWarning = !p.failed && dunmere_json::isTrue(p.source, "backupDateWarning");
  // A search report that confirms nothing is never shown as good news, whatever the
  // last backup was.
  p.attention = !p.hasBackups || p.waiting || p.dateWarning || (p.view && !p.view->confirmed);
  return p;
}

// Takes the first matching explanation, from the most specific to the general. The search view
// comes first, then several found folders, pending settings, errors, a doubtful date, an
// unfinished backup and at last the plain findings.
std::string TarnwickModulesState::discoveryText(const Panel& p) const {
  if (p.view) return p.view->detail;
  if (!detectedFolders().empty())
    return detection && dunmere_json::isTrue(*detection, "searchIncomplete") ? "Some locations could not be searched. Choose a found folder or retry."
                                                               : "Multiple backup locations found. Choose the folder to use.";
  const base::Json& s = p.source;
  if (dunmere_json::isTrue(s, "configurationPending")) return "Waiting for the Host to check the selected backup folder…";
  if (dunmere_json::text(s, "phase") == "error") {
    if (dunmere_json::text(s, "detail") == "configuration-unavailable")
      return "Could not refresh backup settings from the server. Automatic retry is scheduled.";
    return dunmereBackupFailureText(s).value_or(
        "The Host could not complete the backup check. Retry the check or review the backup settings.");
  }
  if (dunmere_json::isTrue(s, "backupDateWarning"))
    return "A backup filename has a date that cannot be confirmed. Dunmere will still upload it, but local and cloud cleanup are "
           "paused to preserve recovery points. Check the backup name and the EntraPass computer date.";
  if (dunmere_json::text(s, "detail") == "waiting-for-backup") {
    std::string out = "A backup is still being written. Dunmere will retry automatically";
    if (const base::Json* next = dunmere_json::member(s, "nextCheckAt"); next && next->is_number()) out += " at " + dunmereStamp(*next);
    return out + ". Local backups are preserved.";
  }
  if (auto last = dunmere_json::number(s, "lastBackupAt"); last && *last > 0)
    return "Backups located — most recent backup " + dunmereBackupAge(*last, static_cast<double>(wallNowMs())) + ".";
  if (!dunmere_json::text(s, "folder").empty()) return "Folder located; no dated EntraPass backup confirmed yet.";
  return "Backups have not been located yet.";
}

}  // namespace tarnwick::app
