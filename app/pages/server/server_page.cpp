/*
 * Builds the window that lists incoming connections and lets the local user answer, limit or end
 * them. The page hooks the window's close event and the tab controller, the manager below it swaps
 * a waiting screen for a tab strip, and the tabs' cards come from a builder the manager puts into
 * the server model. That model is the shared state: code changes a client's record, then notifies,
 * and the manager's listener rebuilds the strip before running the cards' refreshers. A card's
 * buttons act through checkClickTime, which may delay or drop the action, so callbacks carry
 * lifetime tokens, weak references or copied values.
 */
#include "app/pages/server/server_page.h"

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_format.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/audio_input.h"
#include "app/views/chat/chat_page.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/remote_block.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/unread_badge.h"
#include "app/pages/server/cm_file_log_view.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/frame/desktop_tab.h"
#include "app/window/cm_window.h"
#include "app/window/window_names.h"
#include "app/models/chat_model.h"
#include "app/models/cm_file_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/server_model.h"
#include "app/native/corvexa_impl.h"
#include "app/native/lifetime.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

using models::Client;
using models::ClientType;

// Wall-clock milliseconds since the epoch, with a fraction. clickGuard subtracts the core's click
// time from this value, so the two must stay on the same scale; a monotonic clock would not do
// here.
double serverNowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The whole string has to be one decimal int: "12" gives 12, while "", "12a", " 12" and a number
// too large for int give nothing. Tab keys are client ids written with std::to_string, so anything
// else simply matches no client.
std::optional<int> parseKey(const std::string& key) {
  int value = 0;
  const char* end = key.data() + key.size();
  auto [at, error] = std::from_chars(key.data(), end, value);
  if (key.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Window calls with arguments are made outside the coroutines (their argument maps confuse g++ 12 there).
void closeForGood(WindowContext& instance) {
  // Prevention is lifted before the close is asked for; in the other order the close would be
  // requested while the window is still told to hold it.
  instance.callOwnWindow("setPreventClose", {{engine::EncodableValue("preventClose"), engine::EncodableValue(false)}});
  instance.callOwnWindow("close");
}

// Translates first and converts last, so the key looked up is the plain English text; std::string
// content is taken as UTF-8.
QString shownText(ShellContext& ctx, const std::string& text) { return QString::fromStdString(translate(ctx, text)); }

// Runs the action unless the remote side's last click lies within 120 ms of this one. With a click
// at 10000, a remote time of 9800 differs by 200 and the action runs, while 9950 differs by 50 and
// it is dropped. A remote time later than the click gives a negative difference and is dropped
// too. A failed read counts as 0, so the action runs; without a core nothing runs.
QCoro::Task<void> clickGuard(WindowContext& instance, int connId, std::function<void()> action) {
  LifetimeToken alive = instance.aliveToken();
  CorvexaImpl* core = instance.platformFFI().ffiBind();
  if (!core) co_return;
  // Taken before the first await. Read after the delay it would be at least 120 ms late, and the
  // remote side's own clicks would look old enough to pass.
  const double clicked = serverNowMs();
  co_await guarded(alive, core->cmCheckClickTime(connId));
  // The remote click's time may reach the core after this click does, so it is read only after the
  // wait. The code behind each await uses instance with no check of its own, which is why the
  // awaits stay wrapped in guarded.
  auto waited = instance.timers().delay(std::chrono::milliseconds(120));
  co_await guarded(alive, std::move(waited));
  auto remote = co_await guarded(alive, core->cmGetClickTime());
  // The core's time of the remote side's last click: a click within 120 ms of it is the peer's.
  if (clicked - (remote ? *remote : 0.0) > 120) action();
  else instance.log("a click of the remote side was dropped");
}

// The fills of the window's buttons, the same in both themes: each carries white text at a
// readable contrast (at least 4.5:1; the product's accent blue, as everywhere, at least 3:1).
constexpr const char* kButtonBlue = "#0071FF";
constexpr const char* kButtonRed = "#D32F2F";
constexpr const char* kButtonGreen = "#2E7D32";
constexpr const char* kButtonPurple = "#8E24AA";

// A 28-high rounded button with an optional white icon (a shipped asset's name) before its text.
QPushButton* panelButton(ShellContext& ctx, const QString& text, const char* color, const std::string& icon, QWidget* parent,
                         bool outlined = false) {
  // The colour fills only the plain variant; an outlined button ignores it, so a caller may pass
  // an empty one.
  auto* b = new QPushButton(text, parent);
  if (!icon.empty()) setAssetIcon(ctx, b, icon, 14, 0xFFFFFFFFu);
  b->setFixedHeight(28);
  b->setCursor(Qt::PointingHandCursor);
  // An outlined button takes the palette's text and frame colours, whatever the theme is now.
  b->setStyleSheet(outlined ? QString("QPushButton { background: transparent; color: palette(text); border: 1px solid palette(mid);"
                                      " border-radius: 6px; }")
                            : QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px; }").arg(color));
  return b;
}

// Two buttons side by side while both texts fit half the width, else one above the other (a
// longer language's "Stop voice call" does not fit half a card).
class ButtonPair final : public QWidget {
 public:
  // Adding the buttons to the layout makes them children of this pair, whatever parent they were
  // created with, so they are deleted with it. The direction set here is a start value that the
  // first resize corrects.
  ButtonPair(QPushButton* first, QPushButton* second, QWidget* parent) : QWidget(parent), first_(first), second_(second) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    layout_->addWidget(first);
    layout_->addWidget(second);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Each button gets half of what the gap leaves: in a column 284 wide with a gap of 6 that is
    // 139, and one text needing 140 is enough to stack both buttons.
    const int half = (event->size().width() - layout_->spacing()) / 2;
    const bool fits = first_->sizeHint().width() <= half && second_->sizeHint().width() <= half;
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // A change of direction lays the pair out again and may resize it, so it is made only when the
    // direction really differs.
    if (layout_->direction() != direction) layout_->setDirection(direction);
  }

 private:
  QPushButton* first_;
  QPushButton* second_;
  QBoxLayout* layout_ = nullptr;
};

// One row of the permission board. The member pointer lets the same code read and flip any of the
// flags, and the name is what the core receives when a tile is switched. The strings are literals,
// so a row can be copied into a callback or coroutine that outlives the board.
struct Permission {
  const char* label;
  const char* name;
  bool Client::*field;
  const char* icon;  // the tile's shipped icon
};

// The order is part of the contract: buildBoard fills four tiles a row in this order and picks the
// camera tiles by position, 2 for audio and 5 for recording. Insert or move an entry and those two
// indices must follow.
const std::vector<Permission>& remotePermissions() {
  static const std::vector<Permission> list = {
      {"Enable keyboard/mouse", "keyboard", &Client::keyboard, "keyboard"},
      {"Enable clipboard", "clipboard", &Client::clipboard, "clipboard"},
      {"Enable audio", "audio", &Client::audio, "audio"},
      {"Enable file copy and paste", "file", &Client::file, "file_copy"},
      {"Enable remote restart", "restart", &Client::restart, "refresh"},
      {"Enable recording session", "recording", &Client::recording, "rec"},
      {"Enable blocking user input", "block_input", &Client::blockInput, "block_input"},
      {"Enable privacy mode", "privacy_mode", &Client::privacyMode, "privacy"},
  };
  return list;
}

class CmHeader;

// One client's card: header, permissions and buttons over the side page's slot.
class ConnectionCard final : public QWidget {
 public:
  ConnectionCard(WindowContext& instance, ConnectionManager& manager, models::FFI* ffi, std::shared_ptr<Client> client,
                 QWidget* parent);
  ~ConnectionCard() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void buildSidePage();
  QWidget* buildBoard();
  QWidget* buildPanel();
  void switchPermission(const Permission& p);
  void showAudioMenu();

  // Window and models may be gone before the card is, so the destructor asks the two tokens below
  // before it touches either; callbacks that run later ask lifetime_ as well.
  WindowContext& instance_;
  ConnectionManager& manager_;
  models::FFI* ffi_;  // the window's global aggregate; it lives as long as the window
  // Shared with the server model and with running coroutines. A permission switch writes into this
  // record, and the tiles are drawn from it.
  std::shared_ptr<Client> client_;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  // The area left of the column. It is a plain holder; its content is made later by buildSidePage,
  // so it can be shown while still empty.
  QWidget* side_ = nullptr;
  QVBoxLayout* sideLayout_ = nullptr;
  // Null until a side page is first wanted. Its "file" property records which of the two kinds it
  // is.
  QWidget* sideContent_ = nullptr;
  CmHeader* header_ = nullptr;
  // Null while the client has no permission board, unlike panel_, which every refresh builds anew.
  QWidget* board_ = nullptr;
  QWidget* panel_ = nullptr;
  LifetimeToken managerAlive_;  // the manager goes before its cards
  LifetimeToken windowAlive_;
  int chatListener_ = 0;
  std::unique_ptr<UiTimer> firstFrame_;
  // Expired first in the destructor, so that callbacks holding its token stop before the other
  // members go.
  Lifetime lifetime_;
};

// The client's name in the card's large type: cut with an ellipsis to the room beside the
// avatar (at most 170 px), never clipped by the header button next to it.
class ElidedName final : public QLabel {
 public:
  // The ignored width policy and the zero minimum let the layout choose the width without regard
  // to the text. Otherwise a long name would widen the header, and a cut one would then set the
  // width by its shortened form.
  explicit ElidedName(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
  }
  // The full name is kept apart because the label's own text is the shortened one. The header
  // refreshes every second, so an unchanged name returns early and costs no new measuring.
  void setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut again from the full name, so letters lost in a narrow header come back when it widens.
    elide();
  }

 private:
  void elide() {
    ensurePolished();  // the style sheet's font is the one measured
    // The room is the smaller of 170 and the label's width: a label 120 wide cuts at 120, one 240
    // wide still cuts at 170.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::min(170, width())));
  }
  QString full_;
};

