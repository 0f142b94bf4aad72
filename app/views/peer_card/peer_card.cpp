/*
 * Draws one peer as a card and turns pointer input on it into selection, a session or a menu.
 * BasePeerCard builds its body as a grid or a tile from the shared layout setting, and lays the
 * hover frame and tag dots over it by hand, outside the layout. Changes in the tab model replace
 * just the trailing control, while a layout change rebuilds the body. A menu runs from the
 * subclass's _buildMenuItems through _buildPopupMenuEntry to showPeerMenu, and openMenu_ holds its
 * entries meanwhile. Callbacks and coroutines that may come back late carry a lifetime token and
 * test it before they touch the card or the window.
 */
#include "app/views/peer_card/peer_card.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/images.h"
#include "app/shell/peer_connect.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/views/address_book/tag_painter.h"
#include "app/shell/widgets/menu_entries.h"
#include "app/shell/widgets/popup_menu.h"
#include "app/models/ab_model.h"
#include "app/models/peer_core.h"
#include "app/models/peer_view_state.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

using models::PeerTabIndex;
using models::PeerUiType;

namespace {

// Used whole as the menu's common colour, and with the alpha masked off where a style sheet wants
// six hex digits.
constexpr QRgb kAccent = 0xFF0071FF;
// Caps the dots only: a peer with 30 tags gets 25 dots, while its tooltip still names all 30.
constexpr int kMaxTagDots = 25;

using text_helpers::q;

QColor argb(Argb v) { return QColor::fromRgba(v); }

// Hands out the theme of the moment by reference. MoreButton asks again at each paint, so a
// repaint is enough for it to follow a theme change.
const ThemeData& themeOf(ShellContext& ctx) { return ctx.theme().current(); }

// The red of "Delete": deep on a light menu, light on a dark one, so that it reads at 4.5:1 on
// the menu and on its hovered row in either theme (one red for both read in neither). The menu
// is built again each time it opens, in the theme of the moment.
QColor dangerColour(ShellContext& ctx) {
  return themeOf(ctx).brightness == Brightness::dark ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xB7, 0x1C, 0x1C);
}

// Danger wins over the style's own colour. With neither, no colour is written and the label keeps
// the one it inherits. HexArgb carries the style colour's alpha into the sheet.
QString labelSheet(ShellContext& ctx, const MenuTextStyle& style, bool danger) {
  QString sheet = QString("font-size: %1px;").arg(style.size);
  if (danger) sheet += QString(" color: %1;").arg(dangerColour(ctx).name());
  else if (style.color.isValid()) sheet += " color: " + style.color.name(QColor::HexArgb) + ";";
  return sheet;
}

// The fixed 16 × 16 matches tintedAsset's default size, so the pixmap fills the label without
// scaling. The label has no parent yet; the layout that takes it gives it one.
QLabel* assetIcon(ShellContext& ctx, const std::string& name, const QColor& color, const char* objectName) {
  auto* icon = new QLabel;
  icon->setObjectName(objectName);
  icon->setPixmap(tintedAsset(ctx, name, color));
  icon->setFixedSize(16, 16);
  return icon;
}

// A menu entry with a second action at its right end: the row's label runs the main action,
// the pencil beside it its edit; each takes its own clicks and both close the menu first.
class EditableMenuEntry final : public MenuEntryBase {
 public:
  EditableMenuEntry(std::string label, std::function<void()> onPressed, std::function<void()> onEdit, QMargins padding)
      : label_(std::move(label)), onPressed_(std::move(onPressed)), onEdit_(std::move(onEdit)), padding_(padding) {
    dismissOnClicked = true;
  }

