#pragma once
// "Wake PC": what the service knows about waking one computer, the two ways it can try
// (helper Hosts on the same network, or the site's router) and the delivery of the latest
// attempt of each, refreshed every 3 seconds while the dialog is open. The viewer sends
// no packet itself: every attempt is a request to the service.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_api.h"
#include "app/native/lifetime.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;
struct ThemeData;

inline constexpr std::chrono::seconds kWakeRefreshEvery{3};
inline constexpr std::size_t kWakeMaxHelpers = 100;
inline constexpr int kWakeSideBySide = 720;

namespace wake_text {
inline constexpr std::string_view kFinding = "Finding wake options…";
inline constexpr std::string_view kOnline = "This PC is online. You can connect now.";
inline constexpr std::string_view kNotSent = "No wake packet was confirmed sent. ";
inline constexpr std::string_view kNotAvailable = "A selected PC is no longer available. Choose PCs again.";
inline constexpr std::string_view kCooldown = "Wait one minute between attempts with this method.";
inline constexpr std::string_view kPortError = "Use 7, 9, or 1024–65535";
}  // namespace wake_text

// The label of a request status; "Waiting for result" for any other value.
std::string wakeStatusLabel(const std::string& status);
// Whether a port text names a port a wake rule may use: 7, 9 or 1024 to 65535.
bool wakePortValid(const std::string& text);
// A member read as a list of objects; empty when missing or not a list.
std::vector<base::Json> wakeRows(const base::Json& object, const char* key);
// "address/prefix · mac" of each adapter.
std::vector<std::string> wakeAdapterLines(const base::Json& adapters);

// What the dialog knows and does; the view draws it anew on every revision.
class TarnwickWakeState {
 public:
  TarnwickWakeState(std::shared_ptr<TarnwickApi> api, base::Json record);

  QCoro::Task<void> refresh();
  void received(base::Json options);
  QCoro::Task<void> attempt(std::string method);
  // The technician typed in the port field.
  void portTyped(const std::string& text);
  // The chooser's answer: empty for the automatic matches, else the chosen ids.
  void chose(std::vector<std::string> ids);
  void close();

  // Derived values.
  bool open() const { return _open; }
  bool validPort() const { return wakePortValid(portText); }
  std::vector<base::Json> manualCandidates() const;
  bool manualReady() const;
  bool active(const std::string& method) const;
  bool coolingDown(const std::string& method) const;
  bool canAttempt(const std::string& method) const;
  bool chooserEnabled() const { return _open && options && !loadError && !sending; }
  // The helpers shown on the same-LAN card.
  std::vector<base::Json> helperList() const;
  base::Json member(const char* key) const;  // a member of the options as an object, else {}
  base::Json request(const std::string& method) const;  // the method's entry of `requests`, or null

  const base::Json& record() const { return _record; }
  std::optional<base::Json> options;
  std::optional<std::string> loadError, attemptError, sending;
  std::optional<std::vector<std::string>> helperIds;
  std::string portText = "9";
  bool refreshing = false, portEdited = false;
  Reactive<int> revision{0};

 private:
  void bump() { revision.set(revision.get() + 1); }

  std::shared_ptr<TarnwickApi> _api;
  base::Json _record;
  std::string _path;
  bool _open = true;
  Lifetime _sinceAttempt;  // renewed by each attempt: options read before it are not taken
  Lifetime _lifetime;
};

// The dialog's content: two method cards under the notices, drawn from the state.
class TarnwickWake final : public QWidget {
 public:
  TarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state, QWidget* parent = nullptr);
  ~TarnwickWake() override;

  const std::shared_ptr<TarnwickWakeState>& state() const { return _state; }
  // Opens the helper chooser; by default the chooser dialog.
  std::function<Future<std::vector<std::string>>(std::shared_ptr<TarnwickWakeState>)> openChooser;
  QCoro::Task<void> chooseHelpers();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Card {
    QPointer<QWidget> frame;
    QVBoxLayout* top = nullptr;     // texts above the port field
    QVBoxLayout* bottom = nullptr;  // reason, cooldown note, status
    QPointer<QPushButton> button;
  };
  QWidget* buildCard(const std::string& method, Card& card);
  void redraw();
  void fillSameLan();
  void fillBottom(const std::string& method, Card& card);

  ShellContext& _ctx;
  std::shared_ptr<TarnwickWakeState> _state;
  int _listener = 0;
  QBoxLayout* _cards = nullptr;
  QPointer<QLabel> _finding, _online, _error, _portError;
  QPointer<QLineEdit> _port;
  Card _helper, _router;
  Lifetime _lifetime;
};

// The chooser of helper Hosts; the chosen ids in the order they were ticked (empty: use
// the automatic matches), or nothing when cancelled.
Future<std::vector<std::string>> showWakeHelperChooser(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state);

// Opens "Wake PC" for the computer; completes when it closes. The refresh timer runs on
// the window's timers while it is open.
Future<bool> showTarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record);
Future<bool> showTarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state);

}  // namespace tarnwick::app