// The coloured top of a card: avatar, name, id, connection kind, status with the running time, and
// the button that opens the chat or file side page. It stays for the card's whole life while the
// board and panel below are replaced, which is what keeps the connected time running across
// refreshes.
class CmHeader final : public QWidget {
 public:
  CmHeader(WindowContext& instance, models::FFI* ffi, std::shared_ptr<Client> client, QWidget* parent)
      : QWidget(parent), instance_(instance), ffi_(ffi), client_(std::move(client)) {
    setObjectName("cmHeader");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget#cmHeader { border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                  " stop:0 #1565C0, stop:1 #0D47A1); } QLabel { color: white; background: transparent; }");
    ShellContext& ctx = *instance.shell();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    auto* fallback = new QLabel(QString::fromStdString(client_->name.empty() ? "?" : client_->name.substr(0, 1)));
    fallback->setFixedSize(70, 70);
    fallback->setAlignment(Qt::AlignCenter);
    const Argb color = str2color(client_->name);
    // The mask drops the alpha byte and the padding keeps six digits: 0xFF00A1B2 becomes #00a1b2.
    // Without the padding the leading zeros would be lost and the style sheet would no longer name
    // that colour.
    fallback->setStyleSheet(QString("QLabel { background: #%1; color: white; border-radius: 15px; font-size: 40px;"
                                    " font-weight: bold; }")
                                .arg(color & 0xFFFFFF, 6, 16, QChar('0')));
    row->addWidget(buildAvatarWidget(ctx, client_->avatar, 70, 15, fallback), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    name_ = new ElidedName(this);
    name_->setObjectName("cmName");
    name_->setStyleSheet("font-size: 20px; font-weight: bold;");
    id_ = new QLabel(this);
    id_->setStyleSheet("font-size: 14px;");
    kind_ = new QLabel(this);
    kind_->setObjectName("cmKind");
    kind_->setStyleSheet("font-size: 12px; color: rgba(255,255,255,220);");
    status_ = new QLabel(this);
    status_->setObjectName("cmStatus");
    // "Request access to your device..." is wider than the card beside the avatar: it wraps.
    status_->setWordWrap(true);
    texts->addWidget(name_);
    texts->addWidget(id_);
    texts->addWidget(kind_);
    texts->addSpacing(10);
    texts->addWidget(status_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    button_ = new QPushButton(this);
    button_->setObjectName("cmHeaderButton");
    button_->setFixedSize(28, 28);
    button_->setFlat(true);
    button_->setStyleSheet("QPushButton { color: white; border: none; font-size: 16px; }");
    row->addWidget(button_, 0, Qt::AlignTop);
    connect(button_, &QPushButton::clicked, this, [this] {
      // The action may run after the 120 ms wait, when this header may already be deleted. It
      // therefore gets the id, the kind and the chat key as copies and the models as a weak
      // reference, and nothing of the header itself.
      const int id = client_->id;
      LifetimePtr<models::FFI> weak = ffi_->weakRef();
      const bool fileClient = client_->type_() == ClientType::file;
      const models::MessageKey key{client_->peerId, client_->id};
      checkClickTime(instance_, id, [weak, fileClient, key] {
        auto ffi = weak.get();
        if (!ffi) return;
        if (fileClient) {
          runDetached(ffi->chatModel().toggleCMFilePage());
        } else {
          runDetached(ffi->chatModel().toggleCMChatPage(key));
        }
      });
    });
    LifetimeToken alive = lifetime_.token();
    // One timer does both jobs, counting and redrawing. The token is checked first because a tick
    // may still arrive while the header is going away.
    timer_ = instance.timers().periodic(std::chrono::seconds(1), [this, alive] {
      if (alive.expired()) return;
      // Counts ticks instead of comparing clock times. A client waiting for access stays at 0, and
      // after a disconnect the count stands still, so the status goes on showing how long the
      // connection lasted.
      if (client_->authorized && !client_->disconnected) ++connectedSeconds;
      refresh();
    });
    refresh();
  }
  ~CmHeader() override { lifetime_.expire(); }

  // Updates the existing labels in place, so it may run as often as wanted: it is called by the
  // one-second timer and by the card's own refresh, and neither call changes the count.
  void refresh() {
    ShellContext& ctx = *instance_.shell();
    const Client& c = *client_;
    name_->setFullText(QString::fromStdString(c.name));
    id_->setText(QString::fromStdString("(" + c.peerId + ")"));
    switch (c.type_()) {
      case ClientType::terminal: kind_->setText(shownText(ctx, "Terminal")); break;
      case ClientType::file: kind_->setText(shownText(ctx, "Transfer file")); break;
      case ClientType::camera: kind_->setText(shownText(ctx, "View camera")); break;
      case ClientType::portForward: kind_->setText(QString::fromStdString("Port Forward: " + c.portForward)); break;
      case ClientType::remote: kind_->setText(QString()); break;
    }
    // The kind is empty for a remote-control client; hiding the label then keeps an empty line out
    // of the column.
    kind_->setVisible(!kind_->text().isEmpty());
    QString status = c.authorized ? shownText(ctx, c.disconnected ? "Disconnected" : "Connected")
                                  : shownText(ctx, "Request access to your device") + "...";
    // The time is added for a disconnected client too, with the count it stopped at. A client
    // still asking for access gets the request text alone.
    if (c.authorized)
      status += "  " + QString::fromStdString(formatDurationToTime(std::chrono::seconds(connectedSeconds)));
    status_->setText(status);
    const auto kind = c.type_();
    // The button toggles either the file page or the chat page, so it is shown for the kinds that
    // use one of them. Terminal and port-forward clients get none, nor does anyone before being
    // accepted.
    const bool showButton = c.authorized && (kind == ClientType::remote || kind == ClientType::file || kind == ClientType::camera);
    button_->setVisible(showButton);
    const char* icon = kind == ClientType::file ? "file_transfer" : "chat2";
    // The button is asked which icon it carries, so the refresh every second sets an icon only
    // when the wanted one differs.
    if (button_->property("assetIcon").toString() != icon) setAssetIcon(ctx, button_, icon, 18, 0xFFFFFFFFu);
  }

  int connectedSeconds = 0;

 private:
  WindowContext& instance_;
  models::FFI* ffi_;  // the window's global aggregate; it lives as long as the window
  std::shared_ptr<Client> client_;
  ElidedName* name_ = nullptr;
  QLabel* id_ = nullptr;
  QLabel* kind_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* button_ = nullptr;
  std::unique_ptr<UiTimer> timer_;
  Lifetime lifetime_;
};

// The order matters: both layouts must exist before refresh and buildSidePage add to them, and the
// manager's and chat model's callbacks are tied to lifetime_ because they can fire at any later
// change. The selection of this client is left to a timer, after the constructor has returned.
ConnectionCard::ConnectionCard(WindowContext& instance, ConnectionManager& manager, models::FFI* ffi,
                               std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent), instance_(instance), manager_(manager), ffi_(ffi), client_(std::move(client)),
      managerAlive_(manager.aliveToken()), windowAlive_(instance.aliveToken()) {
  setObjectName(QString("cmCard%1").arg(client_->id));
  ShellContext& ctx = *instance.shell();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  side_ = new QWidget(this);
  side_->setObjectName("cmSidePage");
  sideLayout_ = new QVBoxLayout(side_);
  sideLayout_->setContentsMargins(0, 0, 0, 0);
  QWidget* sideShown = side_;
  QWidget* columnHolder = new QWidget(this);
  column_ = columnHolder;
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(8, 8, 8, 8);
  columnLayout_->setSpacing(8);
  header_ = new CmHeader(instance, ffi_, client_, column_);
  columnLayout_->addWidget(header_);
  QWidget* columnShown = column_;
  // Unless remote changes are allowed, both halves are wrapped in a block against remote input.
  // The row then holds the wrappers, while side_ and column_ still name the inner widgets, which
  // are the ones resizeEvent sizes and shows. Taking the inner widgets for the row would leave the
  // wrappers out of the layout.
  if (!allowRemoteCMModification(ctx)) {
    column_->setFocusPolicy(Qt::NoFocus);
    columnShown = buildRemoteBlock(ctx, manager.pageViewBlocked, column_, false);
    sideShown = buildRemoteBlock(ctx, manager.sidePageBlocked, side_, true);
  }
  row->addWidget(sideShown, 1);
  row->addWidget(columnShown, 0);
  LifetimeToken alive = lifetime_.token();
  // The page refreshes every card after each change of the connections.
  manager.addCardRefresher(this, [this, alive] {
    if (!alive.expired()) refresh();
  });
  // The side page is built on demand: a change in the chat model, such as the header button's
  // toggle, leads to buildSidePage, which decides whether there is anything to make.
  chatListener_ = ffi_->chatModel().addListener([this, alive] {
    if (!alive.expired()) buildSidePage();
  });
  refresh();
  buildSidePage();
  // The card just built makes its client the current one (chat, title, file log).
  const std::string key = std::to_string(client_->id);
  QPointer<ConnectionManager> owner(&manager);
  // With a zero delay the selection runs once the current event is done, not inside the
  // constructor, where the card is not yet in its tab. The manager can be deleted in between,
  // hence the guarded pointer.
  firstFrame_ = instance.timers().singleShot(std::chrono::milliseconds(0), [owner, key] {
    if (owner) owner->onSelected(key);
  });
}

// Callbacks are cut off first. The card can outlive the manager, and the window with its models,
// so each registration is taken back only while its owner still lives; a call through manager_ or
// ffi_ after that would use a deleted object.
ConnectionCard::~ConnectionCard() {
  lifetime_.expire();
  if (!managerAlive_.expired()) manager_.removeCardRefresher(this);
  if (!windowAlive_.expired()) ffi_->chatModel().removeListener(chatListener_);
}

void ConnectionCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  // A card up to 50 short of 300, or of 700 with the side page, takes the lack from the column. At
  // 680 the column gets 280 and the side keeps 400; at 280 the column gets 280. Beyond that range
  // the allowance is 0: at 640 the column is 300 and the side 340, and at 240 the column stays
  // 300.
  int allowance = w > 300 ? 700 - w : 300 - w;
  if (allowance < 0 || allowance > 50) allowance = 0;
  const int cards = 300 - allowance;
  column_->setFixedWidth(cards);
  // The window's width decides whether the side page is seen; above 300 it gets whatever the
  // column leaves.
  side_->setVisible(w > 300);
  if (w > 300) side_->setFixedWidth(w - cards);
}

// Makes the side page when it is first wanted and afterwards keeps it, so a closed and reopened
// chat is the same widget. It is replaced only when the client changes between file transfer and
// another kind, and then even if the page is not wanted at the moment.
void ConnectionCard::buildSidePage() {
  const bool file = client_->type_() == ClientType::file;
  const bool wanted = ffi_->chatModel().isShowCMSidePage();
  if (sideContent_ && sideContent_->property("file").toBool() == file) return;
  if (!wanted && !sideContent_) return;
  if (sideContent_) {
    // This runs from a chat notification that the old page may itself have caused, so it is hidden
    // at once and deleted after the event.
    sideContent_->hide();
    sideContent_->deleteLater();
  }
  ShellContext& ctx = *instance_.shell();
  sideContent_ = file ? buildCmFileLogView(ctx, ffi_->cmFileModel(), side_)
                      : static_cast<QWidget*>(new ChatPage(ctx, &ffi_->chatModel(), ChatPageType::desktopCM, side_));
  // The test at the top of this method reads this mark; without it a file view would be taken for
  // a chat page and replaced on each notification.
  sideContent_->setProperty("file", file);
  sideLayout_->addWidget(sideContent_);
}

// Updates the header in place and replaces the board and the panel as a whole, so their builders
// need no code for changing from one state to another.
void ConnectionCard::refresh() {
  // A rebuilt list holds new records of the same connections: the card follows its id.
  if (auto listed = ffi_->serverModel().clientById(client_->id); listed && listed != client_) return;
  header_->refresh();
  // A button of the old board or panel may be the one whose press led here: they go later.
  for (QWidget* old : {board_, panel_})
    if (old) {
      // Until it is really deleted the old widget is still a child of the column. The new name
      // keeps a search for the board or panel by object name from finding it.
      old->setObjectName("cmRetired");
      old->hide();
      old->deleteLater();
    }
  // The next board is built only for some clients. A pointer left here would be retired a second
  // time on the next refresh, after the widget had been deleted.
  board_ = nullptr;
  const auto kind = client_->type_();
  // Authorization is not asked for: the tiles also show while the client waits, so permissions can
  // be set before it is accepted. A disconnected client has none.
  const bool board = !client_->disconnected && (kind == ClientType::remote || kind == ClientType::camera);
  if (board) {
    board_ = buildBoard();
    // Position 1 is right below the header. A retired board may still hold a place in the layout,
    // but hidden widgets take no room.
    columnLayout_->insertWidget(1, board_);
  }
  panel_ = buildPanel();
  columnLayout_->addWidget(panel_, 1);
}

// Builds the tiles from the client's current flags. The tiles do not change themselves: a click
// goes to switchPermission, which alters the record and has the whole board built again.
QWidget* ConnectionCard::buildBoard() {
  ShellContext& ctx = *instance_.shell();
  auto* box = new QWidget(column_);
  box->setObjectName("cmPermissions");
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setFixedHeight(160);
  box->setStyleSheet("QWidget#cmPermissions { border-radius: 10px; background: rgba(128,128,128,40); }");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  auto* title = new QLabel(shownText(ctx, "Permissions"), box);
  title->setStyleSheet("font-weight: bold;");
  layout->addWidget(title);
  auto* grid = new QGridLayout();
  grid->setSpacing(8);
  layout->addLayout(grid);
  layout->addStretch(1);
  std::vector<Permission> tiles;
  if (client_->type_() == ClientType::camera) {
    // Audio and recording, picked by their place in the list.
    tiles = {remotePermissions()[2], remotePermissions()[5]};
  } else {
    CorvexaImpl* core = instance_.platformFFI().ffiBind();
    // The privacy tile needs at least one implementation reported by the core. A missing core, a
    // failed call or an empty list "[]" leaves it out, so seven tiles remain.
    auto impls = core ? core->mainSupportedPrivacyModeImpls() : BridgeResult<std::string>(std::string("[]"));
    for (const auto& p : remotePermissions())
      if (std::string(p.name) != "privacy_mode" || (impls && *impls != "[]")) tiles.push_back(p);
  }
  // Only a value of "N" locks the tiles; when the option cannot be read they stay changeable.
  auto locked = ctx.core().mainGetBuildinOption("enable-perm-change-in-accept-window");
  const bool changeable = !(locked && *locked == "N");
  int index = 0;
  for (const auto& p : tiles) {
    const bool on = (*client_).*p.field;
    auto* tile = new QPushButton(box);
    // White on the tile in every state: a tile that cannot change keeps its white icon.
    const QPixmap picture = assetIconPixmap(ctx, p.icon, 0xFFFFFFFFu, 20);
    QIcon icon(picture);
    icon.addPixmap(picture, QIcon::Disabled);
    tile->setIcon(icon);
    tile->setIconSize(QSize(20, 20));
    tile->setObjectName(QString("cmTile_") + p.name);
    tile->setFixedSize(48, 40);
    tile->setProperty("on", on);
    tile->setToolTip(shownText(ctx, p.label) + ": " + (on ? "ON" : "OFF"));
    // A granted permission that cannot be changed keeps its blue at 153 of 255, or 60 percent. One
    // that is off has the same grey whether locked or not.
    const QString background = on ? (changeable ? "rgba(33,150,243,255)" : "rgba(33,150,243,153)") : "#424242";
    tile->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px; }")
                            .arg(background));
    tile->setEnabled(changeable);
    if (changeable) {
      // The loop variable refers into a local vector that is gone when this method returns, so the
      // click handler needs a copy of its own.
      const Permission permission = p;
      connect(tile, &QPushButton::clicked, this, [this, permission] {
        // The action uses this card and may run only after the click check's wait, so it asks a
        // token taken at the click.
        LifetimeToken alive = lifetime_.token();
        checkClickTime(instance_, client_->id, [this, alive, permission] {
          if (!alive.expired()) switchPermission(permission);
        });
      });
    }
    // Four tiles a row: the sixth, index 5, lands in row 1, column 1.
    grid->addWidget(tile, index / 4, index % 4);
    ++index;
  }
  return box;
}

