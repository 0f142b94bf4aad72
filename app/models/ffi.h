#pragma once
// The session aggregate: one per open session page of a window (remote desktop, camera view,
// file transfer, port forward, terminal connection) plus the window's global one. It holds the
// session id and connection kind, makes every per-session model once, adds the session to the
// core, listens to the session's stream and routes each item, and tears the session down.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/native/lifetime.h"
#include "app/shell/ffi.h"
#include "app/shell/ui_timers.h"
#include "app/models/ffi_model.h"
#include "app/models/cached_peer_data.h"
#include "app/native/corvexa_impl.h"
#include "app/native/corvexa_stream.h"
#include "app/native/platform_ffi.h"
#include "app/native/event_to_ui.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {
class WindowContext;
class ShellContext;
class PlatformFFI;
class CorvexaImpl;
class RgbaTextureRenderer;
class GpuTextureRenderer;
class StateGlobal;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

class ImageModel;
class FfiModel;
class CursorModel;
class CanvasModel;
class ServerModel;
class ChatModel;
class FileModel;
class UserModel;
class PeerTabModel;
class AbModel;
class GroupModel;
class QualityMonitorModel;
class RecordingModel;
class InputModel;
class ElevationModel;
class CmFileModel;
class TextureModel;
class ShortcutModel;
class Peers;
class TerminalModel;

enum class ConnType { defaultConn, fileTransfer, portForward, rdp, terminal, viewCamera };

// The options of one start; each kind flag false and every other option absent by default.
struct StartOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<std::string> switchUuid;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int32_t>> displays;
  std::optional<std::string> nativePeerId;
  bool attachedSession = false;
  std::optional<CachedPeerData> initialPeerData;
};

// The part of a peer string that may be shown or logged: up to its first "?", where a launch
// link's key and password begin.
std::string peerIdForDisplay(const std::string& peer);

class FFI final : public app::ShellSession, public std::enable_shared_from_this<FFI> {
 public:
  // A session aggregate of the window; without a session id a new random one (the global
  // aggregate of a window is made so and never started).
  static std::shared_ptr<FFI> create(WindowContext& window, std::optional<std::string> sessionId = std::nullopt);
  ~FFI() override;
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  std::string id;
  ConnType connType = ConnType::defaultConn;

  // What reaches this aggregate without owning it: reads null once it went.
  LifetimePtr<FFI> weakRef() { return LifetimePtr<FFI>(this, lifetime_.token()); }
  LifetimeToken aliveToken() const { return lifetime_.token(); }
  // The session's life: `start` begins it, `close` or the session's end in its stream ends
  // it. A session token expires at the latest when the aggregate goes.
  LifetimeToken sessionToken() const { return session_.token(); }
  bool closed() const { return session_.expired(); }
  void setClosedForTesting(bool closed);

  // app::ShellSession
  const std::string& sessionId() const override { return sessionId_; }
  const std::string& peerId() const override { return id; }
  DialogStack& dialogs() override;
  app::PeerInfo peerInfo() const override;
  FfiModel& ffiModel() override { return *ffiModel_; }
  const FfiModel& ffiModel() const { return *ffiModel_; }
  void login(const std::string& osUsername, const std::string& osPassword, const std::string& sessionId,
             const std::string& password, bool remember) override;
  void send2FA(const std::string& sessionId, const std::string& code, bool trustThisDevice) override;
  bool directConnection() const override;
  int trackpadSpeed() const override;
  void updateTrackpadSpeed() override;
  app::UserModel* userModel() override;
  app::AbModel* abModel() override;