  std::vector<PopupMenuEntry*> build(ShellContext& ctx, const MenuConfig& conf) override {
    const MenuTextStyle style = enabledStyle(ctx);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    // The left padding is missing here because it goes into the main button's sheet instead: the
    // strip left of the text then belongs to the button and takes clicks too.
    row->setContentsMargins(0, 0, padding_.right(), 0);
    row->setSpacing(8);
    auto* open = new QPushButton(q(label_));
    open->setObjectName("peerMenuMain");
    open->setFlat(true);
    open->setFixedHeight(static_cast<int>(kItemHeight));
    open->setStyleSheet(QString("QPushButton { border: none; text-align: left; background: transparent; padding: 0 0 0 %1px; %2 }")
                            .arg(padding_.left())
                            .arg(labelSheet(ctx, style, false)));
    // With a fixed width the main button's stretch gives it whatever the pencil leaves. At a box
    // width of 200 and a right padding of 3 that is 200 - 3 - 8 - 20 = 169 pixels.
    if (conf.boxWidth) content->setFixedWidth(static_cast<int>(*conf.boxWidth));
    auto* edit = new QPushButton;
    edit->setObjectName("peerMenuRdpEdit");
    edit->setFlat(true);
    edit->setFixedSize(20, 20);
    edit->setIcon(QIcon(tintedAsset(ctx, "assets/edit.svg", style.color.isValid() ? style.color : QColor(Qt::gray))));
    edit->setIconSize(QSize(16, 16));
    edit->setToolTip(q(translate(ctx, "Edit")));
    edit->setStyleSheet("QPushButton { border: none; background: transparent; }"
                        "QPushButton:hover { background: palette(midlight); border-radius: 4px; }");
    row->addWidget(open, 1);
    row->addWidget(edit);
    auto* item = new MenuEntryItem(content, kItemHeight);
    // The click handlers hold copies of the callbacks, so they don't reach back into this entry
    // through `this`.
    auto pressed = onPressed_;
    auto edited = onEdit_;
    // The button is also the connection's context, so the handler goes when the button goes. The
    // close is asked for before the action starts, so whatever the action opens doesn't compete
    // with the menu.
    QObject::connect(open, &QPushButton::clicked, open, [item, pressed] {
      item->tryClose();
      if (pressed) pressed();
    });
    QObject::connect(edit, &QPushButton::clicked, edit, [item, edited] {
      item->tryClose();
      if (edited) edited();
    });
    return {item};
  }

 private:
  std::string label_;
  std::function<void()> onPressed_;
  std::function<void()> onEdit_;
  QMargins padding_;
};

// A painted circle, the online dot.
class Dot final : public QWidget {
 public:
  // The gap is part of the widget: a gap of 8 makes it 14 wide with the circle in the left 6, so a
  // layout needs no spacer and the tooltip covers the gap as well.
  Dot(QColor color, int gap) : color_(color) { setFixedSize(6 + gap, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(0, 0, 6, 6));
  }

 private:
  QColor color_;
};

// The round "more" button with its vertical ellipsis; it reports the pointer, a tap itself
// does nothing.
class MoreButton final : public QWidget {
 public:
  MoreButton(ShellContext& ctx, bool invert, std::function<void(QPoint)> onPress, std::function<void()> onRelease)
      : ctx_(ctx), invert_(invert), onPress_(std::move(onPress)), onRelease_(std::move(onRelease)) {
    setObjectName("peerCardMore");
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeData& t = themeOf(ctx_);
    const Argb scaffold = t.scaffoldBackground, scheme = t.background;
    // Idle and hovered swap the two grounds, and `invert_` swaps them once more. Plain: scheme
    // background when idle, scaffold when hovered; inverted: scaffold when idle, scheme when
    // hovered.
    const Argb circle = hovered_ ? (invert_ ? scheme : scaffold) : (invert_ ? scaffold : scheme);
    // A title colour of 0 counts as unset and becomes opaque black; taken as it is, it would be
    // fully transparent and the dots would vanish.
    QColor icon = argb(t.titleLarge.color ? t.titleLarge.color : 0xFF000000);
    if (!hovered_) icon.setAlphaF(icon.alphaF() * 0.5);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(argb(circle));
    p.drawEllipse(QRectF(0, 0, 28, 28));
    p.setBrush(icon);
    // The three dots sit at heights 9, 14 and 19, centred in the 28-pixel circle.
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(14, 14 + i * 5), 1.8, 1.8);
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  // Only notes where the pointer went down; the menu waits for the release. Accepting the event
  // keeps it from the card beneath, which would otherwise start its long-press timer.
  void mousePressEvent(QMouseEvent* e) override {
    if (onPress_) onPress_(e->globalPosition().toPoint());
    e->accept();
  }
  // Accepted for the same reason as the press: passed on, the release would count as a tap on the
  // card and select the peer.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (onRelease_) onRelease_();
  }
  // Swallowed so that two quick clicks on the button don't reach the card's double-click handler,
  // which starts a session.
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }

 private:
  ShellContext& ctx_;
  bool invert_;
  bool hovered_ = false;
  std::function<void(QPoint)> onPress_;
  std::function<void()> onRelease_;
};

// The tag dots in the card's upper right corner.
class TagDots final : public QWidget {
 public:
  // The size follows from the dot count, so the card can align the widget by its right edge. Three
  // dots of radius 4 give 3 × 5 + 4 + 2 = 21 wide and 2 × 4 + 2 = 10 high. The count is read from
  // the member, because the parameter has been moved from by then.
  TagDots(TagPainter painter, double radius) : painter_(std::move(painter)) {
    setObjectName("peerCardTags");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int n = painter_.count();
    setFixedSize(static_cast<int>(n * (radius + 1) + radius + 2), static_cast<int>(2 * radius + 2));
  }
  const TagPainter& painter() const { return painter_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Moves the origin to the top right corner, one pixel in on both axes, so the painter's
    // coordinates count from there and not from the left edge.
    p.translate(width() - 1, 1);
    painter_.paint(p);
  }

