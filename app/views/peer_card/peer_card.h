#pragma once
// The peer cards of the five peer views: the identity, platform, online state, tags and note
// of one peer; selection in multi-selection mode, a connection on a double click, and the
// peer's menu from its "more" button. The card kinds differ in their menus only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/shell/peer.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/models/peer_tab_model.h"
#include "app/native/lifetime.h"

class QCheckBox;

namespace tarnwick::app {

class ShellContext;
class PeerCore;
class MenuEntryBase;
namespace models {
class AbModel;
}

// What a card reaches of its window. `ab` is null in a window without account models;
// `uiType` (the shared card layout) is grid when null.
struct PeerCardEnv {
  ShellContext& ctx;
  PeerCore& core;
  models::PeerTabModel& tabs;
  models::AbModel* ab = nullptr;
  Reactive<models::PeerUiType>* uiType = nullptr;

  // The window's core calls and peer tab model from its registry, and its shared card layout
  // unless `uiType` is given; none when the window has no core calls.
  static std::optional<PeerCardEnv> of(ShellContext& ctx, models::AbModel* ab = nullptr,
                                       Reactive<models::PeerUiType>* uiType = nullptr);
};

// The kinds of session a card starts; none set is a remote desktop.
struct PeerConnectKinds {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool isTerminal = false;
};

// Starts a session to `peer` with the password its tab calls for: in a shared address book the
// peer's own, else the book's default shared one; nothing elsewhere. From the address-book
// tab it first hands the core an alias the core does not know yet.
QCoro::Task<void> connectInPeerTab(PeerCardEnv env, Peer peer, models::PeerTabIndex tab, PeerConnectKinds kinds = {});

// An icon of the assets beside the module ("assets/edit.svg"), drawn in one colour at
// size × size; an empty box when the file is missing.
QPixmap tintedAsset(ShellContext& ctx, const std::string& name, const QColor& color, int size = 16);

// The shown name: the alias, else the formatted id.
std::string peerDisplayName(const Peer& peer);
// "user@host", whichever half there is, or the host alone when user names are hidden.
std::string peerNameLine(const Peer& peer, bool hideUsername);
// "Tags: a, b" (translated "Tags"), empty without tags.
std::string peerTagsTooltip(ShellContext& ctx, const Peer& peer);

// The online dot (green, else 0xFFF5853B) followed by a gap of `gap`, with the tooltip
// "Online" or "Offline".
QWidget* getOnline(ShellContext& ctx, bool online, int gap);
// The circular "more" button; `onPress` gets the pointer-down's global position,
// `onRelease` runs on pointer-up.
QWidget* build_more(ShellContext& ctx, bool invert = false, std::function<void(QPoint)> onPress = {},
                    std::function<void()> onRelease = {});

// One entry of a card's menu, as the menu table builds it; turned into popup entries when the
// menu opens. Actions run after the menu has closed.
struct PeerMenuItem {
  enum class Kind { button, toggle, divider };
  Kind kind = Kind::button;
  std::string key;    // "connect", "transfer", "camera", "terminal", "terminalAdmin", "tcp", "relay",
                      // "rdp", "wol", "shortcut", "rename", "forget", "sharedPassword", "editTag",
                      // "editNote", "fav", "addToAb", "existIn", "delete", "divider"
  std::string label;  // translated
  std::function<QCoro::Task<void>()> action;
  // A toggle's state and its change.
  std::function<QCoro::Task<bool>()> getter;
  std::function<QCoro::Task<void>(bool)> setter;
  // The RDP entry's pencil.
  std::function<QCoro::Task<void>()> edit;
  bool danger = false;          // red, with a delete icon
  std::optional<bool> starred;  // the favourites entry: a filled or an outlined star
};

class BasePeerCard : public QWidget {
 public:
  BasePeerCard(PeerCardEnv env, Peer peer, models::PeerTabIndex tab, QWidget* parent = nullptr);
  ~BasePeerCard() override;

