/*
 * Draws a window's title strip with its tabs and caption buttons, and the stack of pages below it.
 * The controller owns the tab list: a click on a tab or its close button goes to the controller,
 * whose change notice makes the strip rebuild its tab widgets and show the selected page. Once the
 * layout has settled, a separate pass sizes the tab row and records which tabs are out of sight,
 * and that record feeds the drop-down menu. Window actions are sent to the window itself, and the
 * maximize button follows the shared window state. The controller and the context must outlive the
 * strip, which takes its callbacks off both when destroyed.
 */
#include "app/frame/desktop_tab.h"

#include "app/shell/themed_icon.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/shell/common.h"
#include "app/shell/consts.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/refresh_wrapper.h"
#include "app/frame/tab_window_events.h"
#include "app/window/multi_window_manager.h"
#include "app/window/state_global.h"
#include "app/window/window_core.h"
#include "app/window/window_context.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using widget_helpers::argb;

const TabbarTheme& tabbarOf(WindowContext& instance) {
  // A strip may exist before its window has a shell; it uses the light look until then.
  if (ShellContext* shell = instance.shell()) return shell->theme().tabbar();
  return TabbarTheme::light();
}

// Scales the strokes from the width of `r` alone, so `r` should be square. Pen and antialiasing
// are the caller's.
void drawGlyph(QPainter& p, CaptionGlyph glyph, const QRectF& r) {
  const QPointF c = r.center();
  const double h = r.width() / 2;
  switch (glyph) {
    case CaptionGlyph::minimize:
      p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
      break;
    case CaptionGlyph::maximize:
      p.drawRect(QRectF(c.x() - h, c.y() - h, 2 * h, 2 * h));
      break;
    case CaptionGlyph::restore:
      // With h = 4 and the centre at 0, the front square runs from (-4, -2) to (2, 4). The line
      // after it starts and ends on that square's edges, so the rear window shows only where it is
      // not covered.
      p.drawRect(QRectF(c.x() - h, c.y() - h * 0.5, 1.5 * h, 1.5 * h));
      p.drawPolyline(QPolygonF({QPointF(c.x() - h * 0.5, c.y() - h * 0.5), QPointF(c.x() - h * 0.5, c.y() - h),
                                QPointF(c.x() + h, c.y() - h), QPointF(c.x() + h, c.y() + h * 0.5),
                                QPointF(c.x() + h * 0.5, c.y() + h * 0.5)}));
      break;
    case CaptionGlyph::close:
      p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
      p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
      break;
    case CaptionGlyph::dropDown:
      p.drawPolyline(QPolygonF({QPointF(c.x() - h, c.y() - h * 0.4), QPointF(c.x(), c.y() + h * 0.4),
                                QPointF(c.x() + h, c.y() - h * 0.4)}));
      break;
    case CaptionGlyph::settings: {
      p.drawEllipse(c, h * 0.35, h * 0.35);
      // Eight teeth, 45 degrees apart, run from 0.62 to the full radius, across the ring drawn at
      // 0.7.
      for (int i = 0; i < 8; ++i) {
        QLineF spoke(c, QPointF(c.x() + h, c.y()));
        spoke.setAngle(i * 45.0);
        QLineF tooth(spoke.pointAt(0.62), spoke.pointAt(1.0));
        p.drawLine(tooth);
      }
      p.drawEllipse(c, h * 0.7, h * 0.7);
      break;
    }
    case CaptionGlyph::add:
      p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
      p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
      break;
  }
}

// A tab's label: the whole text while it fits, else cut with an ellipsis at the width it
// has now (the close button takes room from it while the tab is hovered).
class ElidedLabel final : public QLabel {
 public:
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), full_(text) {
    setObjectName("label");
    // Together with the zero width in minimumSizeHint this lets the layout squeeze the label;
    // otherwise the text would hold its full width and never be cut.
    setMinimumWidth(0);
  }
  const QString& fullText() const { return full_; }
  // The text as it shows now.
  QString shownText() const { return fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()); }
  QSize sizeHint() const override {
    // The hint is measured from the full text, not the cut one, so a label that was squeezed can
    // grow back. The extra pixel keeps a text that just fits from being cut.
    return QSize(fontMetrics().horizontalAdvance(full_) + 1, QLabel::sizeHint().height());
  }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The base class is not asked to paint, so the colour has to come from the palette, where
    // TabWidget sets it.
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
  }

 private:
  QString full_;
};