 private:
  TagPainter painter_;
};

// The hover frame drawn over the whole card.
class HoverFrame final : public QWidget {
 public:
  // The frame covers the card and is raised above its body, so it has to let the mouse through or
  // no control below would get a click.
  explicit HoverFrame(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Stores the look and asks for a repaint; colour and radius don't matter while `on` is false,
  // since painting then stops at once.
  void set(bool on, QColor color, double radius) {
    on_ = on;
    color_ = color;
    radius_ = radius;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!on_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 2));
    p.setBrush(Qt::NoBrush);
    // A 2-pixel pen is centred on its path, so the path is drawn one pixel inside the edge; drawn
    // on the edge itself, the outer half of the line would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
  }

 private:
  bool on_ = false;
  QColor color_;
  double radius_ = 5;
};

// A small white key: the peer carries a shared password in a shared book.
class KeyMark final : public QWidget {
 public:
  KeyMark() {
    setObjectName("peerCardKey");
    setFixedSize(12, 12);
    // The mark lies on top of the coloured block, so clicks on it must fall through to the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1, 1, 5, 5));
    p.drawLine(QPointF(5.5, 5.5), QPointF(11, 11));
    p.drawLine(QPointF(9, 9), QPointF(10.5, 7.5));
  }
};

// A type of its own gives the cached answer its own slot in the registry, which is looked up by
// type with an empty tag.
struct HideUsernameFlag {
  bool hidden = false;
};

// The ignored horizontal policy keeps a long text from widening the card: the label takes the
// width it is given and what doesn't fit is cut off. Plain text format shows markup in a name or
// note as typed instead of rendering it.
QLabel* elided(const std::string& text, const QString& style, const char* name = nullptr) {
  auto* l = new QLabel(q(text));
  if (name) l->setObjectName(name);
  l->setStyleSheet(style);
  l->setTextFormat(Qt::PlainText);
  l->setMinimumWidth(0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

QWidget* colorBlock(QColor color, double radius, const char* name) {
  auto* w = new QWidget;
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground);
  // The rule is tied to the object name so that it doesn't spread to the labels inside the block.
  // The one radius argument fills both %3 places.
  w->setStyleSheet(QString("#%1 { background-color: %2; border-top-left-radius: %3px; border-top-right-radius: %3px; }")
                       .arg(name)
                       .arg(color.name(QColor::HexArgb))
                       .arg(radius));
  return w;
}

// The window's dialog manager lends its lifetime to connectInPeerTab, a free function whose work
// may outlast the card that started it.
LifetimeToken dialogLifetimeOf(ShellContext& ctx) { return ctx.globalFFI().dialogManager().lifetime(); }

}  // namespace

// Needs both the core and the peer tab model; if either is absent there is no environment. A
// layout passed in wins over the window's shared one. The result holds plain references and
// pointers, so it doesn't keep those objects alive, and they must outlast the cards that use it.
std::optional<PeerCardEnv> PeerCardEnv::of(ShellContext& ctx, models::AbModel* ab, Reactive<models::PeerUiType>* uiType) {
  auto core = ctx.registry.find<PeerCore>("");
  auto tabs = ctx.registry.find<models::PeerTabModel>("");
  if (!core || !tabs) return std::nullopt;
  if (!uiType) uiType = &models::peerViewState(ctx).peerCardUiType;
  return PeerCardEnv{ctx, *core, *tabs, ab, uiType};
}

QPixmap tintedAsset(ShellContext& ctx, const std::string& name, const QColor& color, int size) {
  QSvgRenderer renderer(q(ctx.assetsRoot + "/" + name));
  QPixmap pm(size * 2, size * 2);
  // Twice the pixels at a ratio of 2 keep the icon sharp on dense screens: size 16 makes a 32 × 32
  // pixmap that is still painted and laid out as 16 × 16.
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  // The pixmap is already cleared and sized here, so a missing or broken file gives a blank icon
  // and the row around it keeps its measures.
  if (!renderer.isValid()) return pm;
  QPainter p(&pm);
  renderer.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the coverage of what was just drawn and replaces its colour, so the smooth
  // edges survive and the colours in the file don't matter. It has to follow the rendering, for on
  // an empty pixmap it would paint nothing.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), color);
  return pm;
}

std::string peerDisplayName(const Peer& peer) { return peer.alias.empty() ? formatID(peer.id) : peer.alias; }

std::string peerNameLine(const Peer& peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  std::string line = peer.username;
  // The sign goes in only between two halves: "ann" and "pc" give "ann@pc", "pc" alone stays "pc",
  // and with both empty the line is empty.
  if (!peer.username.empty() && !peer.hostname.empty()) line += "@";
  return line + peer.hostname;
}