// Flips the flag in the shared record first, so every view of it changes at once, then asks the
// core. A refusal puts the flag back, redraws and shows a toast; success needs nothing more.
void ConnectionCard::switchPermission(const Permission& p) {
  CorvexaImpl* core = instance_.platformFFI().ffiBind();
  if (!core) return;
  const bool value = !((*client_).*p.field);
  // The tile changes at once; the core may refuse, and then the tile goes back (below).
  (*client_).*p.field = value;
  // This refreshes the cards and so retires the board with the pressed tile. Since old boards are
  // deleted later, the handler still running on that tile stays valid.
  ffi_->serverModel().notifyListeners();
  // The lambda captures nothing on purpose: captures would die with the temporary lambda at the
  // first suspension, while parameters are kept in the coroutine's frame. The other detached
  // coroutines here take their values the same way.
  runDetached([](WindowContext& instance, CorvexaImpl* core, LifetimePtr<models::FFI> weak, std::shared_ptr<Client> client,
                 Permission p, bool value) -> QCoro::Task<void> {
    LifetimeToken alive = instance.aliveToken();
    const std::string name = p.name;
    auto switched = co_await core->cmSwitchPermission(client->id, name, value);
    auto ffi = weak.get();
    // Nothing passed in by reference or raw pointer may be used after the await until this check
    // has passed.
    if (alive.expired() || !ffi || switched) co_return;
    // Put back only if the flag still holds the value this call set. If the user has flipped the
    // tile again meanwhile, that later choice stands.
    if ((*client).*p.field == value) {
      (*client).*p.field = !value;
      ffi->serverModel().notifyListeners();
    }
    const std::string failure = "Failed to switch the permission: " + switched.error().message;
    instance.log(failure);
    if (ShellContext* shell = instance.shell()) showErrorToast(*shell, translate(*shell, failure));
  }(instance_, core, ffi_->weakRef(), client_, p, value));
}