// One tab: content (icon and label), a close button while hovered, a separator after it.
class TabWidget final : public QWidget {
 public:
  // Copies what it needs from `tab`, since the controller's list may change while this widget
  // lives. The index and the colours are fixed at construction, so a changed list or selection
  // needs new widgets, which rebuildTabs makes.
  TabWidget(DesktopTab& strip, int index, const TabInfo& tab, const TabbarTheme& theme, int height)
      : QWidget(nullptr), strip_(strip), index_(index), key_(tab.key), closable_(tab.closable), theme_(theme) {
    setObjectName(QString::fromStdString("tab:" + tab.key));
    setFixedHeight(height);
    setMouseTracking(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 5, 0);
    row->setSpacing(0);
    const bool selected = isSelected();
    // An icon shows only when the tab has one for both states, so a change of selection cannot
    // make it vanish.
    if (tab.selectedIcon && tab.unselectedIcon) {
      // Painted from the icon each time, so a themed icon follows a switch of theme.
      auto* icon = new ThemedIconLabel(selected ? *tab.selectedIcon : *tab.unselectedIcon, 18, this);
      icon->setObjectName("tab-icon");
      row->addWidget(icon);
      row->addSpacing(5);
    }
    if (strip.options().badgeBuilder)
      if (QWidget* badge = strip.options().badgeBuilder(tab.key, this)) {
        // A builder may return null for a tab without a badge, and then no gap is left either.
        row->addWidget(badge);
        row->addSpacing(4);
      }
    // A main window's labels are its own texts, shown translated; session tabs show peers.
    const bool mainStrip = strip.controller().type() == DesktopTabType::main;
    const std::string label = strip.labelOf(tab.key);
    ShellContext* shell = strip.shell();
    const QString text = QString::fromStdString(mainStrip && shell ? translate(*shell, label) : label);
    label_ = new ElidedLabel(text, this);
    if (!mainStrip) label_->setToolTip(text);
    // A longer label is cut with an ellipsis; outside a main window the tooltip still gives it
    // whole.
    label_->setMaximumWidth(strip.maxLabelWidth());
    QPalette ink = label_->palette();
    ink.setColor(QPalette::WindowText, argb(selected ? theme.activeLabel : theme.inactiveLabel));
    label_->setPalette(ink);
    row->addWidget(label_);
    if (strip.options().trailBuilder)
      if (QWidget* trail = strip.options().trailBuilder(tab.key, this)) {
        row->addSpacing(4);
        row->addWidget(trail);
      }
    close_ = new ActionIcon(QString(), CaptionGlyph::close, [this] { closeTab(); }, false, this, 9, 18);
    close_->setObjectName("close");
    // The × keeps its room while hidden: shown on hover, it must not squeeze the label.
    QSizePolicy closeRoom = close_->sizePolicy();
    closeRoom.setRetainSizeWhenHidden(true);
    close_->setSizePolicy(closeRoom);
    close_->setVisible(false);
    row->addSpacing(10);
    row->addWidget(close_);
  }

  bool isSelected() const { return index_ == strip_.controller().state().selected; }
  const std::string& key() const { return key_; }
  // The separator is hidden after the selected tab and after the one before it.
  bool showsSeparator() const {
    const int selected = strip_.controller().state().selected;
    // With tab 2 selected, tabs 1 and 2 have no separator, while 0 and 3 keep theirs.
    return index_ != selected && index_ + 1 != selected;
  }
  bool closeVisible() const { return close_->isVisible(); }