std::string peerTagsTooltip(ShellContext& ctx, const Peer& peer) {
  if (peer.tags.empty()) return {};
  std::string joined;
  for (const auto& t : peer.tags) joined += (joined.empty() ? "" : ", ") + t;
  return translate(ctx, "Tags") + ": " + joined;
}

// The first call asks the core and stores the answer; later cards read the stored flag, so a
// change of the option afterwards isn't seen while the flag stays in the registry. Only the exact
// value "Y" hides names; a missing option shows them.
bool hideUsernameOnCard(ShellContext& ctx, PeerCore& core) {
  if (auto flag = ctx.registry.find<HideUsernameFlag>("")) return flag->hidden;
  auto flag = std::make_shared<HideUsernameFlag>();
  flag->hidden = core.mainGetBuildinOption("hide-username-on-card").value_or("") == "Y";
  ctx.registry.put<HideUsernameFlag>("", flag, /*permanent=*/true);
  return flag->hidden;
}

void setEnvTerminalAdmin(PeerCore& core) { (void)core.mainSetEnv("IS_TERMINAL_ADMIN", "Y"); }

QWidget* getOnline(ShellContext& ctx, bool online, int gap) {
  auto* dot = new Dot(online ? QColor(0xFF4CAF50) : QColor(0xFFF5853B), gap);
  dot->setObjectName(online ? "peerOnline" : "peerOffline");
  dot->setToolTip(q(translate(ctx, online ? "Online" : "Offline")));
  // A duration of -1 lets Qt work out from the text how long the tip stays.
  dot->setToolTipDuration(-1);
  return dot;
}

// The button comes without a parent; the layout it is added to takes it over. Either callback may
// be empty, as both are tested before use.
QWidget* build_more(ShellContext& ctx, bool invert, std::function<void(QPoint)> onPress, std::function<void()> onRelease) {
  return new MoreButton(ctx, invert, std::move(onPress), std::move(onRelease));
}

// Takes its arguments by value because the coroutine may be suspended after the card that passed
// them is gone. The environment copy still refers to window objects, hence the lifetime test after
// the alias calls.
QCoro::Task<void> connectInPeerTab(PeerCardEnv env, Peer peer, PeerTabIndex tab, PeerConnectKinds kinds) {
  auto alive = dialogLifetimeOf(env.ctx);
  ConnectRequest request;
  request.isFileTransfer = kinds.isFileTransfer;
  request.isViewCamera = kinds.isViewCamera;
  request.isTcpTunneling = kinds.isTcpTunneling;
  request.isRDP = kinds.isRDP;
  request.isTerminal = kinds.isTerminal;
  if (tab == PeerTabIndex::ab) {
    if (!peer.alias.empty()) {
      // Kept as locals of the coroutine, so both strings last through the wait.
      const std::string id = peer.id, key = "alias";
      auto known = co_await env.core.mainGetPeerOption(id, key);
      if (alive.expired()) co_return;
      // Acts only on a definite empty answer: no answer at all leaves the core alone, and an alias
      // it already holds isn't overwritten.
      if (known && known->empty()) {
        const std::string alias = peer.alias;
        (void)co_await env.core.mainSetPeerAlias(id, alias);
        if (alive.expired()) co_return;
      }
    }
    // A personal book sends no password from here. In any other book the peer's own password goes
    // before the book's default, and either one is marked as shared; with neither, the request
    // keeps its empty fields.
    if (env.ab && !env.ab->current().isPersonal()) {
      if (!peer.password.empty()) {
        request.password = peer.password;
        request.isSharedPassword = true;
      } else if (auto shared = env.ab->getdefaultSharedPassword()) {
        request.password = *shared;
        request.isSharedPassword = true;
      }
    }
  }
  ShellContext& ctx = env.ctx;
  const std::string id = peer.id;
  co_await connect(ctx, id, request);
}

// ---- the card ----

