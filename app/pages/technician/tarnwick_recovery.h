#pragma once
// Session recovery in the technician app. The session window's controller keeps a
// dropped session's page, asks the main window what the service knows about the computer
// and resumes the same core session with a fresh authorization; the main window's
// bridge answers those questions with the console's client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QWidget>

#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_api.h"
#include "app/native/lifetime.h"
#include "base/json/strict_json.h"

class QLabel;
class QPushButton;

namespace tarnwick::app {

namespace recovery_text {
inline constexpr std::string_view kReconnecting = "Reconnecting…";
inline constexpr std::string_view kWaitingForNetwork = "Waiting for the network…";
inline constexpr std::string_view kCheckingTendline = "Checking the Tendline session…";
inline constexpr std::string_view kSessionEnded = "The session has ended.";
inline constexpr std::string_view kReturnToViewer = "The session has ended. Return to the Viewer to connect again.";
inline constexpr std::string_view kCannotResume = "This connection cannot be resumed. Open it from the computer list.";
inline constexpr std::string_view kSignInToReconnect = "Sign in to Viewer again to reconnect.";
inline constexpr std::string_view kRemoteUnavailable = "Remote access is unavailable for this computer.";
inline constexpr std::string_view kOffline = "Computer is offline. Retrying automatically…";
inline constexpr std::string_view kTendlineChanged = "The Tendline authorization changed.";
inline constexpr std::string_view kTendlineInterrupted = "Connection interrupted. Checking the Tendline session…";
inline constexpr std::string_view kCustomerClosed = "The customer ended the session by closing the Tendline window.";
inline constexpr std::string_view kTendlineExpired = "This Tendline session has expired. Ask the customer to reopen Tendline.";
inline constexpr std::string_view kTendlineEnded =
    "The Tendline connection has ended. Ask the customer to reopen Tendline to start a new session.";
}  // namespace recovery_text

inline constexpr std::chrono::seconds kInspectLimit{20};
inline constexpr std::chrono::seconds kStatusLimit{45};
inline constexpr std::chrono::seconds kResumeLimit{5};
inline constexpr std::chrono::seconds kFirstFrameLimit{45};

// Whether a disconnect message describes a connection loss that recovery may handle.
bool tarnwickRecoverable(const base::Json& message);

// Whether an update recovery record describes an update of this Host in progress now.
bool tarnwickCurrentUpdateRecovery(const base::Json& record, const base::Json& installedVersion, std::int64_t nowMs);

struct TarnwickRecoveryCallbacks {
  // Show the overlay with the message and hold the session (input paused, dialogs gone).
  std::function<void(const std::string& message)> status;
  // Recovery gave up: the overlay without a message and the "Session ended" box.
  std::function<void(const std::string& message)> stopped;
  std::function<void()> success;
  // The Tendline customer closed the session: its tabs close.
  std::function<void()> customerClosed;
  // Hands a launch link to the core; the core's status ("started", "closed", "invalid",
  // ...), or nothing when no answer came within the limit.
  std::function<QCoro::Task<std::optional<std::string>>(std::string link, std::chrono::milliseconds limit)> resume;
  // The main window's reply to a request; nothing when it failed or did not come in time.
  std::function<QCoro::Task<std::optional<base::Json>>(std::string method, std::string peer, std::chrono::milliseconds limit)>
      askMainWindow;
  // The session window's timers (one pending step at a time).
  std::function<std::unique_ptr<UiTimer>(std::chrono::milliseconds, std::function<void()>)> arm;
};

class TarnwickRecovery : public std::enable_shared_from_this<TarnwickRecovery> {
 public:
  static std::shared_ptr<TarnwickRecovery> create(std::string peer, bool tendline, TarnwickRecoveryCallbacks callbacks);

  // True when recovery takes the message over and no error box may show for it.
  bool disconnected(const base::Json& message);
  void frameReceived();
  void dispose();

  bool active() const { return _active; }
  bool stopped() const { return _stopped; }
  bool resuming() const { return _resuming; }
  int attempts() const { return _attempt; }

 private:
  TarnwickRecovery(std::string peer, bool tendline, TarnwickRecoveryCallbacks callbacks);
  bool current(const LifetimeToken& g) const { return !_disposed && !_stopped && g.alive(); }
  void report(std::string_view message);
  void stop(std::string message, bool customerClose = false);
  void arm(std::chrono::milliseconds delay, void (TarnwickRecovery::*step)(LifetimeToken), LifetimeToken g);
  void cancel() { _timer.reset(); }
  void inspectStep(LifetimeToken g) { inspect(g); }
  QCoro::Task<void> inspect(LifetimeToken g);
  void statusCheck(LifetimeToken g);
  QCoro::Task<void> statusPass(LifetimeToken g);

  std::string _peer;
  bool _tendline;
  TarnwickRecoveryCallbacks _cb;
  std::unique_ptr<UiTimer> _timer;
  int _attempt = 0;
  Lifetime _round;  // renewed when a recovery starts or ends: steps of an earlier one do nothing
  bool _disposed = false, _active = false, _stopped = false, _resuming = false, _checking = false;
};

// The main window's answer to "tarnwick-recovery-inspect" and "tarnwick-recovery-status".
// `api` is the live console's client (none when nobody is signed in); `stillActive` tells
// whether it is still the live one. Nothing: the request fails (the session window
// retries as after a network failure).
QCoro::Task<std::optional<base::Json>> tarnwickRecoveryAnswer(std::shared_ptr<TarnwickApi> api, std::function<bool()> stillActive,
                                                             std::string method, base::Json argument);

// The view over a recovering session: the body (no input while blocked), the banner with
// a spinner, the message and "Disconnect", and the page's blockable layer on top.
class TarnwickRecoveryOverlay final : public QWidget {
 public:
  // `surface` and `text`: the theme's card and body text colours (ARGB).
  TarnwickRecoveryOverlay(QWidget* body, QWidget* blockLayer, std::function<void()> onDisconnect, std::uint32_t surface,
                          std::uint32_t text, QWidget* parent = nullptr);
  void setState(bool blocked, const std::string& message);
  bool blocked() const { return _blocked; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QWidget* _body;
  QWidget* _blockLayer;
  QWidget* _banner;
  QLabel* _message;
  QWidget* _spinner;
  bool _blocked = false;
};

}  // namespace tarnwick::app