 protected:
  // A tab that may not be closed never shows the button, though the room for it stays reserved.
  void enterEvent(QEnterEvent*) override { close_->setVisible(closable_); }
  void leaveEvent(QEvent*) override { close_->setVisible(false); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }  // a drag on a tab moves nothing
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release must fall inside the tab, so a press can be called off by moving away.
    if (e->button() == Qt::RightButton && rect().contains(e->position().toPoint())) {
      strip_.showTabMenu(key_, e->globalPosition().toPoint());
      return;
    }
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    const std::string key = key_;
    DesktopTabController& controller = strip_.controller();
    // The position is looked up by key, and a tab that has been removed since is ignored.
    const int index = controller.indexOf(key);
    if (index < 0) return;
    controller.jumpTo(index);
    // The tab is looked up again after the jump, whose listeners may have changed the list.
    if (const TabInfo* tab = controller.find(key); tab && tab->onTap) tab->onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (isSelected()) {
      p.fillRect(rect(), argb(theme_.activeTabFill));
      if (const auto border = strip_.selectedBorderColor()) p.fillRect(QRect(0, height() - 2, width(), 2), *border);
    }
    // The line stands 10 pixels clear of the top and bottom: 8 tall in a bar of 28. The lower
    // bound of 0 covers a bar under 20.
    if (showsSeparator()) p.fillRect(QRect(width() - 1, 10, 1, std::max(0, height() - 20)), argb(theme_.separator));
  }

 private:
  void closeTab() {
    DesktopTabController& controller = strip_.controller();
    const TabInfo* tab = controller.find(key_);
    if (!tab) return;
    if (tab->onTabCloseButton) {
      // The handler is copied because it may remove the tab, and with it the TabInfo that stores
      // the function.
      auto handler = tab->onTabCloseButton;
      handler();
      return;
    }
    // Without a handler of its own the tab is simply removed, and the controller's notice redraws
    // the strip.
    controller.remove(controller.indexOf(key_));
  }

  DesktopTab& strip_;
  int index_;
  std::string key_;
  bool closable_;
  const TabbarTheme& theme_;
  ElidedLabel* label_ = nullptr;
  ActionIcon* close_ = nullptr;
};

// The list asks for the width its tabs need, so that a strip with an action after the list
// grows it as tabs are added (the plain scroll area keeps the row's first size).
class TabList final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    QSize size = QScrollArea::sizeHint();
    // The layout is asked rather than the row widget, whose present size may be older than its
    // tabs.
    if (widget() && widget()->layout()) size.setWidth(widget()->layout()->sizeHint().width());
    return size;
  }
};

}  // namespace

QIcon captionGlyph(CaptionGlyph glyph, QColor color, int size) {
  // Drawn at twice the size and then marked with a pixel ratio of 2: size 16 gives a 32-pixel
  // image, and the 4-pixel pen shows as 2.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Two pixels wide on the screen: a line one pixel wide between two pixels shows as two
  // pale ones.
  p.setPen(QPen(color, 4.0));
  // The inset is half the pen's width, so strokes along the edge are not clipped.
  drawGlyph(p, glyph, QRectF(2, 2, size * 2 - 4, size * 2 - 4));
  p.end();
  pixmap.setDevicePixelRatio(2.0);
  return QIcon(pixmap);
}

// ---- ActionIcon

ActionIcon::ActionIcon(const QString& tooltip, CaptionGlyph glyph, std::function<void()> onTap, bool isClose,
                       QWidget* parent, int iconSize, int boxSize)
    : QWidget(parent), glyph_(glyph), onTap_(std::move(onTap)), isClose_(isClose), iconSize_(iconSize) {
  setFixedSize(boxSize, boxSize);
  setToolTip(tooltip);
  setAttribute(Qt::WA_Hover);
}

void ActionIcon::setGlyph(CaptionGlyph glyph, const QString& tooltip) {
  glyph_ = glyph;
  setToolTip(tooltip);
  update();
}

void ActionIcon::setAction(std::function<void()> onTap) {
  // An empty action disables the button: the glyph turns grey, the hover fill stays away and
  // clicks do nothing.
  onTap_ = std::move(onTap);
  update();
}