BasePeerCard::BasePeerCard(PeerCardEnv env, Peer peer, PeerTabIndex tab, QWidget* parent)
    : QWidget(parent), env_(env), peer_(std::move(peer)), tab_(tab) {
  setObjectName(q("peerCard_" + peer_.id));
  setAttribute(Qt::WA_Hover);
  setToolTip(q(peerTagsTooltip(env_.ctx, peer_)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  LifetimeToken alive = lifetime_.token();
  // A change in the tab model replaces only the "more" button or check box, which is much less
  // work than building the whole card again for each selection.
  tabsListener_ = env_.tabs.addListener([this, alive] {
    if (!alive.expired()) updateTrailing();
  });
  if (env_.uiType)
    uiTypeListener_ = env_.uiType->listen([this, alive](const PeerUiType&) {
      if (!alive.expired()) rebuild();
    });
  // The frame must exist before the first rebuild, which sets its look, fits it to the card and
  // raises it.
  frame_ = new HoverFrame(this);
  rebuild();
}

BasePeerCard::~BasePeerCard() {
  // Expired first, so that a callback or coroutine that still comes back finds the token dead. The
  // listeners capture `this` and have to be taken off both models, which go on after the card.
  lifetime_.expire();
  env_.tabs.removeListener(tabsListener_);
  if (env_.uiType) env_.uiType->unlisten(uiTypeListener_);
}

void BasePeerCard::rebuild() {
  // The old parts leave at once (a control of theirs may be running its own click) and go
  // once the loop is back.
  for (QWidget* old : {body_, dots_}) {
    if (!old) continue;
    old->hide();
    // Losing its parent also takes the old body out of the card's layout, so the new one doesn't
    // end up beside it.
    old->setParent(nullptr);
    old->deleteLater();
  }
  // Must be cleared, as a peer without tags gets no new dots and the pointer would be left on a
  // widget due for deletion. body_ and trailingHolder_ need no such step: the build below sets
  // both anew.
  dots_ = nullptr;
  const PeerUiType look = env_.uiType ? env_.uiType->get() : PeerUiType::grid;
  body_ = look == PeerUiType::grid ? buildGrid() : buildTile(look == PeerUiType::list);
  layout()->addWidget(body_);
  if (!peer_.tags.empty()) {
    std::vector<std::uint32_t> colors;
    // Colours come from the current address book; without account models each dot is the same
    // grey.
    for (size_t i = 0; i < peer_.tags.size() && i < kMaxTagDots; ++i)
      colors.push_back(static_cast<std::uint32_t>(env_.ab ? env_.ab->getCurrentAbTagColor(peer_.tags[i]) : 0xFF9E9E9E));
    const double radius = look == PeerUiType::grid ? 4 : 3;
    dots_ = new TagDots(TagPainter(colors, radius), radius);
    dots_->setParent(this);
    dots_->show();
  }
  // No enter event comes when the body changes under a resting pointer, so the frame asks for
  // itself whether it should show.
  static_cast<HoverFrame*>(frame_)->set(underMouse(), argb(themeOf(env_.ctx).primary), look == PeerUiType::grid ? 16 : 5);
  // The card's own size may not change here, so no resize event would place the new dots. The
  // handler is called by hand with null and therefore must not use its argument.
  resizeEvent(nullptr);
  // A new child lands on top of its siblings, so the frame is lifted over the body and then the
  // dots over the frame.
  frame_->raise();
  if (dots_) dots_->raise();
}

// Frame and dots are outside the layout and are placed here: on a 200-wide card, dots 21 wide
// start at 200 - 21 - 6 = 173, six pixels from the right and the top.
void BasePeerCard::resizeEvent(QResizeEvent*) {
  frame_->setGeometry(rect());
  if (dots_) dots_->move(width() - dots_->width() - 6, 6);
}

// Gives the control at the card's right end: the menu button normally, a check box in
// multi-selection mode. It reads the selection once, so the tab listener has to call it again
// after each change.
QWidget* BasePeerCard::buildTrailing() {
  if (!env_.tabs.multiSelectionMode) {
    LifetimeToken alive = lifetime_.token();
    return build_more(
        env_.ctx, false,
        [this, alive](QPoint at) {
          if (alive.expired()) return;
          menuPosition_ = at;
          menuPositionSet_ = true;
        },
        [this, alive] {
          if (alive.expired()) return;
          // The position comes from the press callback that ran just before; the origin serves
          // only if no press was ever recorded.
          const QPoint at = menuPositionSet_ ? menuPosition_ : QPoint(0, 0);
          runDetached(showPeerMenu(at));
        });
  }
  auto* box = new QCheckBox;
  box->setObjectName("peerCardCheck");
  box->setChecked(env_.tabs.isPeerSelected(peer_.id));
  // The card takes the click: a tap anywhere on it selects.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Padding to six digits matters: masked, the accent is 0x0071FF, which would print as "71ff" and
  // not be the same colour.
  QString sheet = QString("QCheckBox::indicator:checked { background-color: #%1; }").arg(kAccent & 0xFFFFFF, 6, 16, QChar('0'));
  if (env_.tabs.isShiftDown && env_.tabs.lastId == peer_.id)
    sheet += QString(" QCheckBox { border: 1px solid #%1; }").arg(kAccent & 0xFFFFFF, 6, 16, QChar('0'));
  box->setStyleSheet(sheet);
  return box;
}

// Empties the holder and fills it with a control that fits the current mode. The old control is
// hidden at once but deleted later, since it may be the one whose event is being handled.
void BasePeerCard::updateTrailing() {
  if (!trailingHolder_) return;
  auto* l = trailingHolder_->layout();
  while (auto* item = l->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt passes the layout item to the caller, while the widget in it is a separate object
    // with its own deferred deletion.
    delete item;
  }
  l->addWidget(buildTrailing());
}

// Builds the tall look: a coloured block with picture, name line and note over a bar with online
// dot, display name and trailing control. It must set trailingHolder_, which updateTrailing
// refills later.
QWidget* BasePeerCard::buildGrid() {
  const ThemeData& t = themeOf(env_.ctx);
  auto* card = new QWidget;
  card->setObjectName("peerCardGrid");
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The colour is derived from id and platform, so a peer keeps it across rebuilds. An alpha of
  // 127 out of 255 is the half strength that the ink below is worked out for.
  const QColor identity = argb(str2color(peer_.id + peer_.platform, 127));
  auto* upper = colorBlock(identity, 14, "peerCardUpper");
  auto* ul = new QVBoxLayout(upper);
  ul->setContentsMargins(8, 8, 8, 8);
  ul->setSpacing(2);
  // The upper block is the peer's colour at half strength over the page: a pastel on the light
  // ground, a deep colour on the dark one. Picture, name and note take the ink that reads on
  // the colour it makes (the cards are built again when the theme changes).
  const QColor ink = inkOn(blendOver(identity, argb(t.scaffoldBackground)));
  ul->addWidget(getPlatformImage(env_.ctx, peer_.platform, 60, ink), 0, Qt::AlignHCenter);
  const std::string line = peerNameLine(peer_, hideUsernameOnCard(env_.ctx, env_.core));
  auto* name = elided(line, QStringLiteral("color: %1; font-size: 12px;").arg(ink.name()), "peerCardNameLine");
  name->setAlignment(Qt::AlignHCenter);
  name->setToolTip(q(line));
  ul->addWidget(name);
  if ((tab_ == PeerTabIndex::ab || tab_ == PeerTabIndex::group) && !peer_.note.empty()) {
    auto* note = elided(peer_.note, QStringLiteral("color: %1; font-size: 10px;").arg(ink.name()), "peerCardNote");
    note->setAlignment(Qt::AlignHCenter);
    note->setToolTip(q(peer_.note));
    ul->addWidget(note);
  }
  // The key shows while the address-book tab is current, the book isn't personal and the peer has
  // a password of its own; the book's default password doesn't bring it up. It is placed by hand
  // in the corner, so it doesn't push the picture aside.
  if (env_.tabs.currentTab == static_cast<int>(PeerTabIndex::ab) && env_.ab && !env_.ab->current().isPersonal() &&
      !peer_.password.empty()) {
    auto* key = new KeyMark;
    key->setParent(upper);
    key->move(6, 6);
  }
  col->addWidget(upper, 1);
  auto* bar = new QWidget;
  bar->setObjectName("peerCardBar");
  bar->setAttribute(Qt::WA_StyledBackground);
  // A card colour of 0 counts as unset and gives way to the theme's background. The lower corners
  // repeat the 14-pixel radius of the upper block, so the two halves read as one card.
  bar->setStyleSheet(QString("#peerCardBar { background-color: %1; border-bottom-left-radius: 14px; border-bottom-right-radius: 14px; }")
                         .arg(argb(t.cardColor ? t.cardColor : t.background).name(QColor::HexArgb)));
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(8, 4, 4, 4);
  bl->addWidget(getOnline(env_.ctx, peer_.online, 8));
  auto* shown = elided(peerDisplayName(peer_), "font-size: 13px; font-weight: 600;", "peerCardName");
  bl->addWidget(shown, 1);
  trailingHolder_ = new QWidget;
  auto* tl = new QHBoxLayout(trailingHolder_);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(buildTrailing());
  bl->addWidget(trailingHolder_);
  col->addWidget(bar);
  return card;
}

// Serves both the list and the tile look, which differ here only in the object name and in the gap
// before the note. Like buildGrid it has to set trailingHolder_.
QWidget* BasePeerCard::buildTile(bool listLook) {
  const ThemeData& t = themeOf(env_.ctx);
  auto* card = new QWidget;
  card->setObjectName(listLook ? "peerCardList" : "peerCardTile");
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QString("#%1 { background-color: %2; border-radius: 5px; }")
                          .arg(card->objectName())
                          .arg(argb(t.cardColor ? t.cardColor : t.background).name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 4, 0);
  row->setSpacing(6);
  auto* block = new QWidget;
  block->setObjectName("peerCardBlock");
  block->setAttribute(Qt::WA_StyledBackground);
  block->setFixedWidth(42);
  const QColor identity = argb(str2color(peer_.id + peer_.platform, 127));
  block->setStyleSheet(QString("#peerCardBlock { background-color: %1; border-top-left-radius: 5px; border-bottom-left-radius: 5px; }")
                           .arg(identity.name(QColor::HexArgb)));
  auto* bll = new QVBoxLayout(block);
  bll->setContentsMargins(6, 4, 6, 4);
  // Here the coloured block lies on the card and not on the page, so the ink is chosen for the
  // blend with the card's ground.
  const QColor cardGround = argb(t.cardColor ? t.cardColor : t.background);
  bll->addWidget(getPlatformImage(env_.ctx, peer_.platform, 30, inkOn(blendOver(identity, cardGround))), 0, Qt::AlignCenter);
  if (env_.tabs.currentTab == static_cast<int>(PeerTabIndex::ab) && env_.ab && !env_.ab->current().isPersonal() &&
      !peer_.password.empty()) {
    auto* key = new KeyMark;
    key->setParent(block);
    key->move(2, 2);
  }
  row->addWidget(block);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* first = new QHBoxLayout;
  first->addWidget(getOnline(env_.ctx, peer_.online, 8));
  first->addWidget(elided(peerDisplayName(peer_), "font-size: 13px; font-weight: 600;", "peerCardName"), 1);
  texts->addLayout(first);
  auto* second = new QHBoxLayout;
  QColor grey = argb(t.titleLarge.color ? t.titleLarge.color : 0xFF000000);
  // Dim, yet 4.5:1 on the card's ground in both themes (at 0.6 it fell short on the light one).
  grey.setAlphaF(grey.alphaF() * 0.75);
  const QString greyStyle = QString("color: %1; font-size: 11px;").arg(grey.name(QColor::HexArgb));
  const std::string line = peerNameLine(peer_, hideUsernameOnCard(env_.ctx, env_.core));
  auto* name = elided(line, greyStyle, "peerCardNameLine");
  name->setToolTip(q(line));
  second->addWidget(name, 1);
  if ((tab_ == PeerTabIndex::ab || tab_ == PeerTabIndex::group) && !peer_.note.empty()) {
    second->addSpacing(listLook ? 32 : 4);
    auto* note = elided(peer_.note, greyStyle, "peerCardNote");
    note->setToolTip(q(peer_.note));
    second->addWidget(note, 1);
  }
  texts->addLayout(second);
  row->addLayout(texts, 1);
  trailingHolder_ = new QWidget;
  auto* tl = new QHBoxLayout(trailingHolder_);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(buildTrailing());
  row->addWidget(trailingHolder_);
  return card;
}

// Reads layout and theme at the moment of entry, so the frame is right even if they changed since
// the last hover. The radius goes with the look: 16 on the grid, 5 on the others.
void BasePeerCard::enterEvent(QEnterEvent* e) {
  const PeerUiType look = env_.uiType ? env_.uiType->get() : PeerUiType::grid;
  static_cast<HoverFrame*>(frame_)->set(true, argb(themeOf(env_.ctx).primary), look == PeerUiType::grid ? 16 : 5);
  QWidget::enterEvent(e);
}

void BasePeerCard::leaveEvent(QEvent* e) {
  static_cast<HoverFrame*>(frame_)->set(false, QColor(), 5);
  QWidget::leaveEvent(e);
}

void BasePeerCard::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // A press held this long is a long press: it selects at once, and its release adds nothing.
    longPressed_ = false;
    LifetimeToken alive = lifetime_.token();
    // longPress_ holds the running timer; a move off the card or the release drops it to call the
    // long press off.
    longPress_ = env_.ctx.timers().singleShot(kLongPressDelay, [this, alive] {
      if (alive.expired()) return;
      longPressed_ = true;
      env_.tabs.select(peer_);
    });
  }
  QWidget::mousePressEvent(e);
}

