#pragma once
// The technician app's home page: sign-in while nobody is signed in, then the fleet of
// the organisation's computers with presence, filters and Connect. It owns the main
// window's web-service client and keeps the inventory fresh on the window's timers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QFuture>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/service/tarnwick_api.h"
#include "app/pages/technician/tarnwick_console_dialogs.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_presence.h"
#include "app/native/lifetime.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QCheckBox;
class QProgressBar;
class QStackedWidget;
class QMenu;

namespace tarnwick::app {

class WindowContext;
class UiTimer;
class TarnwickComputerList;
class TarnwickSignInCallback;

// Controls that open pages of other parts of the viewer. An empty seam leaves its
// control inert until that part fills it.
struct TarnwickConsoleSeams {
  std::function<void(std::shared_ptr<TarnwickApi>)> openAddComputer;
  std::function<void(std::shared_ptr<TarnwickApi>, bool admin)> openActivity;
  std::function<void(std::shared_ptr<TarnwickApi>, bool admin)> openSettings;
  std::function<void(std::shared_ptr<TarnwickApi>)> openTendline;
  // Viewer update checks: "startup", "background" or "manual".
  std::function<void(const std::string& kind)> checkUpdates;
  // The dialogs of the row menu that other pages own.
  TarnwickConsoleDialogs dialogs;
  // The manage-users window's client and right.
  std::function<void(std::shared_ptr<TarnwickApi>, bool canManageUsers)> configureManageUsers;
};

// The outcome of a console action: a TarnwickError shows its message; any other
// failure the generic text.
struct ConsoleOutcome {
  bool ok = true;
  std::optional<TarnwickError> error;
  static ConsoleOutcome success() { return {}; }
  static ConsoleOutcome failed(TarnwickError e) { return {false, std::move(e)}; }
  static ConsoleOutcome other() { return {false, std::nullopt}; }
};

inline constexpr std::chrono::seconds kInventoryTick{5};
inline constexpr std::chrono::seconds kStatusTick{1};
inline constexpr std::chrono::seconds kUpdateTick{14'400};
inline constexpr std::int64_t kMetadataEveryMs = 30'000;

namespace console_text {
inline constexpr std::string_view kRequestFailed = "The request could not be completed. Please try again.";
inline constexpr std::string_view kListNotRefreshed = "The computer list could not be refreshed. It will retry automatically.";
inline constexpr std::string_view kNoComputersMatch = "No computers match your filters.";
inline constexpr std::string_view kNoComputersAssigned =
    "No computers assigned. Install Host on a computer and sign in during setup, or ask your administrator for access.";
inline constexpr std::string_view kConnectionsPaused = "Ossling connections are paused by your administrator.";
inline constexpr std::string_view kEmailNotice =
    "Check your email. Open the link on this computer. Enter an authenticator code if required. The link expires in 10 minutes.";
}  // namespace console_text

class TarnwickTechnicianPage final : public QWidget {
 public:
  struct Options {
    // The page's client; default: a client over the saved sign-in for the build's service.
    std::function<std::shared_ptr<TarnwickApi>()> makeApi;
    // Opens an address in the system's browser; false when the system refused.
    std::function<bool(const QUrl&)> openBrowser;
    // This computer's Host identity; default: the installed Host's programs.
    std::function<QCoro::Task<base::Json>()> localIdentity;
    // Debug output (the UI's debug printer by default).
    std::function<void(const std::string&)> debugPrint;
    // Waits between polls of a device action; false when the window went first.
    // Default: the window's timers.
    std::function<QCoro::Task<bool>(std::chrono::milliseconds)> wait;
    // The system's save-file dialog (title, proposed file name, the one extension); the
    // chosen path, or nothing when cancelled.
    std::function<QCoro::Task<std::optional<std::string>>(std::string title, std::string proposed, std::string extension)>
        chooseSavePath;
    TarnwickConsoleSeams seams;
  };

  explicit TarnwickTechnicianPage(WindowContext& instance, Options options = {}, QWidget* parent = nullptr);
  ~TarnwickTechnicianPage() override;

  // State, for the views and for tests.
  const std::shared_ptr<TarnwickApi>& api() const { return _api; }
  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  bool signedIn() const { return _me.has_value(); }
  bool codeStep() const { return _codeStep; }
  const std::vector<base::Json>& devices() const { return _devices; }
  const base::Json& localIdentity() const { return _localIdentity; }
  std::int64_t inventoryRetryAt() const { return _inventoryRetryAt; }
  TarnwickPresence& presence() { return _presence; }
  TarnwickComputerList* computerList() const { return _list; }
  std::string onlineSummary() const;
  std::vector<const base::Json*> shownComputers() const;

  // Operations of the page, as its controls run them.
  QCoro::Task<void> run(std::function<QCoro::Task<ConsoleOutcome>()> action);
  // The field a failed request hands the focus back to: the one being typed in, else the
  // sign-in step's field to correct.
  QLineEdit* fieldToCorrect(QLineEdit* typing) const;
  QCoro::Task<ConsoleOutcome> refresh(bool background = false);
  QCoro::Task<void> refreshInBackground();
  void refreshFailed(const ConsoleOutcome& failure, const LifetimeToken& signIn);
  void clearSession();
  QCoro::Task<ConsoleOutcome> signIn();
  void cancelPasswordSignIn();
  void switchSignInForm();
  QCoro::Task<ConsoleOutcome> emailSignIn();
  QCoro::Task<ConsoleOutcome> harrowbySignIn();
  QCoro::Task<ConsoleOutcome> signOut();
  QCoro::Task<ConsoleOutcome> connect(base::Json record, bool files = false);
  std::function<void()> connectionAction(const base::Json& record);
  bool isThisComputer(const base::Json& record) const;
  QCoro::Task<void> deviceAction(std::string kind, base::Json record);
  std::function<void()> groupsAction(const base::Json& record);
  // The modules dialog's callbacks bound to one computer.
  TarnwickModulesCallbacks modulesCallbacks(const base::Json& record);
  // Saves one verified backup where the technician chooses.
  QCoro::Task<TarnwickResult<void>> downloadDunmere(base::Json backup);
  // Marks a computer's Host update as queued in the console's copy and redraws.
  void markHostUpdateQueued(const std::string& deviceId);
  // Expires with the page, which goes before its window's context.
  LifetimeToken liveness() const { return _lifetime.token(); }
  WindowContext& instance() { return _instance; }
  const Options& options() const { return _options; }
  void inventoryTick();
  void statusTick();

 private:
  bool can(const std::string& capability) const { return gates().can(capability); }
  TarnwickUserGates gates() const { return TarnwickUserGates{_me ? &*_me : nullptr}; }
  std::int64_t clockNow() const;
  std::string statusSnapshot() const;
  void print(const std::string& line) const;

  QCoro::Task<ConsoleOutcome> refreshInventory(bool foreground);
  QCoro::Task<ConsoleOutcome> refreshMetadata();
  QCoro::Task<ConsoleOutcome> readInventory(LifetimeToken g, bool foreground);
  QCoro::Task<ConsoleOutcome> readMetadata(LifetimeToken g);
  void refreshLocalIdentity(LifetimeToken g);
  QCoro::Task<void> identityRead(LifetimeToken g);
  QCoro::Task<ConsoleOutcome> restoreAtStart();
  QCoro::Task<ConsoleOutcome> clearRememberedUsername();
  QCoro::Task<ConsoleOutcome> openPasswordRecovery();
  QCoro::Task<void> readSignInOptions();
  void handNamesToCore();

  void buildViews();
  void applyLook();
  QPixmap platformPicture(const std::string& word);
  QWidget* buildSignInView();
  QWidget* buildFleetView();
  void repaint();
  void repaintSignIn();
  // The sign-in view opens with the keyboard in its first field to fill (none while busy).
  void focusSignInView();
  void repaintFleet();
  void actionsFor(QWidget* cell, const base::Json& record);
  void showRowMenu(QToolButton* anchor, const std::string& deviceId);
  const base::Json* deviceById(const std::string& id) const;
  void showGroupMenu();
  void fitTitleRow();

 protected:
  // Coming back to the page (its tab chosen again) gives the keyboard back to where it was
  // when the page went, or to the search field of the fleet.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:

  QCoro::Task<ConsoleOutcome> renameFlow(base::Json record);
  QCoro::Task<ConsoleOutcome> deleteFlow(base::Json record);
  QCoro::Task<ConsoleOutcome> groupsFlow(base::Json record);
  QCoro::Task<ConsoleOutcome> shareFlow(bool group, base::Json record);
  QCoro::Task<ConsoleOutcome> manageUsersFlow(bool dark);

  WindowContext& _instance;
  Options _options;

  std::shared_ptr<TarnwickApi> _api;
  std::unique_ptr<UiTimer> _inventoryTimer, _statusTimer, _updateTimer;
  TarnwickPresence _presence;
  std::optional<std::int64_t> _metadataStartedAt;
  Lifetime _signIn;  // renewed when the session is cleared: work of the old sign-in drops its results
  std::optional<QFuture<ConsoleOutcome>> _inventoryRead, _metadataRead;
  std::uint64_t _inventoryReadId = 0, _metadataReadId = 0;
  bool _identityRead = false;
  bool _inventoryDelayed = false;
  std::int64_t _inventoryRetryAt = 0;
  std::string _lastStatusSnapshot;
  std::unique_ptr<TarnwickSignInCallback> _signInCallback;
  std::optional<base::Json> _me;
  base::Json _localIdentity = base::Json::object();
  std::vector<base::Json> _devices;
  std::vector<std::pair<std::string, std::string>> _groups;  // id, name
  std::set<std::string> _hiddenGroups;
  int _inventoryRefreshCount = 0;
  std::optional<std::string> _error;
  bool _busy = false;
  bool _backgroundRefreshing = false;
  bool _onlineOnly = false;
  bool _harrowbyOffered = false;
  bool _emailSignInOffered = false;
  bool _emailLinkMode = false;
  bool _showPassword = false;
  bool _codeStep = false;
  // The code field takes the focus once the sign-in that asked for it has ended: while it runs
  // the form is disabled, and a disabled field does not keep a focus given to it.
  bool _focusCodeField = false;
  std::optional<std::string> _signInNotice;

  // Views.
  QStackedWidget* _main = nullptr;
  QProgressBar* _progress = nullptr;
  QLineEdit *_email = nullptr, *_password = nullptr, *_code = nullptr, *_search = nullptr;
  QWidget *_header = nullptr, *_userBlock = nullptr;
  QLabel *_userName = nullptr;
  QPushButton *_signOutButton = nullptr, *_activityButton = nullptr;
  QToolButton* _settingsButton = nullptr;
  // Sign-in view.
  QWidget *_passwordForm = nullptr, *_codeForm = nullptr;
  QLabel *_codeEmail = nullptr, *_signInNoticeLabel = nullptr, *_signInError = nullptr;
  QPushButton *_signInButton = nullptr, *_verifyButton = nullptr, *_cancelCodeButton = nullptr, *_forgotButton = nullptr;
  QPushButton *_harrowbyChoice = nullptr, *_mailChoice = nullptr, *_cancelSignInButton = nullptr;
  QToolButton *_showPasswordButton = nullptr, *_clearEmailButton = nullptr;
  QLabel* _passwordLabel = nullptr;
  // Fleet view.
  QBoxLayout* _titleRow = nullptr;
  QHBoxLayout* _titleButtons = nullptr;
  QLabel *_computersTitle = nullptr, *_summary = nullptr, *_pausedNotice = nullptr, *_fleetError = nullptr;
  QPushButton *_addComputer = nullptr, *_manageUsers = nullptr, *_tendline = nullptr, *_refreshButton = nullptr;
  QToolButton *_groupFilter = nullptr, *_clearSearch = nullptr;
  QMenu* _groupMenu = nullptr;
  QPointer<QMenu> _rowMenu;  // the open row menu, if any
  QCheckBox* _onlineOnlyBox = nullptr;
  TarnwickComputerList* _list = nullptr;
  QPushButton* _versionLabel = nullptr;
  int _shownView = -1;             // the main area's view at the last repaint
  QPointer<QWidget> _focusOnHide;  // where the keyboard was inside the page when it went
  std::map<std::string, QPixmap> _pictures;
  Lifetime _lifetime;
};

// The Home page of the main window: the console in the technician app.
QWidget* buildTarnwickTechnicianPage(WindowContext& instance);

}  // namespace tarnwick::app
