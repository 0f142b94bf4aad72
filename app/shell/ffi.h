#pragma once
// The session aggregate as the shared dialogs reach it. The aggregate itself (one per
// remote session in a window, plus the window's global one) is the remote session core's;
// the dialogs see only this narrow face of it, and tests fake it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/shell/dialog_stack.h"

namespace tarnwick::app {

class ShellContext;
class BlockableOverlayState;
class OverlayDialogManager;

// The signed-in account of the account server, as the dialogs reach it.
class UserModel {
 public:
  virtual ~UserModel() = default;
  // Empty while signed out.
  virtual std::string userName() const = 0;
  // Signs out at the given account server (shows "Waiting" meanwhile).
  virtual void logOut(const std::string& apiServer) = 0;
};

// The peer description of a session, as far as the dialogs read it.
struct PeerInfo {
  std::string username;
  std::string hostname;
  std::string platform;
  std::string version;
};

// The session model of an aggregate.
// The address books of the global aggregate, as the dialogs reach them.
class AbModel {
 public:
  virtual ~AbModel() = default;
  virtual std::vector<std::string> bookNames() const = 0;
  virtual std::string currentName() const = 0;
  // The tag names of the current book.
  virtual std::vector<std::string> currentTags() const = 0;
  // The colour a tag of the current book shows in (ARGB): its stored colour, else one picked
  // for its name.
  virtual std::uint32_t currentTagColor(const std::string& tag) const = 0;
  // Personal books: "My address book" and "Legacy address book".
  virtual bool currentIsPersonal() const = 0;
  // Personal books and books shared with the read-write or full-control rule.
  virtual std::vector<std::string> addressBooksCanWrite() const = 0;
  virtual std::string translatedName(const std::string& name) const = 0;
  // Adds the peers (JSON objects) to the book; none on success, else the error text.
  virtual QCoro::Task<std::optional<std::string>> addPeersTo(std::vector<nlohmann::ordered_json> peers,
                                                             std::string name) = 0;
};

class FfiModel {
 public:
  virtual ~FfiModel() = default;
  // Asks the core to connect the session again (through the relay when `forceRelay`) and
  // shows "Connecting...".
  virtual void reconnect(DialogStack& dialogs, const std::string& sessionId, bool forceRelay) = 0;
};

class ShellSession {
 public:
  virtual ~ShellSession() = default;
  // The session id in its lower-case UUID text form.
  virtual const std::string& sessionId() const = 0;
  virtual const std::string& peerId() const = 0;
  // The session's dialogs; the shared widgets show theirs on its manager.
  virtual DialogStack& dialogs() = 0;
  OverlayDialogManager& dialogManager() { return dialogs().manager(); }
  virtual PeerInfo peerInfo() const = 0;
  virtual FfiModel& ffiModel() = 0;
  // Hands the credentials to the core, not waiting for it.
  virtual void login(const std::string& osUsername, const std::string& osPassword, const std::string& sessionId,
                     const std::string& password, bool remember) = 0;
  virtual void send2FA(const std::string& sessionId, const std::string& code, bool trustThisDevice) = 0;
  // Whether the session's connection runs directly (not through the relay); false while unknown.
  virtual bool directConnection() const { return false; }
  // The input model's trackpad speed in percent, and its re-reading from the core.
  virtual int trackpadSpeed() const { return 100; }
  virtual void updateTrackpadSpeed() {}
  // The account model of the window's global aggregate; null until the account issue's model is
  // made.
  virtual UserModel* userModel() { return nullptr; }
  virtual AbModel* abModel() { return nullptr; }
  // Whether the peer lists show the address-book tab.
  virtual bool peerTabIsAddressBook() const { return false; }
  // The session's chat model follows the overlay's middle-blocked flag (no chat: nothing).
  virtual void attachChatOverlay(BlockableOverlayState&) {}
  // Ends the aggregate: what its pages hold goes, and with `closeSession` its core session too.
  virtual QCoro::Task<void> close(bool closeSession = true) {
    (void)closeSession;
    co_return;
  }
};

// The window's global aggregate: it holds the dialogs of the settings and the peer lists
// and no session of its own (its session id is a fresh one that no core session has).
class GlobalFFI final : public ShellSession, private FfiModel {
 public:
  explicit GlobalFFI(ShellContext& ctx);
  const std::string& sessionId() const override { return sessionId_; }
  const std::string& peerId() const override { return peerId_; }
  DialogStack& dialogs() override;
  PeerInfo peerInfo() const override { return {}; }
  FfiModel& ffiModel() override { return *this; }
  void login(const std::string&, const std::string&, const std::string&, const std::string&, bool) override {}
  void send2FA(const std::string&, const std::string&, bool) override {}
  // The global aggregate has no core session: closing it clears what the window's pages hold.
  QCoro::Task<void> close(bool closeSession = true) override;
  UserModel* userModel() override { return userModel_; }
  void setUserModel(UserModel* model) { userModel_ = model; }
  AbModel* abModel() override { return abModel_; }
  void setAbModel(AbModel* model) { abModel_ = model; }
  bool peerTabIsAddressBook() const override { return peerTabIsAb_; }
  void setPeerTabIsAddressBook(bool ab) { peerTabIsAb_ = ab; }

 private:
  UserModel* userModel_ = nullptr;
  AbModel* abModel_ = nullptr;
  bool peerTabIsAb_ = false;
  void reconnect(DialogStack&, const std::string&, bool) override {}
  std::string sessionId_;
  std::string peerId_;
  ShellContext& ctx_;
  std::unique_ptr<DialogStack> dialogs_;  // made on first use, by the maker the window registered
};

}  // namespace tarnwick::app