void ActionIcon::click() {
  if (onTap_) {
    auto action = onTap_;  // the action may replace or destroy this button
    action();
  }
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor glyphColor = Qt::gray;
  const TabbarTheme* theme = nullptr;
  // The theme is sought at each paint by walking up to the enclosing strip, so a switch of theme
  // needs just a repaint. A button outside any strip gets the light look.
  for (QWidget* w = parentWidget(); w && !theme; w = w->parentWidget())
    if (auto* strip = dynamic_cast<DesktopTab*>(w)) theme = &strip->tabbarTheme();
  if (!theme) theme = &TabbarTheme::light();
  if (hovered_ && onTap_) p.fillRect(rect(), isClose_ ? QColor::fromRgba(0xFFC42B1C) : argb(theme->captionHover));
  if (onTap_) glyphColor = hovered_ && isClose_ ? QColor(Qt::white) : argb(theme->inactiveGlyph);
  p.setPen(QPen(glyphColor, 1.2));
  const double s = iconSize_;
  // The glyph is centred in the box: a 9-pixel glyph in a box of 18 starts at 4.5.
  drawGlyph(p, glyph_, QRectF((width() - s) / 2.0, (height() - s) / 2.0, s, s));
}

void ActionIcon::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ActionIcon::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release inside the button, so dragging off it cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

// ---- DesktopTab

DesktopTab::DesktopTab(WindowContext& instance, DesktopTabController& controller, Options options, QWidget* parent)
    : QWidget(parent), instance_(instance), controller_(controller),
      options_(std::move(options)) {
  setObjectName("DesktopTab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool mainLike = controller_.type() == DesktopTabType::main || controller_.type() == DesktopTabType::install;

  bar_ = new QWidget(this);
  bar_->setObjectName("bar");
  // The lower bar is followed by a one-pixel divider, so both kinds take up 28 pixels.
  bar_->setFixedHeight(mainLike ? 27 : 28);
  // The filter sees presses on the bare bar; tabs accept their own, so those do not reach it.
  bar_->installEventFilter(this);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* icon = new QLabel(bar_);
  icon->setObjectName("appIcon");
  if (ShellContext* shell = instance_.shell()) icon->setPixmap(loadIcon(*shell, 16));
  icon->setFixedSize(16, 16);
  row->addSpacing(6);
  row->addWidget(icon);
  row->addSpacing(4);

  scroll_ = new TabList(bar_);
  scroll_->setObjectName("tabList");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->installEventFilter(this);
  // Scoped to the list's own widgets: a tooltip takes the style sheet of the widget it is
  // shown for, and a bare rule would make the tabs' tooltips transparent too.
  scroll_->setStyleSheet("QScrollArea#tabList, QWidget#tabListViewport, QWidget#tabRow { background: transparent; }");
  scroll_->viewport()->setObjectName("tabListViewport");
  tabRow_ = new QWidget;
  tabRow_->setObjectName("tabRow");
  tabLayout_ = new QHBoxLayout(tabRow_);
  tabLayout_->setContentsMargins(0, 0, 0, 0);
  tabLayout_->setSpacing(0);
  // Tabs are inserted by index in front of this stretch, which keeps them to the left when the row
  // is wider than they need.
  tabLayout_->addStretch(1);
  scroll_->setWidget(tabRow_);
  // The row is sized by hand: a tab whose size changes later (its fonts and sheet arrive when
  // the window is first shown, after a row built while it was hidden) sizes the row again.
  tabRow_->installEventFilter(this);
  connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibility(); });
  // With an action the list gets just the width it asks for, so the action sits right behind the
  // last tab and the stretch after it takes the rest. Without one the list itself fills the bar.
  row->addWidget(scroll_, options_.tabAction ? 0 : 1);
  if (options_.tabAction) {
    options_.tabAction->setParent(bar_);
    row->addWidget(options_.tabAction);
    row->addStretch(1);
  }
  row->addSpacing(10);

  dropDown_ = new ActionIcon(QString(), CaptionGlyph::dropDown, [this] { openDropDown(); }, false, bar_);
  dropDown_->setObjectName("dropDown");
  row->addWidget(dropDown_);
  if (options_.tail) {
    options_.tail->setParent(bar_);
    row->addWidget(options_.tail);
  }
  auto* minimize = new ActionIcon("Minimize", CaptionGlyph::minimize, [this] { instance_.callOwnWindow("minimize"); }, false, bar_);
  minimize->setObjectName("minimize");
  row->addWidget(minimize);
  if (options_.showMaximize) {
    // Stays null when the window offers no maximize button, so its users test it first.
    maximize_ = new ActionIcon("Maximize", CaptionGlyph::maximize, [this] { toggleMaximize(); }, false, bar_);
    maximize_->setObjectName("maximize");
    row->addWidget(maximize_);
  }
  auto* close = new ActionIcon("Close", CaptionGlyph::close, [this] { requestClose(); }, true, bar_);
  close->setObjectName("closeWindow");
  row->addWidget(close);
  column->addWidget(bar_);
  if (mainLike) {
    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    divider_->setObjectName("divider");
    column->addWidget(divider_);
  }
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("pages");
  if (controller_.type() == DesktopTabType::remoteScreen) pages_->setStyleSheet("QStackedWidget#pages { background: black; }");
  column->addWidget(pages_, 1);
  listener_ = controller_.listen([this] { rebuild(); });
  // A selection brings its tab into sight once the strip has settled.
  controller_.onSettled = [this](int index) {
    // The strip may show no tab widgets although the controller has a selection, as in a main
    // window with its home tab alone.
    if (index < 0 || index >= static_cast<int>(tabWidgets_.size())) return;
    scroll_->ensureWidgetVisible(tabWidgets_[index], 0, 0);
    updateVisibility();
  };
  tabBarListener_ = instance_.stateGlobal().showTabBar.listen([this](const bool& show) { setShowTabBar(show); });
  maximizedListener_ = instance_.stateGlobal().maximized.listen([this](const bool& now) { setMaximized(now); });
  // Read once; canMaximize relies on it later.
  incomingOnly_ = instance_.windowCore() && instance_.windowCore()->isIncomingOnly();
  // The window's rebuild (theme or language) draws the tabs again in the new look.
  onRebuild(this, [this] {
    rebuildTabs();
    update();
  });
  windowEvents_ = std::make_unique<TabWindowEvents>(instance_, *this, options_.onWindowCloseButton);
  // Tabs the controller already holds get their widgets and pages here.
  rebuild();
}

