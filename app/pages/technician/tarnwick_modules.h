#pragma once
// "Manage Modules" of one computer: the modules the service reports for it, the picked
// module's panel (the Dunmere backup panel with its settings form, folder search, sync
// progress and status overview), kept fresh every 15 seconds. Every read and change goes
// through the callbacks its opener hands in; a late answer never overwrites a newer one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QUrl>

#include "app/shell/future.h"
#include "app/pages/technician/tarnwick_console_dialogs.h"
#include "app/pages/technician/tarnwick_dunmere_discovery.h"
#include "app/native/lifetime.h"

class QLineEdit;
class QWidget;

namespace tarnwick::app {

class ShellContext;
class UiTimer;
class ModulesView;

inline constexpr std::chrono::seconds kModulesRefreshEvery{15};
inline constexpr std::chrono::seconds kModulesRefreshSpacing{10};
inline constexpr std::chrono::milliseconds kActivityLongest{90'000};
inline constexpr std::chrono::seconds kSyncReloadAfter{5};
inline constexpr int kWideModulesDialog = 650;
inline constexpr std::size_t kMaxDetectedFolders = 32;

namespace modules_text {
inline constexpr std::string_view kLoadFailed = "Could not load module settings. Please refresh.";
inline constexpr std::string_view kChooseDetected = "Choose one of the detected backup folders before saving.";
inline constexpr std::string_view kRetention = "Enter valid retention counts (0–365; at least one daily).";
inline constexpr std::string_view kCheckInterval = "Check EntraPass every 15–1440 minutes.";
inline constexpr std::string_view kChooseFolder = "Choose the backup folder on this computer.";
inline constexpr std::string_view kWarningInterval = "Enter a warning interval between 1 and 8760 hours.";
inline constexpr std::string_view kNotSaved = "Settings were not saved. Refresh and try again.";
inline constexpr std::string_view kDownloadFailed = "Download did not finish. Refresh and try again.";
inline constexpr std::string_view kSyncUnrefreshed = "Progress could not be refreshed. The Host may still be syncing.";
}  // namespace modules_text

// Where the overview's outside links lead (build settings of the viewer).
struct TarnwickModulesLinks {
  std::string entrapassDownloads;
  std::string webAdmin;
  std::function<bool(const QUrl&)> openBrowser;
};

// The dynamic-DNS module's panel, given its record and the module call; none shows only
// the module's name.
using TarnwickDdnsPanel = std::function<QWidget*(const base::Json& record, TarnwickModulesCallbacks& callbacks)>;

struct TarnwickModulesInputs {
  std::string title;
  bool settingsOnly = false;
  TarnwickModulesCallbacks callbacks;  // a missing callback switches its controls off
  TarnwickModulesLinks links;
  TarnwickDdnsPanel ddnsPanel;
};

// The dialog's state; the view is drawn anew from it on every change.
class TarnwickModulesState : public std::enable_shared_from_this<TarnwickModulesState> {
 public:
  TarnwickModulesState(ShellContext& ctx, TarnwickModulesInputs inputs);
  ~TarnwickModulesState();

  // First load and the periodic refresh; then the view may be shown.
  void initState();
  void dispose();
  bool mounted() const { return _mounted; }

  QCoro::Task<void> reload(bool detectAfterLoad = true);
  QCoro::Task<void> refreshObservation(bool force = false);
  void acceptObservation(const base::Json& answer);
  void select(const base::Json& module);
  void periodicRefresh();

  // The Dunmere form (settings, folder search, sync, picker, download).
  QCoro::Task<void> save();
  QCoro::Task<void> openSettings();
  void setEnabled(bool on);
  QCoro::Task<void> detect();
  void watchDiscovery(const base::Json& observation);
  void stopDetectionObserver();
  std::vector<std::string> detectedFolders() const;
  QCoro::Task<void> chooseDetectedFolder(std::string path);
  void setAutoDetect(bool on);
  void folderEdited();
  QCoro::Task<void> browseFolder();
  QCoro::Task<void> syncNow();
  QCoro::Task<void> download(base::Json set);
  QCoro::Task<void> updateHost();
  void refreshStatus();

  // Derived values.
  std::vector<base::Json> modules() const;
  std::optional<base::Json> current() const;
  base::Json backupStatus() const;
  std::optional<base::Json> automaticActivity() const;
  bool activityStale() const;
  bool activityActive() const;
  std::optional<base::Json> displayedProgress() const;
  bool showingActivity() const;
  bool showSyncProgress() const;
  bool inspectingLocalBackup() const;
  std::optional<double> syncFraction() const;
  std::optional<std::string> syncByteText() const;
  std::string syncText() const;
  std::string nextCheckText(const base::Json& status) const;
  std::optional<DunmereDiscoveryView> discoveryView(const base::Json& source) const;

  // The panel values of one module record.
  struct Panel {
    base::Json status, source;
    std::optional<DunmereDiscoveryView> view;
    bool selectedLocation = false, located = false, failed = false, hasBackups = false, waiting = false, dateWarning = false,
         attention = false;
  };
  Panel panel(const base::Json& module) const;
  std::string discoveryText(const Panel& p) const;
  std::string folderText() const;
  QWidget* keeper() const { return _keeper.get(); }

  // Fields, for the view and for tests.
  const TarnwickModulesInputs& inputs() const { return _in; }
  ShellContext& context() { return _ctx; }
  std::optional<base::Json> data, detection, syncProgress;
  std::optional<std::string> error, selectedId;
  bool busy = false, enabled = false, autoStartEntraPass = true, autoDetect = true, settingsView = false;
  bool detecting = false, syncing = false, downloading = false, refreshing = false;
  bool discoveryStale = false, activityTimedOut = false, nextCheckDue = false;
  bool overdueShown = false;  // a stored warning interval out of range is shown for correction
  std::optional<std::string> discoveryKey, activityKey;
  std::optional<double> nextCheckAt;
  // Renewed by each load (and each search): an answer of an older one is not taken.
  Lifetime load, search;
  std::optional<std::chrono::milliseconds> lastRefreshAt;
  QPointer<QLineEdit> minutesField, folderField, overdueField;
  std::map<std::string, QPointer<QLineEdit>> retentionFields;  // "localPolicy.daily" ...

  // Closes the dialog (a result only from the settings-only form's save).
  std::function<void(std::optional<bool>)> close;
  // Draws the view again.
  std::function<void()> changed;
  // Opens the nested settings-only form; default: a second dialog of this kind.
  std::function<Future<bool>(TarnwickModulesInputs)> openNested;
  // Opens the folder picker; default: the picker dialog.
  std::function<Future<std::string>()> openPicker;

 private:
  void stateChange() {
    if (_mounted && changed) changed();
  }
  bool siteEnabled() const;
  base::Json mergeDunmere(const base::Json& previous, const base::Json& next) const;
  std::chrono::milliseconds now() const;
  std::int64_t wallNowMs() const;
  void fillField(QPointer<QLineEdit>& field, const std::string& text);

  ShellContext& _ctx;
  TarnwickModulesInputs _in;
  std::unique_ptr<QWidget> _keeper;  // holds the form's fields between two drawings
  bool _mounted = true;
  std::unique_ptr<UiTimer> _refreshTimer, _activityTimer, _nextCheckTimer, _discoveryTimer;
};

// Opens the dialog; it completes with true only after a save in the settings-only form.
Future<bool> showTarnwickModules(ShellContext& ctx, TarnwickModulesInputs inputs);
// The same for a state made by the caller (tests hold it to look inside).
Future<bool> showTarnwickModules(ShellContext& ctx, std::shared_ptr<TarnwickModulesState> state);

// The outside links of the shipped viewer.
TarnwickModulesLinks tarnwickModulesLinks();

// Opens the dialog in a window and completes when it closed; nothing without a shell.
QCoro::Task<void> openTarnwickModules(ShellContext* ctx, TarnwickModulesInputs inputs);

}  // namespace tarnwick::app