// Builds the buttons for one of three states, each with its own return: asking for access,
// disconnected, or connected. The panel is thrown away on each refresh, so nothing here has to
// undo an earlier state.
QWidget* ConnectionCard::buildPanel() {
  ShellContext& ctx = *instance_.shell();
  auto* box = new QWidget(column_);
  box->setObjectName("cmControlPanel");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Takes up the free height above, so the buttons sit at the bottom of the card.
  layout->addStretch(1);
  const int id = client_->id;
  LifetimePtr<models::FFI> weak = ffi_->weakRef();
  CorvexaImpl* core = instance_.platformFFI().ffiBind();
  auto& server = ffi_->serverModel();
  // All conditions must hold: the core reports that it can elevate, the offer has not been used or
  // switched off, and the client is a remote-control one. A failed query counts as no.
  const bool canElevate = core && core->cmCanElevate().value_or(false) && server.showElevation &&
                          client_->type_() == ClientType::remote;
  WindowContext& instance = instance_;
  // The handlers capture the window, the id, the core and a weak reference to the models, but not
  // the card. The action can run after the wait, when a refresh has long replaced this panel.
  auto clickGuarded = [&instance, id](QPushButton* b, std::function<void()> action) {
    QObject::connect(b, &QPushButton::clicked, b, [&instance, id, action] { checkClickTime(instance, id, action); });
  };
  auto minimise = [&instance] {
    if (ShellContext* shell = instance.shell())
      if (CmWindow* window = cmWindowOf(*shell)) window->minimize();
  };
  // The offer is switched off before the request goes out, so the next refresh draws no elevate
  // button and a second request is not invited.
  auto elevate = [weak, core, id] {
    auto ffi = weak.get();
    if (!ffi || !core) return;
    ffi->serverModel().setShowElevation(false);
    runDetached(core->cmElevatePortable(id));
  };
  // Holding the record keeps it valid for a late accept, even if the model has dropped the client
  // by then.
  std::shared_ptr<Client> client = client_;
  if (!client_->authorized) {
    // In "password" mode access cannot be granted by a click, so a waiting client gets the Cancel
    // button alone.
    const bool showAccept = server.approveMode != "password";
    // A value of "Y" removes only the combined button; the plain Accept button below does not
    // depend on it.
    auto hide = ctx.core().mainGetBuildinOption("hide-elevate-button-in-accept-window");
    if (canElevate && showAccept && !(hide && *hide == "Y")) {
      auto* b = panelButton(ctx, shownText(ctx, "Accept and Elevate"), kButtonGreen, "shield", box);
      b->setObjectName("cmAcceptAndElevate");
      b->setToolTip(shownText(ctx, "accept_and_elevate_btn_tooltip"));
      // The login answer is sent before elevation is asked for, and the window is minimised last.
      clickGuarded(b, [weak, client, elevate, minimise] {
        if (auto ffi = weak.get()) {
          runDetached(ffi->serverModel().sendLoginResponse(client, true));
        }
        elevate();
        minimise();
      });
      layout->addWidget(b);
    }
    if (showAccept) {
      auto* b = panelButton(ctx, shownText(ctx, "Accept"), kButtonBlue, "", box);
      b->setObjectName("cmAccept");
      clickGuarded(b, [weak, client, minimise] {
        if (auto ffi = weak.get()) {
          runDetached(ffi->serverModel().sendLoginResponse(client, true));
        }
        minimise();
      });
      layout->addWidget(b);
    }
    auto* cancel = panelButton(ctx, shownText(ctx, "Cancel"), "", "", box, true);
    cancel->setObjectName("cmCancel");
    clickGuarded(cancel, [core, id] {
      if (core) (void)core->cmCloseConnection(id);
    });
    layout->addWidget(cancel);
    return box;
  }
  if (client_->disconnected) {
    auto* close = panelButton(ctx, shownText(ctx, "Close"), kButtonBlue, "", box);
    close->setObjectName("cmClose");
    clickGuarded(close, [&instance, core, id] {
      if (!core) return;
      // Removal is awaited before the count is read, or this client would still be counted and the
      // window would stay open after the last one.
      runDetached([](WindowContext& instance, CorvexaImpl* core, int id) -> QCoro::Task<void> {
        LifetimeToken alive = instance.aliveToken();
        co_await guarded(alive, core->cmRemoveDisconnectedConnection(id));
        auto left = co_await guarded(alive, core->cmGetClientsLength());
        // If the count cannot be read the window stays open, rather than closing on clients that
        // may still be there.
        if (left && *left == 0) instance.callOwnWindow("close");
      }(instance, core, id));
    });
    layout->addWidget(close);
    return box;
  }
  // From here on the sections do not exclude each other: a call, an incoming call, a side switch
  // and an elevation offer may all show, stacked in this order above Disconnect.
  if (client_->inVoiceCall) {
    auto* input = panelButton(ctx, shownText(ctx, "Audio input"), kButtonBlue, "call", box);
    input->setObjectName("cmAudioInput");
    // Reacts to the press, not the release. Unlike the other panel buttons it needs the card
    // itself, as parent of the menu, so it checks the card's token before going on.
    QObject::connect(input, &QPushButton::pressed, input, [this, &instance, id] {
      LifetimeToken alive = lifetime_.token();
      checkClickTime(instance, id, [this, alive] {
        if (!alive.expired()) showAudioMenu();
      });
    });
    auto* stop = panelButton(ctx, shownText(ctx, "Stop voice call"), kButtonRed, "call_end", box);
    stop->setObjectName("cmStopVoiceCall");
    clickGuarded(stop, [core, id] {
      if (core) (void)core->cmCloseVoiceCall(id);
    });
    layout->addWidget(new ButtonPair(input, stop, box));
  }
  // Both buttons make the same core call and differ only in the flag: true takes the call, false
  // turns it down.
  if (client_->incomingVoiceCall) {
    auto* accept = panelButton(ctx, shownText(ctx, "Accept"), kButtonBlue, "call", box);
    accept->setObjectName("cmAcceptVoiceCall");
    clickGuarded(accept, [core, id] {
      if (core) (void)core->cmHandleIncomingVoiceCall(id, true);
    });
    auto* dismiss = panelButton(ctx, shownText(ctx, "Dismiss"), kButtonRed, "phone_off", box);
    dismiss->setObjectName("cmDismissVoiceCall");
    clickGuarded(dismiss, [core, id] {
      if (core) (void)core->cmHandleIncomingVoiceCall(id, false);
    });
    layout->addWidget(new ButtonPair(accept, dismiss, box));
  }
  if (client_->fromSwitch) {
    auto* b = panelButton(ctx, shownText(ctx, "Switch Sides"), kButtonPurple, "reply", box);
    b->setObjectName("cmSwitchSides");
    clickGuarded(b, [core, id] {
      if (core) (void)core->cmSwitchBack(id);
    });
    layout->addWidget(b);
  }
  if (canElevate) {
    auto* b = panelButton(ctx, shownText(ctx, "Elevate"), kButtonBlue, "shield", box);
    b->setObjectName("cmElevate");
    clickGuarded(b, [elevate, minimise] {
      elevate();
      minimise();
    });
    layout->addWidget(b);
  }
  auto* disconnect = panelButton(ctx, shownText(ctx, "Disconnect"), kButtonRed, "link_off", box);
  disconnect->setObjectName("cmDisconnect");
  clickGuarded(disconnect, [core, id] {
    if (core) (void)core->cmCloseConnection(id);
  });
  layout->addWidget(disconnect);
  return box;
}