DesktopTab::~DesktopTab() {
  // The window events refer to this strip, so they go before anything else is taken apart. The
  // callbacks removed after them capture `this` and would otherwise be called on a destroyed
  // strip.
  windowEvents_.reset();
  controller_.onSettled = nullptr;
  instance_.stateGlobal().showTabBar.unlisten(tabBarListener_);
  instance_.stateGlobal().maximized.unlisten(maximizedListener_);
  controller_.unlisten(listener_);
}

const TabbarTheme& DesktopTab::tabbarTheme() const { return tabbarOf(instance_); }

ShellContext* DesktopTab::shell() const { return instance_.shell(); }

bool DesktopTab::canMaximize() const {
  if (!options_.showMaximize) return false;
  // The incoming-only app's home page keeps its size.
  const bool mainKind = controller_.type() == DesktopTabType::main;
  // In an incoming-only app the main window can be maximized from any selection but tab 0, so the
  // answer changes with the selection and rebuild applies it again.
  return !(incomingOnly_ && mainKind && controller_.state().selected == 0);
}

void DesktopTab::followMaximizeAction() {
  if (!maximize_) return;
  if (canMaximize()) maximize_->setAction([this] { toggleMaximize(); });
  else maximize_->setAction({});
}

std::optional<QColor> DesktopTab::selectedBorderColor() const { return options_.selectedBorderColor; }

std::string DesktopTab::labelOf(const std::string& key) const {
  // The getter wins over the tab's own label; a key with no tab stands for itself.
  if (options_.labelGetter) return options_.labelGetter(key);
  const TabInfo* tab = controller_.find(key);
  return tab ? tab->label : key;
}

std::vector<std::string> DesktopTab::existingInvisibleTabs() const {
  std::vector<std::string> keys;
  // Walks the controller's tabs and not the hidden keys, so the result follows the strip's order
  // and leaves out keys whose tab has gone.
  for (const auto& tab : controller_.state().tabs)
    if (std::find(hiddenKeys_.begin(), hiddenKeys_.end(), tab.key) != hiddenKeys_.end()) keys.push_back(tab.key);
  return keys;
}

