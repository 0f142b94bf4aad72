/*
 * Plays a peer session for the dialogs and serves as its own FfiModel, so one object answers both
 * interfaces. Actions are only written down as text joined by "|"; they change no state and reach
 * no core, while the public fields supply what the dialogs read.
 */
#pragma once
// A session aggregate for the dialogs' tests: its own dialog manager, a peer description,
// and a record of the logins, codes and reconnects it was handed.
#include <string>
#include <vector>

#include "app/shell/ffi.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::testing {

class FakeFFI : public ShellSession, public FfiModel {
 public:
  explicit FakeFFI(ShellContext& ctx, std::string sessionId = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0")
      : sessionId_(std::move(sessionId)), manager_(ctx) {}
  // Refers to the member, so it is valid only while this fake lives.
  const std::string& sessionId() const override { return sessionId_; }
  const std::string& peerId() const override { return peerId_; }
  DialogStack& dialogs() override { return manager_; }
  PeerInfo peerInfo() const override { return peer; }
  FfiModel& ffiModel() override { return *this; }
  // Records the session id it was handed, not its own, so a wrong id shows up. It comes third:
  // "||s1|pw|true".
  void login(const std::string& osUsername, const std::string& osPassword, const std::string& sessionId,
             const std::string& password, bool remember) override {
    logins.push_back(osUsername + "|" + osPassword + "|" + sessionId + "|" + password + "|" +
                     (remember ? "true" : "false"));
  }
  void send2FA(const std::string& sessionId, const std::string& code, bool trust) override {
    codes.push_back(sessionId + "|" + code + "|" + (trust ? "true" : "false"));
  }
  // The dialog stack passed in is not recorded.
  void reconnect(DialogStack&, const std::string& sessionId, bool forceRelay) override {
    reconnects.push_back(sessionId + (forceRelay ? "|relay" : "|direct"));
  }
  bool directConnection() const override { return direct; }
  int trackpadSpeed() const override { return speed; }
  // Counts the request; `speed` stays as the test set it.
  void updateTrackpadSpeed() override { ++speedReads; }

  PeerInfo peer{"alice", "srv-07", "Windows", "1.3.0"};
  std::string peerId_ = "123456789";
  bool direct = false;
  int speed = 100;
  int speedReads = 0;
  std::vector<std::string> logins, codes, reconnects;

 private:
  std::string sessionId_;
  OverlayDialogManager manager_;
};

}  // namespace tarnwick::app::testing
