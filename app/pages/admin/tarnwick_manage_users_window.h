#pragma once
// The Manage Users window: a sub-window that holds no sign-in of its own. Its loads and
// saves travel to the main window, which checks the caller and makes them with the
// console's signed-in client. Both sides live here: `TarnwickManageUsersWindow` in the
// main window, and the window's own entry, page and relay client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QWidget>

#include "app/service/tarnwick_api.h"
#include "app/pages/admin/tarnwick_manage_users.h"
#include "engine/encodable_value.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;

inline constexpr const char* kManageUsersMethod = "tarnwick-manage-users";
inline constexpr const char* kManageUsersTitle = "Manage Users — Tarnwick Viewer";
inline constexpr int kManageUsersWidth = 1180, kManageUsersHeight = 820;
inline constexpr int kManageUsersMinWidth = 760, kManageUsersMinHeight = 560;
inline constexpr int kReadyProbes = 20;
inline constexpr std::chrono::milliseconds kReadyProbeTimeout{2000}, kReadyProbePause{100};
inline constexpr std::chrono::milliseconds kRelayTimeout{20'000}, kClosedNoticeTimeout{2000};

namespace manage_users_window_text {
inline constexpr std::string_view kAccessEnded = "Access ended. Close this window and sign in again.";
inline constexpr std::string_view kInvalidRequest = "Invalid access request.";
inline constexpr std::string_view kInvalidChanges = "Invalid access changes.";
inline constexpr std::string_view kNotCompleted = "Could not complete the access request. Close and try again.";
inline constexpr std::string_view kViewerGone = "The Viewer window is no longer available.";
inline constexpr std::string_view kSignInToViewer = "Sign in to Viewer, then reopen Manage Users.";
}  // namespace manage_users_window_text

// Values between windows: JSON objects, lists, texts, numbers, booleans and null in the
// multi-window plugin's message encoding, and back. Nesting is bounded; what cannot
// be carried (a map key that is not text, bytes) reads as null.
engine::EncodableValue encodableFromJson(const base::Json& value);
base::Json jsonFromEncodable(const engine::EncodableValue& value);

// The main window's side.
class TarnwickManageUsersWindow {
 public:
  explicit TarnwickManageUsersWindow(WindowContext& instance);
  ~TarnwickManageUsersWindow();

  void configure(std::shared_ptr<TarnwickApi> client, bool allowed);
  // Opens the window or brings it forward; one creation at a time.
  QCoro::Task<std::optional<TarnwickError>> open(bool dark);
  QCoro::Task<void> close();
  // One relay message from window `caller` answered with one reply.
  QCoro::Task<base::Json> handle(int caller, base::Json message);

  std::optional<int> windowId() const { return _windowId; }

 private:
  QCoro::Task<std::optional<TarnwickError>> _open(bool dark);
  QCoro::Task<bool> stillListed(int id);
  bool accepts(int caller) const;

  WindowContext& _instance;
  std::shared_ptr<TarnwickApi> _client;
  bool _allowed = false;
  std::optional<int> _windowId;
  Lifetime _signIn;  // renewed when the client or its right changes: its replies are refused
  std::optional<QFuture<std::optional<TarnwickError>>> _pending;
  std::uint64_t _pendingMark = 0;
  Lifetime _selfLifetime;
};

// The window's relay client: a client without credentials whose requests go to the main
// window. The path is not sent; the main window always uses the access endpoint.
class TarnwickManageUsersWindowApi final : public TarnwickApi {
 public:
  // Sends one message to the main window and answers its reply, or nothing when the call
  // failed or timed out.
  using Relay = std::function<QCoro::Task<std::optional<base::Json>>(base::Json message, std::chrono::milliseconds timeout)>;
  explicit TarnwickManageUsersWindowApi(Relay relay);
  QCoro::Task<TarnwickResult<base::Json>> request(std::string path, std::optional<base::Json> body = std::nullopt) override;
  const Relay& relay() const { return _relay; }

 private:
  Relay _relay;
};

// The relay over the multi-window plugin to window 0 of `instance`.
TarnwickManageUsersWindowApi::Relay manageUsersRelay(WindowContext& instance);

// The root page of the window: the editor once the main window accepted it.
class ManageUsersNativePageState final : public QWidget {
 public:
  ManageUsersNativePageState(WindowContext& instance, bool dark, TarnwickManageUsersWindowApi::Relay relay = {},
                             QWidget* parent = nullptr);
  ~ManageUsersNativePageState() override;

  QCoro::Task<void> prepare();
  QCoro::Task<void> closeWindow();
  void onWindowClose();
  bool ready() const { return _ready; }
  const std::optional<std::string>& message() const { return _message; }
  TarnwickManageUsersState* editor() const { return _editor; }

 private:
  void rebuild();

  WindowContext& _instance;
  bool _dark;
  std::shared_ptr<TarnwickManageUsersWindowApi> _client;
  bool _ready = false, _closing = false;
  std::optional<std::string> _message;
  int _listener = 0;
  QPointer<QWidget> _spinner, _messageView;
  QPointer<TarnwickManageUsersState> _editor;
  Lifetime _lifetime;
};


}  // namespace tarnwick::app