bool DesktopTab::showTabDropDown() const {
  // Kinds not listed, such as main and install, get no menu however many tabs are out of sight.
  switch (controller_.type()) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
      return controller_.length() > 1 && !existingInvisibleTabs().empty();
    default:
      return false;
  }
}

std::vector<std::string> DesktopTab::dropDownEntries() const {
  std::vector<std::string> entries;
  for (const auto& key : existingInvisibleTabs())
    entries.push_back(std::to_string(controller_.indexOf(key) + 1) + ". " + labelOf(key));
  return entries;
}

void DesktopTab::setMaximized(bool maximized) {
  // Changes only the button's look; the window itself is moved by toggleMaximize.
  maximized_ = maximized;
  if (maximize_) maximize_->setGlyph(maximized ? CaptionGlyph::restore : CaptionGlyph::maximize, maximized ? "Restore" : "Maximize");
}

void DesktopTab::setShowTabBar(bool show) {
  bar_->setVisible(show);
  if (divider_) divider_->setVisible(show);
}

QWidget* makeAddButton(WindowContext& instance, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName("new-connection");
  ShellContext* shell = instance.shell();
  button->setText(shell ? QString::fromStdString(translate(*shell, "New Connection")) : QStringLiteral("New Connection"));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIconSize(QSize(18, 18));
  button->setMinimumHeight(26);
  button->setCursor(Qt::PointingHandCursor);
  // The label takes the deeper accent on a light bar, where the theme's primary would be too
  // faint to read; the fill stays the primary's tint in both looks.
  auto sheet = [button, &instance](const ThemeData& t) {
    const QColor primary = QColor::fromRgba(t.primary);
    const QColor ink = QColor::fromRgba(t.brightness == Brightness::dark ? t.primary : kAccentColor);
    // The shipped plus, whose stroke reads at this size; the label in the window's language.
    button->setIcon(themedAssetIcon("add", IconInk::fixedColour(ink)));
    if (ShellContext* shell = instance.shell()) button->setText(QString::fromStdString(translate(*shell, "New Connection")));
    return QStringLiteral("QToolButton#new-connection { background: rgba(%1, %2, %3, 0.1); color: %4; border: none;"
                          " border-radius: 4px; padding: 0 10px; margin: 2px 6px; font-size: 12px; font-weight: 600; }")
        .arg(primary.red())
        .arg(primary.green())
        .arg(primary.blue())
        .arg(ink.name());
  };
  if (shell) setThemedStyleSheet(*shell, button, sheet);
  else button->setStyleSheet(sheet(lightThemeData()));
  QObject::connect(button, &QToolButton::clicked, button, [&instance] {
    // The request goes through the window manager because the button may stand in a window other
    // than the main one.
    instance.windowManager().call(WindowType::main, "main_window_on_top", "");
  });
  return button;
}

void DesktopTab::requestClose() {
  // Closing is prevented on every window: the request comes back as its close event.
  instance_.callOwnWindow("close");
}

void DesktopTab::toggleMaximize() {
  // The window is asked for its real state, so the toggle does not depend on the flag shown by the
  // button. The reply is tied to this strip's lifetime, because the lambda uses `this`.
  instance_.callOwnWindow("isMaximized", {}, bindToLifetime(lifetime_.token(), [this](const engine::MethodReply& reply) {
    // A failed reply, or one that is no boolean, counts as not maximized, so the window is then
    // maximized.
    const bool now = reply.kind == engine::MethodReply::Kind::Success && reply.result.getIf<bool>() && *reply.result.getIf<bool>();
    instance_.callOwnWindow(now ? "unmaximize" : "maximize");
    // The window's state holds the flag; the button follows it.
    instance_.stateGlobal().setMaximized(!now);
  }));
}

