// The menus of the peer cards, entry by entry, and what each entry does. Every action is a
// free coroutine over copies of what it needs: the card that built the menu may be gone (its
// view rebuilt) before the action ends.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/async_errors.h"
#include "app/shell/images.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/shell_context.h"
#include "app/views/ab_dialogs/ab_dialogs.h"
#include "app/shell/widgets/confirm_dialogs.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/views/peer_card/peer_card.h"
#include "app/shell/widgets/toast.h"
#include "app/models/ab_model.h"
#include "app/models/peer_core.h"
#include "app/models/peer_forms.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

using models::PeerTabIndex;
using Manager = OverlayDialogManager;

namespace {

using text_helpers::q;

// The token comes from the dialog manager and not from a card, so an action goes on when the card
// that started it is rebuilt. Take it before the first co_await of an action.
LifetimeToken lifetimeOf(ShellContext& ctx) { return ctx.globalFFI().dialogManager().lifetime(); }

void showSuccess(ShellContext& ctx) { showToast(ctx, translate(ctx, "Successful")); }

// A write the core refused: never reported as done.
void showFailure(ShellContext& ctx, const std::string& what, const std::string& error) {
  ctx.log(what + " failed: " + error);
  showErrorToast(ctx, translate(ctx, "Failed"));
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The reloads of the core-fed lists; not awaited, their events answer.
void reload(PeerCore& core, PeerTabIndex tab) {
  // The address book and group tabs match no branch here, so for them this does nothing.
  if (tab == PeerTabIndex::recent) {
    auto r = core.mainLoadRecentPeers();
    (void)r;
  } else if (tab == PeerTabIndex::fav) {
    auto r = core.mainLoadFavPeers();
    (void)r;
  } else if (tab == PeerTabIndex::lan) {
    auto r = core.mainLoadLanPeers();
    (void)r;
  }
}

QCoro::Task<void> connectCommon(PeerCardEnv env, Peer peer, PeerTabIndex tab, PeerConnectKinds kinds, bool asAdmin) {
  // The administrator wish is not part of the connect kinds: it is set through the core, and that
  // has to happen before the session is started.
  if (asAdmin) setEnvTerminalAdmin(env.core);
  co_await connectInPeerTab(env, peer, tab, kinds);
}

QCoro::Task<bool> isForceAlwaysRelay(PeerCardEnv env, std::string id) {
  const std::string key = "force-always-relay";
  // A read that brings no value is handed to option2bool as an empty string, together with the
  // key, so the toggle still gets a state to show.
  auto stored = co_await env.core.mainGetPeerOption(id, key);
  co_return option2bool(key, stored.value_or(""));
}

QCoro::Task<void> setForceAlwaysRelay(PeerCardEnv env, std::string id, bool on) {
  auto alive = lifetimeOf(env.ctx);
  // Key and value are named locals so that they live in the coroutine frame for as long as the
  // write is pending.
  const std::string key = "force-always-relay";
  const std::string value = bool2option(env.ctx, key, on);
  auto written = co_await guarded(alive, env.core.mainSetPeerOption(id, key, value));
  if (written) showSuccess(env.ctx);
  else showFailure(env.ctx, "force-always-relay", written.error());
}

QCoro::Task<void> createShortcut(PeerCardEnv env, std::string id) {
  auto alive = lifetimeOf(env.ctx);
  auto made = co_await guarded(alive, env.core.mainCreateShortcut(id));
  if (made) showSuccess(env.ctx);
  else showFailure(env.ctx, "Create desktop shortcut", made.error());
}

// Writes port, user name and password one after the other and stops at the first refusal. If the
// user name is refused, the port is already stored and the password has not been sent; sending
// again writes all three from the start. The dialog is closed only after the third write has
// succeeded.
QCoro::Task<void> writeRdpSettings(PeerCardEnv env, std::string id, std::string port, std::string user, std::string password,
                                   Manager::Close<bool> close) {
  auto alive = lifetimeOf(env.ctx);
  const std::pair<std::string, std::string> writes[] = {{"rdp_port", port}, {"rdp_username", user}, {"rdp_password", password}};
  for (const auto& [key, value] : writes) {
    const std::string k = key, v = value;
    auto written = co_await guarded(alive, env.core.mainSetPeerOption(id, k, v));
    if (!written) {
      // The dialog stays, so that the settings can be sent again.
      showFailure(env.ctx, "RDP settings", written.error());
      co_return;
    }
  }
  showSuccess(env.ctx);
  close(true);
}

// "^([0-9]|[1-9]\d|...|6553[0-5])$": a port from 0 to 65535 without leading zeros.
const QRegularExpression& portPattern() {
  // Being a local static, the expression is compiled once, on first use. It is anchored at both
  // ends, so the whole text has to fit: "0" and "65535" match, while "08" and "65536" do not.
  static const QRegularExpression re(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)");
  return re;
}

// Reads the three stored settings first and only then shows the dialog, so the fields open already
// filled. The values live in a shared Fields object outside the widgets: the builder makes its
// widgets from it and each edit writes back to it, which lets typed text outlast a rebuild of the
// content.
QCoro::Task<void> rdpDialog(PeerCardEnv env, std::string id) {
  auto alive = lifetimeOf(env.ctx);
  // Without an answer from the core the password field is limited to 128 characters.
  const auto maxLength = env.core.mainMaxEncryptLen().value_or(128);
  struct Fields {
    QString port, user, password;
    bool hidden = true;
  };
  auto fields = std::make_shared<Fields>();
  const std::string portKey = "rdp_port", userKey = "rdp_username", passwordKey = "rdp_password";
  // A setting that can't be read shows as an empty field; the dialog opens all the same.
  fields->port = q((co_await guarded(alive, env.core.mainGetPeerOption(id, portKey))).value_or(""));
  fields->user = q((co_await guarded(alive, env.core.mainGetPeerOption(id, userKey))).value_or(""));
  fields->password = q((co_await guarded(alive, env.core.mainGetPeerOption(id, passwordKey))).value_or(""));
  ShellContext& ctx = env.ctx;
  // The builder can run after this coroutine has finished, so it holds copies of env and id and a
  // share of fields. ctx is captured by reference, but that refers to the shell context itself and
  // not to the coroutine frame.
  ctx.globalFFI().dialogManager().show<bool>([env, id, fields, maxLength, &ctx](Manager::SetState setState, Manager::Close<bool> close,
                                                                                 QWidget*) -> QWidget* {
    auto* content = new QWidget;
    content->setMinimumWidth(500);
    auto* col = new QVBoxLayout(content);
    auto row = [&](const char* word, QWidget* field, QWidget* trailing = nullptr) {
      auto* r = new QHBoxLayout;
      auto* label = new QLabel(q(translate(ctx, word)) + ":");
      label->setMinimumWidth(140);
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      r->addWidget(label);
      r->addWidget(field, 1);
      if (trailing) r->addWidget(trailing);
      col->addLayout(r);
    };
    auto* port = new QLineEdit(fields->port);
    port->setObjectName("rdpPort");
    port->setPlaceholderText("3389");
    // Checks the text after each edit and clears the whole field, not just the last digit, when it
    // is no port: typing 70000 is accepted up to 7000 and the fifth digit empties the field. An
    // empty field is allowed. textEdited is emitted for edits by the user only, so the setText
    // below does not call this handler again.
    QObject::connect(port, &QLineEdit::textEdited, port, [port, fields](const QString& text) {
      QString kept = text;
      if (!text.isEmpty() && !portPattern().match(text).hasMatch()) {
        kept.clear();
        port->setText(kept);
      }
      fields->port = kept;
    });
    row("Port", port);
    auto* user = new QLineEdit(fields->user);
    user->setObjectName("rdpUsername");
    QObject::connect(user, &QLineEdit::textEdited, user, [fields](const QString& t) { fields->user = t; });
    row("Username", user);
    auto* password = new QLineEdit(fields->password);
    password->setObjectName("rdpPassword");
    // The limit is cut down while it is still 64 bits wide, before the cast to int: 128 stays 128,
    // 100000 becomes 32767.
    password->setMaxLength(static_cast<int>(std::min<std::uint64_t>(maxLength, 32767)));
    password->setEchoMode(fields->hidden ? QLineEdit::Password : QLineEdit::Normal);
    QObject::connect(password, &QLineEdit::textEdited, password, [fields](const QString& t) { fields->password = t; });
    // A plain glyph beside the field (the dialog's push buttons are filled), in the palette's
    // ink whichever theme shows.
    auto* eye = new QToolButton;
    eye->setObjectName("rdpPasswordEye");
    eye->setAutoRaise(true);
    setAssetIcon(ctx, eye, fields->hidden ? "visibility" : "visibility_off", 18);
    eye->setToolTip(QString::fromStdString(translate(env.ctx, fields->hidden ? "Show" : "Hide")));
    // Only the flag changes here. Echo mode, icon and tooltip follow from it when the builder runs
    // again.
    QObject::connect(eye, &QToolButton::clicked, eye, [fields, setState] { setState([fields] { fields->hidden = !fields->hidden; }); });
    row("Password", password, eye);
    port->setFocus();
    // Shared by the OK button and the dialog's own submit. The fields are read at the moment of
    // submitting, and only the port is trimmed; spaces in the user name and password are kept. The
    // write runs detached because a button callback can't await it, and it gets close so that it
    // can end the dialog itself.
    auto submit = [env, id, fields, close] {
      runDetached(writeRdpSettings(env, id, fields->port.trimmed().toStdString(), fields->user.toStdString(),
                                      fields->password.toStdString(), close));
    };
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "RDP Settings");
    p.content = content;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// Stores the new name where the card's tab keeps it. An unchanged name ends here with no write and
// no toast. On the other tabs the core's alias is written, and the list is reloaded only once that
// write has succeeded.
QCoro::Task<void> applyRename(PeerCardEnv env, std::string id, std::string oldName, std::string newName, PeerTabIndex tab) {
  auto alive = lifetimeOf(env.ctx);
  if (newName == oldName) co_return;
  if (tab == PeerTabIndex::ab) {
    // The address book gets the new alias first, then the core's own alias for the same id is set
    // to the same name. Neither result is shown from here.
    if (env.ab) (void)co_await guarded(alive, env.ab->changeAlias(id, newName));
    (void)co_await env.core.mainSetPeerAlias(id, newName);
    co_return;
  }
  auto written = co_await guarded(alive, env.core.mainSetPeerAlias(id, newName));
  if (!written) {
    showFailure(env.ctx, "Rename", written.error());
    co_return;
  }
  showSuccess(env.ctx);
  reload(env.core, tab);
}

// Fetches the present name, from the address book on its own tab and from the core's "alias"
// option elsewhere, and opens the dialog with it. The old name travels on into applyRename, which
// compares the two. A peer without a name starts with an empty text.
QCoro::Task<void> rename(PeerCardEnv env, std::string id, PeerTabIndex tab) {
  auto alive = lifetimeOf(env.ctx);
  std::string oldName;
  if (tab == PeerTabIndex::ab) {
    if (env.ab)
      if (auto p = env.ab->find(id)) oldName = p->alias;
  } else {
    const std::string key = "alias";
    oldName = (co_await env.core.mainGetPeerOption(id, key)).value_or("");
    // The read above is a plain co_await, so the token has to be checked by hand before env.ctx is
    // used for the dialog.
    if (alive.expired()) co_return;
  }
  (void)renameDialog(env.ctx, oldName, [env, id, oldName, tab](std::string newName) {
    runDetached(applyRename(env, id, oldName, std::move(newName), tab));
  });
}

// Clears the password in two places, the personal address book and then the core, and shows one
// toast for both. A refusal by the core is a failure whatever the book said. If the core agrees,
// success is shown when the book changed too; when it did not, an address book card shows a
// failure and other cards show nothing.
QCoro::Task<void> forgetPassword(PeerCardEnv env, std::string id, bool abCard) {
  auto alive = lifetimeOf(env.ctx);
  bool bookTook = false;
  if (env.ab) {
    const std::string emptyHash;
    bookTook = co_await guarded(alive, env.ab->changePersonalHashPassword(id, emptyHash));
  }
  auto forgot = co_await guarded(alive, env.core.mainForgetPassword(id));
  if (!forgot) {
    showFailure(env.ctx, "Forget Password", forgot.error());
  } else if (bookTook) {
    showSuccess(env.ctx);
  } else if (abCard) {
    showErrorToast(env.ctx, translate(env.ctx, "Failed"));
  }
}

QCoro::Task<void> addFavorite(PeerCardEnv env, std::string id) {
  auto alive = lifetimeOf(env.ctx);
  auto favs = co_await guarded(alive, env.core.mainGetFav());
  // The favourites are stored as a whole list, so a failed read has to stop here: going on would
  // replace the list with this one id.
  if (!favs) {
    showFailure(env.ctx, "Add to Favorites", favs.error());
    co_return;
  }
  std::vector<std::string> list = *favs;
  // An id already in the list is not added twice; the list is then stored as it was and the user
  // still sees success.
  if (!contains(list, id)) list.push_back(id);
  auto stored = co_await guarded(alive, env.core.mainStoreFav(list));
  if (stored) showSuccess(env.ctx);
  else showFailure(env.ctx, "Add to Favorites", stored.error());
}

// Removes `id` from the favourites; an id not among them stores nothing and counts as done.
QCoro::Task<CoreWritten> removeFavorite(PeerCardEnv env, std::string id, bool reloadFavorites) {
  // Uses the core only and shows nothing. The lifetime token and the toasts are left to the
  // callers, removeFavoriteEntry and deletePeer.
  auto favs = co_await env.core.mainGetFav();
  if (!favs) co_return std::unexpected(favs.error());
  std::vector<std::string> list = *favs;
  if (!contains(list, id)) co_return CoreWritten{};
  std::erase(list, id);
  auto stored = co_await env.core.mainStoreFav(list);
  if (!stored) co_return stored;
  // The result of the reload is dropped, because the removal itself is already stored and counts
  // as done.
  if (reloadFavorites) (void)co_await env.core.mainLoadFavPeers();
  co_return CoreWritten{};
}

QCoro::Task<void> removeFavoriteEntry(PeerCardEnv env, std::string id, bool reloadFavorites) {
  auto alive = lifetimeOf(env.ctx);
  auto removed = co_await guarded(alive, removeFavorite(env, id, reloadFavorites));
  if (removed) showSuccess(env.ctx);
  else showFailure(env.ctx, "Remove from Favorites", removed.error());
}

// What "Delete" means depends on the tab: the recent list removes the peer in the core, the
// favourites only drop the id from their list, and the discovered list removes the discovered
// entry. Those three share the toast and the reload at the end. The address book case goes through
// its model and returns without either, and a group peer is left alone.
QCoro::Task<void> deletePeer(PeerCardEnv env, std::string id, PeerTabIndex tab) {
  auto alive = lifetimeOf(env.ctx);
  CoreWritten done;
  switch (tab) {
    case PeerTabIndex::recent: done = co_await env.core.mainRemovePeer(id); break;
    // Passes false because reload() below already loads the favourites again; true would load them
    // twice.
    case PeerTabIndex::fav: done = co_await removeFavorite(env, id, false); break;
    case PeerTabIndex::lan: done = co_await env.core.mainRemoveDiscovered(id); break;
    case PeerTabIndex::ab: {
      if (env.ab) {
        std::vector<std::string> ids{id};
        (void)co_await env.ab->deletePeers(ids);
      }
      co_return;
    }
    case PeerTabIndex::group: co_return;
  }
  // The calls in the switch are awaited without guarded, so this check has to come before env.ctx
  // is touched.
  if (alive.expired()) co_return;
  if (!done) {
    showFailure(env.ctx, "Delete", done.error());
    co_return;
  }
  reload(env.core, tab);
  showSuccess(env.ctx);
}

QCoro::Task<void> confirmDelete(PeerCardEnv env, Peer peer, PeerTabIndex tab) {
  const std::string title = translate(env.ctx, "Delete") + " \"" + peerDisplayName(peer) + "\"?";
  const std::string id = peer.id;
  // The title shows the display name, but the deletion goes by id. Nothing is removed until the
  // dialog calls back, which may be after this coroutine has ended, so the callback holds its own
  // copies.
  deleteConfirmDialog(env.ctx, [env, id, tab]() { return deletePeer(env, id, tab); }, title);
  co_return;
}

QCoro::Task<void> addToAddressBook(PeerCardEnv env, Peer peer) {
  std::vector<Peer> peers{peer};
  co_await addPeersToAbDialog(env.ctx, peers);
}

QCoro::Task<void> changeTags(PeerCardEnv env, std::string id, std::vector<std::string> tags) {
  if (!env.ab) co_return;
  std::vector<std::string> ids{id};
  (void)co_await env.ab->changeTagForPeers(ids, tags);
}

QCoro::Task<void> editTags(PeerCardEnv env, std::string id) {
  if (!env.ab) co_return;
  // The dialog starts from the tags the peer has now and hands back the chosen ones, which
  // changeTags passes on for a list of this one id.
  editAbTagDialog(env.ctx, env.ab->getPeerTags(id), [env, id](std::vector<std::string> tags) { return changeTags(env, id, std::move(tags)); });
  co_return;
}

QCoro::Task<void> showExistIn(PeerCardEnv env, std::string names) {
  ShellContext& ctx = env.ctx;
  ctx.globalFFI().dialogManager().show<bool>([&ctx, names](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* text = new QLabel(q(names));
    text->setObjectName("existInText");
    text->setWordWrap(true);
    // There is nothing to decide in this dialog, so the button, submit and cancel share one
    // handler.
    auto ok = [close] { close(true); };
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Exist in");
    p.content = text;
    p.contentMaxWidth = 500;
    p.actions = {filledButton(ctx, "OK", ok)};
    p.onSubmit = ok;
    p.onCancel = ok;
    return new CustomAlertDialog(ctx, std::move(p));
  });
  co_return;
}

QCoro::Task<void> wakeOnLan(PeerCardEnv env, std::string id) {
  auto waking = env.core.mainWol(id);  // not awaited, and nothing to show
  (void)waking;
  co_return;
}

QCoro::Task<void> sharedPassword(PeerCardEnv env, Peer peer) {
  // The current book is looked up when the entry is chosen, not when the menu was built.
  if (env.ab) (void)setSharedAbPasswordDialog(env.ctx, *env.ab, env.ab->current().name(), peer);
  co_return;
}

QCoro::Task<void> editNote(PeerCardEnv env, std::string id) {
  if (env.ab) (void)editAbPeerNoteDialog(env.ctx, *env.ab, id);
  co_return;
}

// The action has to be a plain callable that returns the task of a free coroutine, as all the
// lambdas given to it here do. A free coroutine copies its by-value parameters into its own frame,
// whereas a lambda that is itself a coroutine would lose its captures as soon as the menu item is
// destroyed.
PeerMenuItem button(std::string key, std::string label, std::function<QCoro::Task<void>()> action) {
  PeerMenuItem item;
  item.key = std::move(key);
  item.label = std::move(label);
  item.action = std::move(action);
  return item;
}

// An entry that starts one kind of session to the card's peer.
PeerMenuItem connectButton(std::string key, std::string label, const PeerCardEnv& env, const Peer& peer, PeerTabIndex tab,
                           PeerConnectKinds kinds, bool asAdmin = false) {
  return button(std::move(key), std::move(label),
                [env, peer, tab, kinds, asAdmin] { return connectCommon(env, peer, tab, kinds, asAdmin); });
}

}  // namespace

// ---- entry builders of every card ----

bool BasePeerCard::advancedModes() const { return env_.ctx.appName() != "TarnwickTechnician"; }

// Each divider carries the same key, so keys are not unique within a menu.
PeerMenuItem BasePeerCard::divider() {
  PeerMenuItem item;
  item.kind = PeerMenuItem::Kind::divider;
  item.key = "divider";
  return item;
}

PeerMenuItem BasePeerCard::_connectAction() {
  // A card with an alias adds the id to the label: alias "Office" with id 123 gives "Connect 123",
  // no alias gives plain "Connect".
  const std::string label = peer_.alias.empty() ? translate(env_.ctx, "Connect") : translate(env_.ctx, "Connect") + " " + peer_.id;
  return connectButton("connect", label, env_, peer_, tab_, {});
}

PeerMenuItem BasePeerCard::_transferFileAction() {
  return connectButton("transfer", translate(env_.ctx, "Transfer file"), env_, peer_, tab_, {.isFileTransfer = true});
}

PeerMenuItem BasePeerCard::_viewCameraAction() {
  return connectButton("camera", translate(env_.ctx, "View camera"), env_, peer_, tab_, {.isViewCamera = true});
}

PeerMenuItem BasePeerCard::_terminalAction() {
  return connectButton("terminal", translate(env_.ctx, "Terminal") + " (beta)", env_, peer_, tab_, {.isTerminal = true});
}

PeerMenuItem BasePeerCard::_terminalRunAsAdminAction() {
  // The kinds are the same as for the plain terminal; only the last argument sets the two apart,
  // and connectCommon acts on it.
  return connectButton("terminalAdmin", translate(env_.ctx, "Terminal (Run as administrator)") + " (beta)", env_, peer_, tab_,
                       {.isTerminal = true}, true);
}

PeerMenuItem BasePeerCard::_tcpTunnelingAction() {
  return connectButton("tcp", translate(env_.ctx, "TCP tunneling"), env_, peer_, tab_, {.isTcpTunneling = true});
}

PeerMenuItem BasePeerCard::_forceAlwaysRelayAction() {
  PeerMenuItem item;
  item.kind = PeerMenuItem::Kind::toggle;
  item.key = "relay";
  item.label = translate(env_.ctx, "Always connect via relay");
  // The item stores no state of its own. The getter asks the core each time it is run, and the
  // setter writes there.
  item.getter = [env = env_, id = peer_.id] { return isForceAlwaysRelay(env, id); };
  item.setter = [env = env_, id = peer_.id](bool on) { return setForceAlwaysRelay(env, id, on); };
  return item;
}

PeerMenuItem BasePeerCard::_rdpAction() {
  auto item = button("rdp", translate(env_.ctx, "RDP"), [env = env_, peer = peer_, tab = tab_] {
    PeerConnectKinds k;
    k.isRDP = true;
    return connectInPeerTab(env, peer, tab, k);
  });
  // This entry has two actions: choosing it connects, while edit opens the dialog for port, user
  // name and password.
  item.edit = [env = env_, id = peer_.id] { return rdpDialog(env, id); };
  return item;
}

PeerMenuItem BasePeerCard::_wolAction() {
  return button("wol", translate(env_.ctx, "WOL"), [env = env_, id = peer_.id] { return wakeOnLan(env, id); });
}

PeerMenuItem BasePeerCard::_createShortCutAction() {
  return button("shortcut", translate(env_.ctx, "Create desktop shortcut"), [env = env_, id = peer_.id] { return createShortcut(env, id); });
}

PeerMenuItem BasePeerCard::_renameAction() {
  return button("rename", translate(env_.ctx, "Rename"), [env = env_, id = peer_.id, tab = tab_] { return rename(env, id, tab); });
}

PeerMenuItem BasePeerCard::_unrememberPasswordAction() {
  return button("forget", translate(env_.ctx, "Forget Password"),
                [env = env_, id = peer_.id, ab = tab_ == PeerTabIndex::ab] { return forgetPassword(env, id, ab); });
}

PeerMenuItem BasePeerCard::_rmFavAction() {
  auto item = button("fav", translate(env_.ctx, "Remove from Favorites"),
                     [env = env_, id = peer_.id, fav = tab_ == PeerTabIndex::fav] { return removeFavoriteEntry(env, id, fav); });
  // The star shows the present state, not the result of the action: set on the entry that removes,
  // unset on the one that adds. Both entries use the key "fav", and a menu holds at most one of
  // them.
  item.starred = true;
  return item;
}

PeerMenuItem BasePeerCard::_addFavAction() {
  auto item = button("fav", translate(env_.ctx, "Add to Favorites"), [env = env_, id = peer_.id] { return addFavorite(env, id); });
  item.starred = false;
  return item;
}

PeerMenuItem BasePeerCard::_addToAb() {
  return button("addToAb", translate(env_.ctx, "Add to address book"), [env = env_, peer = peer_] { return addToAddressBook(env, peer); });
}

PeerMenuItem BasePeerCard::_removeAction() {
  auto item = button("delete", translate(env_.ctx, "Delete"), [env = env_, peer = peer_, tab = tab_] { return confirmDelete(env, peer, tab); });
  item.danger = true;
  return item;
}

// Adds the entries that each kind of card starts with, in the order shown. With the advanced modes
// on Windows and withWol false there are nine of them; without the advanced modes four remain:
// connect, transfer, relay and shortcut. Nothing here waits, so the callers can run it before
// their first co_await.
void BasePeerCard::addCommonEntries(std::vector<PeerMenuItem>& items, bool withWol) {
  const bool advanced = advancedModes();
  items.push_back(_connectAction());
  items.push_back(_transferFileAction());
  if (advanced) items.push_back(_viewCameraAction());
  if (advanced) items.push_back(_terminalAction());
  if (advanced && isWindows()) items.push_back(_terminalRunAsAdminAction());
  if (advanced && !isAndroid()) items.push_back(_tcpTunnelingAction());
  items.push_back(_forceAlwaysRelayAction());
  if (advanced && isWindows()) items.push_back(_rdpAction());
  if (withWol) items.push_back(_wolAction());
  items.push_back(_createShortCutAction());
}

// ---- the menus of the kinds ----

QCoro::Task<std::vector<PeerMenuItem>> RecentPeerCard::_buildMenuItems() {
  // The card may go while the core answers (its view rebuilt): nothing of it is used then.
  LifetimeToken alive = lifetime_.token();
  std::vector<PeerMenuItem> items;
  addCommonEntries(items, false);
  items.push_back(divider());
  items.push_back(_renameAction());
  // Copied before the first co_await, so that the calls to the core don't depend on members of the
  // card.
  const std::string id = peer_.id;
  PeerCardEnv env = env_;
  // If the core can't tell, the peer counts as having no saved password and the entry is left out.
  const bool saved = (co_await env.core.mainPeerHasPassword(id)).value_or(false);
  // The entry builders read peer_, env_ and tab_, so this check must follow each wait and come
  // before the next builder. A card that is gone yields an empty menu.
  if (alive.expired()) co_return std::vector<PeerMenuItem>{};
  if (saved) items.push_back(_unrememberPasswordAction());
  // A failed read counts as an empty list, so the menu then offers to add the peer.
  const auto favs = (co_await env.core.mainGetFav()).value_or(std::vector<std::string>{});
  if (alive.expired()) co_return std::vector<PeerMenuItem>{};
  items.push_back(contains(favs, id) ? _rmFavAction() : _addFavAction());
  if (env.ab && env.ab->isLogin()) items.push_back(_addToAb());
  items.push_back(divider());
  items.push_back(_removeAction());
  co_return items;
}

// Differs from the recent menu in not asking for the favourites: a card of this kind gets the
// remove entry without a check.
QCoro::Task<std::vector<PeerMenuItem>> FavoritePeerCard::_buildMenuItems() {
  // The card may go while the core answers (its view rebuilt): nothing of it is used then.
  LifetimeToken alive = lifetime_.token();
  std::vector<PeerMenuItem> items;
  addCommonEntries(items, false);
  items.push_back(divider());
  items.push_back(_renameAction());
  const std::string id = peer_.id;
  PeerCardEnv env = env_;
  const bool saved = (co_await env.core.mainPeerHasPassword(id)).value_or(false);
  if (alive.expired()) co_return std::vector<PeerMenuItem>{};
  if (saved) items.push_back(_unrememberPasswordAction());
  items.push_back(_rmFavAction());
  if (env.ab && env.ab->isLogin()) items.push_back(_addToAb());
  items.push_back(divider());
  items.push_back(_removeAction());
  co_return items;
}

// The one kind that asks for the WOL entry. It has neither rename nor forget password, so the
// favourites are all it waits for.
QCoro::Task<std::vector<PeerMenuItem>> DiscoveredPeerCard::_buildMenuItems() {
  // The card may go while the core answers (its view rebuilt): nothing of it is used then.
  LifetimeToken alive = lifetime_.token();
  std::vector<PeerMenuItem> items;
  addCommonEntries(items, true);
  PeerCardEnv env = env_;
  const auto favs = (co_await env.core.mainGetFav()).value_or(std::vector<std::string>{});
  if (alive.expired()) co_return std::vector<PeerMenuItem>{};
  items.push_back(contains(favs, peer_.id) ? _rmFavAction() : _addFavAction());
  if (env.ab && env.ab->isLogin()) items.push_back(_addToAb());
  items.push_back(divider());
  items.push_back(_removeAction());
  co_return items;
}

PeerMenuItem AddressBookPeerCard::_changeSharedAbPassword() {
  const bool has = !peer_.password.empty();
  // The label depends on whether the peer carries a password, but both labels open the same
  // dialog.
  return button("sharedPassword", translate(env_.ctx, has ? "Change Password" : "Set shared password"),
                [env = env_, peer = peer_] { return sharedPassword(env, peer); });
}

PeerMenuItem AddressBookPeerCard::_editTagAction() {
  return button("editTag", translate(env_.ctx, "Edit Tag"), [env = env_, id = peer_.id] { return editTags(env, id); });
}

PeerMenuItem AddressBookPeerCard::_editNoteAction() {
  return button("editNote", translate(env_.ctx, "Edit note"), [env = env_, id = peer_.id] { return editNote(env, id); });
}

PeerMenuItem AddressBookPeerCard::_existIn() {
  // The names are gathered while the menu is built and joined, as in "Home, Work"; the dialog
  // later shows this text and does not ask again. Without an address book the text is empty.
  std::string names;
  if (env_.ab)
    for (const auto& n : env_.ab->idExistIn(peer_.id)) names += (names.empty() ? "" : ", ") + n;
  return button("existIn", translate(env_.ctx, "Exist in"), [env = env_, names] { return showExistIn(env, names); });
}

// Nothing is awaited here, so the card can't go halfway through and no lifetime token is needed.
// What the menu offers depends on two facts about the current book: whether it can be written and
// whether it is personal.
QCoro::Task<std::vector<PeerMenuItem>> AddressBookPeerCard::_buildMenuItems() {
  std::vector<PeerMenuItem> items;
  addCommonEntries(items, false);
  models::AbModel* ab = env_.ab;
  BaseAb* book = ab ? &ab->current() : nullptr;
  // True only if ab is set, and then book is set too, so the block under writable may use book
  // without a check of its own.
  const bool writable = ab && ab->writable(*book);
  const bool personal = book && book->isPersonal();
  if (writable) {
    items.push_back(divider());
    items.push_back(_renameAction());
    // The two password entries exclude each other: a personal book offers to forget a stored hash,
    // any other book offers its shared password.
    if (personal && !peer_.hash.empty()) items.push_back(_unrememberPasswordAction());
    if (!personal) items.push_back(_changeSharedAbPassword());
    if (!book->tags.get().empty()) items.push_back(_editTagAction());
    items.push_back(_editNoteAction());
  }
  if (ab) {
    auto books = ab->addressBooksCanWrite();
    // On the address book tab the open book is no target for adding. If "Home" and "Work" can be
    // written and "Home" is open, "Work" remains and the entry appears; with "Home" alone it does
    // not.
    if (env_.tabs.currentTab == static_cast<int>(PeerTabIndex::ab)) std::erase(books, ab->currentName());
    if (!books.empty()) items.push_back(_addToAb());
  }
  items.push_back(_existIn());
  if (writable) {
    items.push_back(divider());
    items.push_back(_removeAction());
  }
  co_return items;
}

// The shortest menu: the common entries and, when logged in, the address book entry. It has no
// delete entry, in line with deletePeer, which does nothing for the group tab.
QCoro::Task<std::vector<PeerMenuItem>> MyGroupPeerCard::_buildMenuItems() {
  std::vector<PeerMenuItem> items;
  addCommonEntries(items, false);
  if (env_.ab && env_.ab->isLogin()) items.push_back(_addToAb());
  co_return items;
}

}  // namespace tarnwick::app