  ImageModel& imageModel() { return *imageModel_; }
  CursorModel& cursorModel() { return *cursorModel_; }
  CanvasModel& canvasModel() { return *canvasModel_; }
  ServerModel& serverModel() { return *serverModel_; }
  ChatModel& chatModel() { return *chatModel_; }
  FileModel& fileModel() { return *fileModel_; }
  // The account, address-book and group models are the window's (WindowContext::account()):
  // every aggregate of a window reaches the same ones. Only valid once the window is bound.
  UserModel& userModelOf();
  PeerTabModel& peerTabModel() { return *peerTabModel_; }
  AbModel& abModelOf();
  GroupModel& groupModel();
  QualityMonitorModel& qualityMonitorModel() { return *qualityMonitorModel_; }
  RecordingModel& recordingModel() { return *recordingModel_; }
  InputModel& inputModel() { return *inputModel_; }
  ElevationModel& elevationModel() { return *elevationModel_; }
  CmFileModel& cmFileModel() { return *cmFileModel_; }
  TextureModel& textureModel() { return *textureModel_; }
  ShortcutModel& shortcutModel() { return *shortcutModel_; }
  Peers& recentPeersModel() { return *recentPeersModel_; }
  Peers& favoritePeersModel() { return *favoritePeersModel_; }
  Peers& lanPeersModel() { return *lanPeersModel_; }

  // Opens the session and listens to its stream; returns at once.
  void start(const std::string& peerId, StartOptions options = {});
  // Tears the session down; with `closeSession` false the core session stays (the tab moved).
  QCoro::Task<void> close(bool closeSession = true) override;
  // Mobile builds' platform call; on the desktop it calls nothing and answers false.
  QCoro::Task<bool> invokeMethod(std::string method, std::string arguments = {});
  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const base::Json& event);
  const std::map<int, std::shared_ptr<TerminalModel>>& terminalModels() const { return terminalModels_; }
  // First-frame work, run for every frame that delivered pixels and every accepted texture notice.
  QCoro::Task<void> onEvent2UIRgba();
  // Takes the dispatcher's pending monitor restore and shows that display in this tab.
  void applyPendingMonitorRestore();

  // The window the session lives in and what the models reach through it.
  WindowContext& window() { return window_; }
  ShellContext& shell();
  PlatformFFI& platform();
  // The window's core binding; null while the window is not bound.
  CorvexaImpl* core();
  StateGlobal& stateGlobal();
  RgbaTextureRenderer& rgbaRenderer();
  GpuTextureRenderer& gpuRenderer();
  void log(const std::string& line) const;
  // The peer id as debug lines may show it (up to its first "?").
  std::string loggedPeerId() const { return peerIdForDisplay(id); }

 private:
  FFI(WindowContext& window, std::string sessionId);
  void makeModels();

  struct StartState;
  void onItem(const std::shared_ptr<StartState>& state, EventToUI item);
  static QCoro::Task<void> handleItem(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state, EventToUI item);
  static QCoro::Task<void> requestCachedData(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state);
  static QCoro::Task<void> replayInitialData(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state);
  static QCoro::Task<void> applyReplayedData(LifetimePtr<FFI> weak, CachedPeerData data, bool showWaiting);
  QCoro::Task<void> handleFrame(std::shared_ptr<StartState> state, int display);

  WindowContext& window_;
  const std::string sessionId_;
  std::unique_ptr<DialogStack> dialogs_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<ServerModel> serverModel_;
  std::unique_ptr<ChatModel> chatModel_;
  std::unique_ptr<FileModel> fileModel_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_;
  std::unique_ptr<InputModel> inputModel_;
  std::unique_ptr<ElevationModel> elevationModel_;
  std::unique_ptr<CmFileModel> cmFileModel_;
  std::unique_ptr<TextureModel> textureModel_;
  std::unique_ptr<ShortcutModel> shortcutModel_;
  std::unique_ptr<Peers> recentPeersModel_;
  std::unique_ptr<Peers> favoritePeersModel_;
  std::unique_ptr<Peers> lanPeersModel_;
  std::map<int, std::shared_ptr<TerminalModel>> terminalModels_;
  std::unique_ptr<RgbaTextureRenderer> rgbaRenderer_;
  std::unique_ptr<GpuTextureRenderer> gpuRenderer_;
  std::shared_ptr<StartState> start_;
  std::unique_ptr<UiTimer> cachedDataTimer_;
  LifetimeToken windowAlive_;
  Lifetime session_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