void DesktopTab::onBarTap() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The system's double-click time is used when its hook is set, else 500 ms. With 500, taps at 0
  // and 300 ms make a pair, while taps at 0 and 500 do not, as the comparison is strict.
  const int interval = doubleClickTime ? doubleClickTime() : 500;
  const bool paired = lastTap_ && now - *lastTap_ < interval;
  lastTap_ = now;
  // Goes by the same test as the button, so a double tap cannot maximize a window whose button is
  // disabled.
  if (paired && canMaximize()) toggleMaximize();
}

void DesktopTab::onWheel(int delta) {
  QScrollBar* bar = scroll_->horizontalScrollBar();
  // With the whole row in view there is nothing to scroll.
  if (bar->maximum() <= 0) return;
  // Only the last turn of a quick series counts; it glides over 200 ms.
  pendingWheel_ = delta;
  // Each new turn replaces the timer, so the glide starts 50 ms after the last one.
  wheelDebounce_ = instance_.timers().singleShot(std::chrono::milliseconds(50), [this] {
    wheelDebounce_.reset();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    glideFrom_ = bar->value();
    // A delta of 120 gives 2.5 * 120 / 8 = 37.5, cut to 37, so the row moves 37 pixels towards its
    // start; -120 moves it as far the other way. The clamp keeps the target within the bar's
    // range.
    glideTo_ = std::clamp(bar->value() - static_cast<int>(2.5 * pendingWheel_ / 8), bar->minimum(), bar->maximum());
    glideStart_ = instance_.timers().now();
    // A glide still running is replaced, and the new one starts from where the bar stands, so
    // there is no jump.
    glide_ = instance_.timers().periodic(std::chrono::milliseconds(16), [this] { glideStep(); });
  });
}

void DesktopTab::glideStep() {
  // Progress follows the elapsed time and not the number of ticks, so late ticks do not lengthen
  // the glide: after 100 ms t is 0.5. The cap at 1 makes the last step land on the target.
  const double t = std::min(1.0, (instance_.timers().now() - glideStart_).count() / 200.0);
  static const QEasingCurve ease = [] {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
  }();
  scroll_->horizontalScrollBar()->setValue(glideFrom_ + static_cast<int>(std::lround((glideTo_ - glideFrom_) * ease.valueForProgress(t))));
  if (t >= 1.0) glide_.reset();
}

void DesktopTab::openDropDown() {
  QMenu menu(this);
  menu.setObjectName("hiddenTabs");
  for (const auto& key : existingInvisibleTabs()) {
    const std::string text = std::to_string(controller_.indexOf(key) + 1) + ". " + labelOf(key);
    QAction* action = menu.addAction(QString::fromStdString(text));
    // The key is captured, not the index, so the entry still finds its tab if the order changes
    // while the menu is open.
    connect(action, &QAction::triggered, this, [this, key] { controller_.jumpToByKey(key); });
  }
  // Blocks until the menu closes, which is why the menu can live on the stack.
  menu.exec(dropDown_->mapToGlobal(QPoint(0, dropDown_->height())));
}

void DesktopTab::rebuild() {
  rebuildTabs();
  followMaximizeAction();
  // Pages: every tab's page lives in the stack; only the selected one shows.
  const auto& tabs = controller_.state().tabs;
  for (const auto& tab : tabs) {
    // A page already in the stack is left alone, so a rebuild does not add it twice or disturb its
    // state.
    if (tab.page && pages_->indexOf(tab.page) < 0) pages_->addWidget(tab.page);
  }
  const int selected = controller_.state().selected;
  // The selection may lie outside the list, for instance when there are no tabs; the page shown
  // then stays as it is.
  if (selected >= 0 && selected < static_cast<int>(tabs.size()) && tabs[selected].page) pages_->setCurrentWidget(tabs[selected].page);
  // Waits for the event loop, because the new tabs have no final geometry yet. With `this` as
  // context the call is dropped if the strip goes first.
  QTimer::singleShot(0, this, [this] { updateVisibility(); });
}