// Asks for the devices, then opens a menu with the current one checked. The pointer's position is
// read before the coroutine starts, so the menu opens where the button was pressed even if the
// pointer has moved during the query.
void ConnectionCard::showAudioMenu() {
  runDetached([](WindowContext& instance, LifetimePtr<models::FFI> weak, QWidget* anchor, LifetimeToken anchorAlive,
                 QPoint at) -> QCoro::Task<void> {
    LifetimeToken alive = instance.aliveToken();
    ShellContext* shell = instance.shell();
    if (!shell || !instance.platformFFI().ffiBind()) co_return;
    // Shared with each menu entry below, because a device may be chosen long after this coroutine
    // has ended.
    std::shared_ptr<AudioInputCore> core = makeCorvexaAudioInputCore(instance.platformFFI(), alive);
    const AudioDevicesInfo info = co_await guarded(alive, AudioInput::getDevicesInfo(*shell, core, true, true));
    auto ffi = weak.get();
    if (!ffi) co_return;
    // The message needs only the models and not the card, so it is shown even if the card has gone
    // during the query.
    if (info.devices.empty()) {
      msgBox(ffi->sessionId(), "custom-nocancel-info", "Prompt", "no_audio_input_device_tip", "", ffi->dialogManager());
      co_return;
    }
    // The menu becomes a child of the card, so the card must still exist. No await follows, so one
    // check is enough.
    if (anchorAlive.expired()) co_return;
    auto* menu = new QMenu(anchor);
    // Each press builds a new menu; without this attribute the closed ones would pile up as
    // children of the card.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& device : info.devices) {
      // Only the label is cut to 220 pixels. The entry keeps the full device name, and that is
      // what is stored and compared with the current device.
      QAction* action = menu->addAction(menu->fontMetrics().elidedText(QString::fromStdString(device), Qt::ElideRight, 220));
      action->setCheckable(true);
      action->setChecked(device == info.current);
      QObject::connect(action, &QAction::triggered, menu, [shell, core, device] {
        auto store = [](ShellContext& ctx, std::shared_ptr<AudioInputCore> core, std::string device) -> QCoro::Task<void> {
          (void)co_await AudioInput::setDevice(ctx, core, std::move(device), true, true);
        };
        store(*shell, core, device);
      });
    }
    menu->popup(at);
  }(instance_, ffi_->weakRef(), this, lifetime_.token(), QCursor::pos()));
}

}  // namespace