void BasePeerCard::mouseMoveEvent(QMouseEvent* e) {
  // Dragged off the card, the press is no long press any more.
  if (longPress_ && !rect().contains(e->position().toPoint())) longPress_.reset();
  QWidget::mouseMoveEvent(e);
}

void BasePeerCard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    longPress_.reset();
    // Reads and clears the flag in one step, so that one press selects once. Released after 200
    // ms, the timer is dropped and the tap selects here; after 700 ms the timer has selected at
    // 500 and this release is skipped.
    const bool held = std::exchange(longPressed_, false);
    if (!held && rect().contains(e->position().toPoint())) env_.tabs.select(peer_);
  }
  QWidget::mouseReleaseEvent(e);
}

void BasePeerCard::mouseDoubleClickEvent(QMouseEvent* e) {
  // In multi-selection mode clicks are for picking peers, so a double click there starts no
  // session.
  if (e->button() != Qt::LeftButton || env_.tabs.multiSelectionMode) return;
  runDetached(connectInPeerTab(env_, peer_, tab_));
}

// Turns the subclass's items into popup entries in the same order: divider, switch, entry with a
// pencil, or plain button. The lambdas copy what they need from each item, since the item list
// ends with this coroutine while the entries live on in the open menu.
QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> BasePeerCard::_buildPopupMenuEntry() {
  LifetimeToken alive = lifetime_.token();
  ShellContext& ctx = env_.ctx;
  std::vector<PeerMenuItem> items = co_await _buildMenuItems();
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // A card that went away during the wait yields an empty list, which showPeerMenu takes as no
  // menu to open.
  if (alive.expired()) co_return entries;
  const QMargins padding(12, 0, 3, 0);
  for (auto& item : items) {
    if (item.kind == PeerMenuItem::Kind::divider) {
      entries.push_back(std::make_shared<MenuEntryDivider>());
      continue;
    }
    if (item.kind == PeerMenuItem::Kind::toggle) {
      auto getter = item.getter;
      auto setter = item.setter;
      entries.push_back(MenuEntrySwitch::create([getter] { return getter(); }, [setter](bool v) { return setter(v); }, item.label,
                                                true, nullptr, padding));
      continue;
    }
    auto action = item.action;
    // An item without an action still gives a working row that closes the menu and does nothing
    // else. The action runs detached, so the click handler doesn't wait for it.
    auto run = [action] {
      if (!action) return;
      runDetached(action());
    };
    if (item.edit) {
      auto edit = item.edit;
      entries.push_back(std::make_shared<EditableMenuEntry>(item.label, run, [edit] {
        runDetached(edit());
      }, padding));
      continue;
    }
    const std::string label = item.label;
    const QString name = q("peerMenu-" + item.key);
    const bool danger = item.danger;
    const std::optional<bool> starred = item.starred;
    // Called with a text style when the row is drawn, maybe long after this function has returned;
    // hence the copies, and only the window's context by reference.
    auto build = [&ctx, label, name, danger, starred](const MenuTextStyle& style) -> QWidget* {
      auto* row = new QWidget;
      row->setObjectName(name);
      row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      auto* l = new QHBoxLayout(row);
      l->setContentsMargins(0, 0, 0, 0);
      l->setSpacing(8);
      auto* text = new QLabel(q(label));
      text->setObjectName("peerMenuLabel");
      text->setStyleSheet(labelSheet(ctx, style, danger));
      l->addWidget(text);
      l->addStretch(1);
      const QColor iconColor = danger ? dangerColour(ctx) : style.color.isValid() ? style.color : QColor(Qt::gray);
      if (danger) l->addWidget(assetIcon(ctx, "assets/menu_delete.svg", iconColor, "peerMenuDeleteIcon"));
      // An unset value means no star at all; set to false it gives the outline, set to true the
      // filled star.
      if (starred)
        l->addWidget(assetIcon(ctx, *starred ? "assets/menu_star.svg" : "assets/menu_star_outline.svg", iconColor,
                               *starred ? "peerMenuStarFilled" : "peerMenuStarOutline"));
      return row;
    };
    entries.push_back(std::make_shared<MenuEntryButton>(build, run, padding, true));
  }
  co_return entries;
}

