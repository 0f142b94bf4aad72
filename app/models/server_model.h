#pragma once
// The incoming connections of this computer as the connection manager governs them, the ID and
// one-time password this computer shows, and the mirrors of the password and approval options.
// In the connection-manager process it also decides when that window shows, hides and closes.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/shell/reactive.h"
#include "app/shell/shell_core.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

class QWidget;

namespace tarnwick::app {
class DesktopTabController;
class UiTimer;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

class FFI;

enum class ClientType { remote, file, camera, portForward, terminal };

// One incoming connection as the core reports it.
struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  std::string portForward;
  std::string name;
  std::string avatar;
  std::string peerId;
  bool keyboard = false, clipboard = false, audio = false, file = false, restart = false, recording = false,
       blockInput = false, privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and file-log entries; not part of the record.
  Reactive<int> unreadChatMessageCount{0};

  // A record with a required member absent, null or of another type is refused with the reason.
  static std::expected<Client, std::string> fromJson(const base::Json& json);
  static std::expected<Client, std::string> fromJsonText(const std::string& text);
  base::Json toJson() const;
  // The first of file, camera, terminal, port forward that the record names; else remote.
  ClientType type_() const;
};

class ServerModel final : public ChangeNotifier {
 public:
  // Schedules the poll: once on the next turn of the loop when the core's options are synced,
  // and every 500 ms.
  explicit ServerModel(LifetimePtr<FFI> parent);
  ~ServerModel() override;

  bool serviceStarted = false;
  bool showElevation = false;
  bool hideCm = false;
  int connectStatus = 0;
  bool allowNumericOneTimePassword = false;
  std::string approveMode;
  int emptyTickCount = 0;
  // This computer's ID as shown, and the one-time password or "-".
  std::string serverId;
  std::string serverPassword;
  std::vector<std::shared_ptr<Client>> clients;
  std::unique_ptr<UiTimer> cmHiddenTimer;

  // Stops the poll; nothing polls after it (the aggregate closed).
  void close();
  bool polling() const { return pollTimer_ != nullptr; }
  bool pollInFlight() const { return pollRunning_; }

  // The stored verification method when it is one the Security tab writes, else "use-both-passwords".
  std::string verificationMethod() const;
  // The stored one-time password length when it is "6", "8" or "10", else "6".
  std::string temporaryPasswordLength() const;
  // The writers end with the core's answer (an error when the aggregate is gone).
  QCoro::Task<CoreWritten> setVerificationMethod(std::string method);
  QCoro::Task<CoreWritten> setTemporaryPasswordLength(std::string length);
  QCoro::Task<CoreWritten> setApproveMode(std::string mode);
  QCoro::Task<CoreWritten> switchAllowNumericOneTimePassword();
  QCoro::Task<void> updatePasswordModel();

  QCoro::Task<void> startService();
  QCoro::Task<void> fetchID();

  // One poll run. Runs do not overlap: a tick that comes while one runs is skipped.
  QCoro::Task<void> timerCallback();
  QCoro::Task<void> updateClientState();
  void addConnection(const base::Json& event);
  void onClientRemove(const base::Json& event);
  void updateVoiceCallState(const base::Json& event);
  void setShowElevation(bool show);
  QCoro::Task<void> sendLoginResponse(std::shared_ptr<Client> client, bool res);
  void jumpTo(int id);
  QCoro::Task<void> closeAll(bool byOperator = true);
  static std::string getLoginDialogTag(int id) { return "LOGIN" + std::to_string(id); }

  // The listed client with that id, or null.
  std::shared_ptr<Client> clientById(int id) const;
  // One tab per client, in the order of `clients`, keyed by the decimal id.
  DesktopTabController& tabController();
  // Builds the page of a client's tab (the connection card); set by the connection manager.
  std::function<QWidget*(std::shared_ptr<Client>)> cardBuilder;

 private:
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(size_t index);
  bool inCm();
  void log(const std::string& line);
  void later(std::function<void()> fn);

  LifetimePtr<FFI> parent_;
  std::string verificationMethod_;
  std::string temporaryPasswordLength_;
  std::unique_ptr<DesktopTabController> tabController_;
  std::unique_ptr<UiTimer> pollTimer_;
  std::vector<std::unique_ptr<UiTimer>> pending_;
  bool pollRunning_ = false;
  Lifetime lifetime_;
};

// "123 456 789": an ID of digits in groups of three; other text unchanged.
std::string formatServerId(const std::string& id);

}  // namespace tarnwick::app::models