// Anything but a stored "Y", including a failed read, means no. The cards then get their input
// blocks and clicks are checked.
bool allowRemoteCMModification(ShellContext& ctx) {
  auto value = ctx.core().mainGetLocalOption("allow-remote-cm-modification");
  return value && *value == "Y";
}

// With remote changes allowed, or without a shell, the action runs before this returns; otherwise
// it runs later or not at all. Callers must be right in both cases, so nothing after the call may
// count on the action having run.
void checkClickTime(WindowContext& instance, int connId, std::function<void()> action) {
  ShellContext* shell = instance.shell();
  if (!shell || allowRemoteCMModification(*shell)) {
    action();
    return;
  }
  runDetached(clickGuard(instance, connId, std::move(action)));
}

// The shell's global aggregate has to be a models::FFI, since the card uses it without a test. The
// card is made without a parent, so whoever asked for it has to place it and take it over.
QWidget* buildConnectionCard(WindowContext& instance, ConnectionManager& manager, std::shared_ptr<Client> client) {
  auto* global = dynamic_cast<models::FFI*>(&instance.shell()->globalFFI());
  return new ConnectionCard(instance, manager, global, std::move(client), nullptr);
}

// ---------------------------------------------------------------------------------------------

DesktopServerPage::DesktopServerPage(WindowContext& instance, const std::shared_ptr<models::FFI>& global, QWidget* parent)
    : QWidget(parent), instance_(instance), ffi_(global.get()), windowAlive_(instance.aliveToken()) {
  setObjectName("desktopServerPage");
  ShellContext& ctx = *instance.shell();
  // The app-wide events of the incoming connections reach the global models.
  ffi_->ffiModel().updateEventListener(ffi_->sessionId(), "");
  auto& tabs = ffi_->serverModel().tabController();
  // The server model owns the controller, so the registry gets a pointer whose deleter does
  // nothing; an ordinary one would delete a part of the model.
  ctx.registry.put<DesktopTabController>("", std::shared_ptr<DesktopTabController>(&tabs, [](DesktopTabController*) {}));
  // The window goes with its last tab. The close request comes back as a close event, so
  // onWindowClose still does its clean-up.
  tabs.onRemoved = bindToLifetime(lifetime_.token(), [this](int, const std::string&) {
    if (ffi_->serverModel().tabController().length() == 0) instance_.callOwnWindow("close");
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  // A QWidget subclass paints a style sheet's frame only with this attribute. The layout's margin
  // of 1 leaves the frame its pixel.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("QWidget#desktopServerPage { border: 1px solid palette(midlight); }");
  manager_ = new ConnectionManager(instance, global, this);
  layout->addWidget(manager_);
  windowListener_ = instance.listenWindowEvents(bindToLifetime(lifetime_.token(), [this](const std::string& event) {
    if (event == "close") onWindowClose();
  }));
}

// Once the window is gone its models must not be touched, and there is nothing left to unhook.
// Otherwise the controller outlives this page, so its callback is cleared.
DesktopServerPage::~DesktopServerPage() {
  if (windowAlive_.expired()) return;
  instance_.unlistenWindowEvents(windowListener_);
  ffi_->serverModel().tabController().onRemoved = nullptr;
}

void DesktopServerPage::onWindowClose() {
  // closeForGood asks for another close, and the user may press the button twice; the flag keeps
  // the shutdown from being started again.
  if (closing_) return;
  closing_ = true;
  // The models are passed as a shared pointer so that they last until both closings have finished,
  // even if the page is deleted meanwhile.
  runDetached([](WindowContext& instance, std::shared_ptr<models::FFI> ffi) -> QCoro::Task<void> {
    LifetimeToken alive = instance.aliveToken();
    // Both closings are begun before either is awaited, so they overlap, and the window is closed
    // only when both are done.
    auto closingAll = ffi->serverModel().closeAll(true);
    auto closingSession = ffi->close();
    co_await std::move(closingAll);
    co_await guarded(alive, std::move(closingSession));
    closeForGood(instance);
  }(instance_, ffi_->shared_from_this()));
}

// The builder, the selection callback and the listener are in place before rebuild makes a tab
// strip and before the client list is asked for, so the first cards already find them.
ConnectionManager::ConnectionManager(WindowContext& instance, const std::shared_ptr<models::FFI>& global, QWidget* parent)
    : QWidget(parent), instance_(instance), ffi_(global.get()), windowAlive_(instance.aliveToken()) {
  setObjectName("connectionManager");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  auto& server = ffi_->serverModel();
  server.tabController().onSelected = bindToLifetime(lifetime_.token(), [this](const std::string& key) { onSelected(key); });
  // The model may still ask for a card while the manager is going away; it then gets null instead
  // of a card tied to a dead manager.
  server.cardBuilder = [this, alive = lifetime_.token()](std::shared_ptr<Client> client) -> QWidget* {
    return alive.alive() ? buildConnectionCard(instance_, *this, std::move(client)) : nullptr;
  };
  ffi_->chatModel().inConnectionManager = true;
  LifetimeToken alive = lifetime_.token();
  serverListener_ = server.addListener([this, alive] {
    if (alive.expired()) return;
    rebuild();
    // The loop runs over a copy, because a refresh can add or remove cards. The lookup in the live
    // map then skips a card that an earlier refresh has removed.
    auto refreshers = cardRefreshers_;
    for (auto& [card, refresh] : refreshers)
      if (cardRefreshers_.count(card)) refresh();
  });
  // Pointer activity in the window keeps it from minimising itself.
  qApp->installEventFilter(this);
  rebuild();
  runDetached(server.updateClientState());
}

// The application outlives the window, so the event filter is removed in any case. The hooks in
// the models are cleared only while the window, and the models with it, still exists.
ConnectionManager::~ConnectionManager() {
  lifetime_.expire();
  qApp->removeEventFilter(this);
  if (windowAlive_.expired()) return;
  ffi_->serverModel().removeListener(serverListener_);
  ffi_->serverModel().cardBuilder = nullptr;
  ffi_->serverModel().tabController().onSelected = nullptr;
}

// Sees the events of the whole application, so it first narrows them to mouse events on widgets
// inside this manager. It only watches: the event is passed on whether or not the timer was
// cancelled.
bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // A reference to the model's own timer, so the reset cancels it there. Once it is gone, later
    // moves fail the first test and nothing more is logged.
    auto& timer = ffi_->serverModel().cmHiddenTimer;
    if (timer && (widget == this || isAncestorOf(widget))) {
      timer.reset();
      instance_.log("CM hidden timer has been canceled");
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Used by the waiting screen alone, as the tab strip brings its own close button. With no client
// connected there is nothing to confirm, so its button closes directly.
QWidget* ConnectionManager::buildTitleBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("cmTitleBar");
  bar->setFixedHeight(28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 4, 0);
  ShellContext& ctx = *instance_.shell();
  auto* icon = new QLabel(bar);
  icon->setObjectName("cmTitleIcon");
  icon->setFixedSize(30, 28);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(loadIcon(ctx, 20));
  row->addWidget(icon);
  row->addStretch(1);
  row->addSpacing(4);
  auto* close = new QPushButton(bar);
  close->setObjectName("cmTitleClose");
  close->setAccessibleName(shownText(ctx, "Close"));
  close->setFlat(true);
  close->setFixedSize(18, 18);
  setAssetIcon(ctx, close, "close", 18);
  QObject::connect(close, &QPushButton::clicked, bar, [this] { instance_.callOwnWindow("close"); });
  row->addWidget(close);
  return bar;
}

// Switches between the waiting screen and the tab strip. Just one of waiting_ and tabs_ is set
// after the first call, and the screen is rebuilt only when the list becomes empty or stops being
// so; a second client leaves the strip as it is.
void ConnectionManager::rebuild() {
  auto& server = ffi_->serverModel();
  const bool empty = server.clients.empty();
  if (empty && !waiting_) {
    if (tabs_) {
      tabs_->hide();
      // The notification that led here may come from a button inside the strip, so it is hidden
      // now and deleted after the event.
      tabs_->deleteLater();
    }
    // These pointers are what the next call tests, so the one retired must be null or the strip
    // would not be made again.
    tabs_ = nullptr;
    waiting_ = new QWidget(this);
    auto* column = new QVBoxLayout(waiting_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildTitleBar());
    auto* text = new QLabel(shownText(*instance_.shell(), "Waiting"), waiting_);
    text->setObjectName("cmWaiting");
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 1);
    layout_->addWidget(waiting_);
  } else if (!empty && !tabs_) {
    if (waiting_) {
      waiting_->hide();
      waiting_->deleteLater();
    }
    waiting_ = nullptr;
    DesktopTab::Options options;
    options.showMaximize = false;
    options.maxLabelWidth = 100;
    options.selectedBorderColor = QColor(0x21, 0x96, 0xF3);
    const LifetimeToken alive = lifetime_.token();
    // A gone manager still answers: the window does not close from here.
    options.onWindowCloseButton = [this, alive](std::function<void(bool)> answer) {
      if (alive.alive()) handleWindowCloseButton(std::move(answer));
      else answer(false);
    };
    options.badgeBuilder = [this, alive](const std::string& key, QWidget* parent) -> QWidget* {
      if (alive.expired()) return nullptr;
      // A key that is no id, or whose client has left, gets no badge.
      auto id = parseKey(key);
      auto client = id ? ffi_->serverModel().clientById(*id) : nullptr;
      if (!client) return nullptr;
      // The pointer aims at the counter inside the record but shares ownership of the whole
      // client, so a badge that outlives the client's place in the list still reads valid memory.
      auto* badge = unreadMessageCountBuilder(std::shared_ptr<Reactive<int>>(client, &client->unreadChatMessageCount), 16, 10, parent);
      badge->setToolTip(QString::fromStdString(key));
      return badge;
    };
    tabs_ = new DesktopTab(instance_, server.tabController(), std::move(options), this);
    tabs_->setObjectName("cmTabs");
    // The strip's close button asks first when several devices would be disconnected.
    if (auto* close = static_cast<ActionIcon*>(tabs_->findChild<QWidget*>("closeWindow"))) {
      // The answer may come from a dialog long after the click, so it is bound to the manager's
      // life as well as the action itself.
      close->setAction(bindToLifetime(alive, [this, alive] {
        handleWindowCloseButton(bindToLifetime(alive, [this](bool yes) {
          if (yes) instance_.callOwnWindow("close");
        }));
      }));
    }
    layout_->addWidget(tabs_);
  }
}

// Gives its answer at once for fewer than two tabs or when the confirmation option is off, and
// otherwise after the dialog. A caller must not expect the answer before this returns.
void ConnectionManager::handleWindowCloseButton(std::function<void(bool)> answer) {
  auto& tabs = ffi_->serverModel().tabController();
  if (tabs.length() < 2) {
    answer(true);
    return;
  }
  ShellContext& ctx = *instance_.shell();
  auto confirm = ctx.core().mainGetLocalOption("enable-confirm-closing-tabs");
  // A failed read is passed on as an empty text, which leaves the decision to the option's own
  // rule.
  if (!option2bool("enable-confirm-closing-tabs", confirm ? *confirm : std::string())) {
    answer(true);
    return;
  }
  auto asked = closeConfirmDialog(instance_);
  // A dialog that ends without a choice counts as no, and the window stays.
  asked.then([answer, asked] { answer(asked.value().value_or(false)); });
}

// Points the chat, the window title and the file log at one client. It is called for a tab change
// and once by each new card, so it may run twice for the same client; a key without a listed
// client changes nothing.
void ConnectionManager::onSelected(const std::string& key) {
  const auto id = parseKey(key);
  if (!id) return;
  auto client = ffi_->serverModel().clientById(*id);
  if (!client) return;
  auto& chat = ffi_->chatModel();
  chat.changeCurrentKey(models::MessageKey{client->peerId, client->id});
  if (client->unreadChatMessageCount.get() > 0) {
    LifetimePtr<models::FFI> weak = ffi_->weakRef();
    const models::MessageKey chatKey{client->peerId, client->id};
    // Clearing the count and opening the chat wait until the selection is finished. The client is
    // captured as a shared pointer, so its counter is still there if it has left the list; a
    // further selection with unread messages replaces this timer.
    pendingUnread_ = instance_.timers().singleShot(std::chrono::milliseconds(0), [weak, client, chatKey] {
      auto ffi = weak.get();
      if (!ffi) return;
      client->unreadChatMessageCount.set(0);
      runDetached(ffi->chatModel().showChatPage(chatKey));
    });
  }
  engine::EncodableMap title;
  title.emplace(engine::EncodableValue("title"), engine::EncodableValue(getWindowNameWithId(instance_, client->peerId)));
  instance_.callOwnWindow("setTitle", std::move(title));
  ffi_->cmFileModel().updateCurrentClientId(client->id);
}

}  // namespace tarnwick::app