QCoro::Task<void> BasePeerCard::showPeerMenu(QPoint globalPosition) {
  LifetimeToken alive = lifetime_.token();
  // What follows each wait uses members without a test of its own, and so relies on `guarded` with
  // the card's token to stop it once the card is gone.
  auto entries = co_await guarded(alive, _buildPopupMenuEntry());
  if (entries.empty()) co_return;
  openMenu_ = entries;
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kAccent);
  conf.height = 20;
  conf.dividerHeight = 3;
  QWidget* host = window();
  const QPoint at = host->mapFromGlobal(globalPosition);
  // Given as distances from the window's left, top, right and bottom edges: in an 800 × 600 window
  // a press at (700, 40) becomes 700, 40, 100, 560.
  RelativeRect position{double(at.x()), double(at.y()), double(host->width() - at.x()), double(host->height() - at.y())};
  auto items = buildMenuEntries(env_.ctx, entries, conf);
  co_await guarded(alive, showMenu(env_.ctx, this, std::move(items), position, 8.0));
  // The entries stay until their menu has closed and its last action has started.
  openMenu_.clear();
}

// Picks the subclass, and with it the menu. The card belongs to `parent`; without one the caller
// has to delete it.
BasePeerCard* makePeerCard(PeerCardEnv env, const Peer& peer, PeerTabIndex tab, QWidget* parent) {
  switch (tab) {
    case PeerTabIndex::recent: return new RecentPeerCard(env, peer, tab, parent);
    case PeerTabIndex::fav: return new FavoritePeerCard(env, peer, tab, parent);
    case PeerTabIndex::lan: return new DiscoveredPeerCard(env, peer, tab, parent);
    case PeerTabIndex::ab: return new AddressBookPeerCard(env, peer, tab, parent);
    case PeerTabIndex::group: return new MyGroupPeerCard(env, peer, tab, parent);
  }
  // Reached only by a value outside the five named tabs, for instance a number cast to the enum;
  // such a card gets the recent list's menu.
  return new RecentPeerCard(env, peer, tab, parent);
}

}  // namespace tarnwick::app