void DesktopTab::rebuildTabs() {
  for (QWidget* w : tabWidgets_) {
    tabLayout_->removeWidget(w);
    // Deletion comes later, so the old widget is hidden now and does not show among the new ones.
    w->hide();
    w->deleteLater();  // a tab may be rebuilt from its own close button
  }
  tabWidgets_.clear();
  const auto& tabs = controller_.state().tabs;
  // A main window with only its home tab, and the install page, show no tab.
  const bool empty = (tabs.size() == 1 && controller_.type() == DesktopTabType::main) || controller_.type() == DesktopTabType::install;
  if (!empty) {
    const int height = bar_->height();
    for (size_t i = 0; i < tabs.size(); ++i) {
      auto* tab = new TabWidget(*this, static_cast<int>(i), tabs[i], tabbarTheme(), height);
      tabLayout_->insertWidget(static_cast<int>(i), tab);
      tab->show();
      tabWidgets_.push_back(tab);
    }
  }
  // The list's size hint follows its tabs, so the bar has to be told that it changed.
  scroll_->updateGeometry();
  // Uses the hidden keys of the last pass; the next updateVisibility corrects the button.
  dropDown_->setVisible(showTabDropDown());
}

void DesktopTab::updateVisibility() {
  const QRect viewport = scroll_->viewport()->rect();
  // The row takes the width its tabs need, at least the list's.
  tabLayout_->activate();
  // The first activation brings the layout up to date with its tabs; the second places them in the
  // resized row before their positions are read below.
  tabRow_->resize(std::max(viewport.width(), tabLayout_->sizeHint().width()), viewport.height());
  tabLayout_->activate();
  for (QWidget* w : tabWidgets_) {
    // The cast holds because rebuildTabs, which fills this list, puts only TabWidgets in it.
    auto* tab = static_cast<TabWidget*>(w);
    const QRect inView = QRect(tab->mapTo(scroll_->viewport(), QPoint(0, 0)), tab->size()).intersected(viewport);
    const double visible = tab->width() > 0 ? static_cast<double>(std::max(0, inView.width())) / tab->width() : 0.0;
    auto at = std::find(hiddenKeys_.begin(), hiddenKeys_.end(), tab->key());
    // A tab counts as visible with three quarters of its width in view: 80 of 100 pixels is
    // enough, 70 is not. One without any width counts as hidden.
    if (visible >= 0.75) {
      if (at != hiddenKeys_.end()) hiddenKeys_.erase(at);
    } else if (at == hiddenKeys_.end()) {
      hiddenKeys_.push_back(tab->key());
    }
  }
  // Keys of removed tabs are dropped, so that a tab opened later under the same key does not start
  // out as hidden.
  std::erase_if(hiddenKeys_, [this](const std::string& key) { return controller_.indexOf(key) < 0; });
  dropDown_->setVisible(showTabDropDown());
}

void DesktopTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateVisibility();
}

void DesktopTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A strip laid out while hidden may have had other sizes, so it is measured again when shown.
  updateVisibility();
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  // The flag folds a burst of layout requests into one refit. The event is not consumed, so the
  // row's own layout still handles it.
  if (watched == tabRow_ && event->type() == QEvent::LayoutRequest && !rowRefitQueued_) {
    rowRefitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the refit, so a layout request caused by the refit itself can queue
      // another.
      rowRefitQueued_ = false;
      updateVisibility();
      // The list's width is its row's (before an action after it): the bar lays it out again
      // for a tab that grew once shown (a badge that appears when the connection is known).
      scroll_->updateGeometry();
    });
  }
  if (watched == bar_ || watched == scroll_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
          // Taps are counted on the press, and the same press then starts the window drag.
          // Returning true keeps it from being handled further.
          onBarTap();
          instance_.callOwnWindow("startDragging");
          return true;
        }
        break;
      }
      case QEvent::Wheel: {
        if (watched != scroll_->viewport()) break;
        onWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // Consumed, so the scroll area does not scroll on its own besides the glide.
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool DesktopTab::showTabMenu(const std::string& key, QPoint globalPosition) {
  // False tells the caller that no menu was shown, either for want of a builder or because it had
  // none for this tab.
  if (!options_.tabMenuBuilder) return false;
  QMenu* menu = options_.tabMenuBuilder(key, this);
  if (!menu) return false;
  // popup returns at once, so the menu must outlive this call; it deletes itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPosition);
  return true;
}

}  // namespace tarnwick::app