  const Peer& peer() const { return peer_; }
  models::PeerTabIndex tab() const { return tab_; }
  // The entries of this card's menu, in order, as they stand now.
  virtual QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() = 0;
  // The popup entries of the menu (built anew each time it opens).
  QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> _buildPopupMenuEntry();
  // Opens the menu at a global position.
  QCoro::Task<void> showPeerMenu(QPoint globalPosition);
  // The key of the card in its view: the list's name followed by the peer id.
  static std::string cardKey(const std::string& listName, const std::string& id) { return listName + id; }

 protected:
  // The entry builders; each returns the item its menu shows.
  PeerMenuItem _connectAction();
  PeerMenuItem _transferFileAction();
  PeerMenuItem _viewCameraAction();
  PeerMenuItem _terminalAction();
  PeerMenuItem _terminalRunAsAdminAction();
  PeerMenuItem _tcpTunnelingAction();
  PeerMenuItem _forceAlwaysRelayAction();
  PeerMenuItem _rdpAction();
  PeerMenuItem _wolAction();
  PeerMenuItem _createShortCutAction();
  PeerMenuItem _renameAction();
  PeerMenuItem _unrememberPasswordAction();
  // Reloads the favourites afterwards on the favourites card only.
  PeerMenuItem _rmFavAction();
  PeerMenuItem _addFavAction();
  PeerMenuItem _addToAb();
  PeerMenuItem _removeAction();
  static PeerMenuItem divider();

  // Which entries the platform and the app allow.
  bool advancedModes() const;
  bool isWindows() const { return peer_.platform == "Windows"; }
  bool isAndroid() const { return peer_.platform == "Android"; }
  // The connection entries 1 to 10 that every kind shows (WOL only when asked).
  void addCommonEntries(std::vector<PeerMenuItem>& items, bool withWol);

  PeerCardEnv env_;
  const Peer peer_;
  const models::PeerTabIndex tab_;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void updateTrailing();
  QWidget* buildTrailing();
  QWidget* buildGrid();
  QWidget* buildTile(bool listLook);

  QWidget* body_ = nullptr;
  QWidget* trailingHolder_ = nullptr;
  QWidget* frame_ = nullptr;
  QWidget* dots_ = nullptr;
  QPoint menuPosition_;
  bool menuPositionSet_ = false;
  int tabsListener_ = 0;
  int uiTypeListener_ = 0;
  std::vector<std::shared_ptr<MenuEntryBase>> openMenu_;
  // The long press of the left button: its timer while the button is held, and whether it fired.
  static constexpr std::chrono::milliseconds kLongPressDelay{500};
  std::unique_ptr<UiTimer> longPress_;
  bool longPressed_ = false;

 protected:
  // Expires with the card; member coroutines check it after every wait.
  Lifetime lifetime_;
};

class RecentPeerCard final : public BasePeerCard {
 public:
  using BasePeerCard::BasePeerCard;
  QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() override;
};

class FavoritePeerCard final : public BasePeerCard {
 public:
  using BasePeerCard::BasePeerCard;
  QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() override;
};

class DiscoveredPeerCard final : public BasePeerCard {
 public:
  using BasePeerCard::BasePeerCard;
  QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() override;
};

class AddressBookPeerCard final : public BasePeerCard {
 public:
  using BasePeerCard::BasePeerCard;
  QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() override;

 private:
  PeerMenuItem _changeSharedAbPassword();
  PeerMenuItem _editTagAction();
  PeerMenuItem _editNoteAction();
  PeerMenuItem _existIn();
};

class MyGroupPeerCard final : public BasePeerCard {
 public:
  using BasePeerCard::BasePeerCard;
  QCoro::Task<std::vector<PeerMenuItem>> _buildMenuItems() override;
};

// The card kind of a tab.
BasePeerCard* makePeerCard(PeerCardEnv env, const Peer& peer, models::PeerTabIndex tab, QWidget* parent = nullptr);

// Sets the core's "IS_TERMINAL_ADMIN" for the next terminal; the terminal's session start
// resets it.
void setEnvTerminalAdmin(PeerCore& core);

// Whether the build hides user names on cards (read once per window).
bool hideUsernameOnCard(ShellContext& ctx, PeerCore& core);

}  // namespace tarnwick::app
