#pragma once
// The floating toolbar of a remote session and the pieces its menus are made of: the
// top-level icon buttons, the submenu panel and its entries (plain, check box, radio, nested
// submenu, divider), the toolbar's style constants and the technician app's short labels.
//
// Every entry of a toolbar submenu serves the remote session besides its own action: while
// the pointer moves over an open submenu its position is stored as the session's last pointer
// position (the remote view under the menu gets no pointer events then), and choosing an
// entry first sends that position to the peer, so the remote cursor follows the local pointer
// once the menu closes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "app/shell/debouncer.h"
#include "app/shell/reactive.h"
#include "app/frame/toolbar_edge.h"
#include "app/native/lifetime.h"

class QLabel;
class QTimer;

namespace tarnwick::app {
class ShellContext;
namespace models {
class FFI;
}
}  // namespace tarnwick::app

namespace tarnwick::app::toolbar {

using app::ToolbarEdge;

// The toolbar's colours and sizes.
struct ToolbarTheme {
  static constexpr QRgb inactiveColor = 0xFF424242;       // a toggle button that is off
  static constexpr QRgb hoverInactiveColor = 0xFF303030;  // ... under the pointer
  static constexpr QRgb blueColor = 0xFF2C8CFF;
  static constexpr QRgb hoverBlueColor = 0xFF0071FF;
  static constexpr QRgb redColor = 0xFFFF5252;  // the red accent
  static constexpr QRgb hoverRedColor = 0xFFF44336;
  static constexpr int menuBorderRadius = 5;
  static constexpr QMargins menuPadding{4, 12, 4, 12};  // left, top, right, bottom
  static constexpr int dividerSpaceToAction = 8;
  static constexpr int entryMinWidth = 64;
  static constexpr int entryMinHeight = 32;
  static constexpr int entryRadius = 3;
  static QColor borderColor(ShellContext* ctx);
  static QColor dividerColor(ShellContext* ctx);
  static QColor menuBarBackground(ShellContext* ctx);
};

// The short label of a toolbar button in the technician app (the untranslated tooltip
// text); none in other apps and for tooltips without one.
std::optional<std::string> tarnwickToolbarLabel(ShellContext* ctx, const std::string& tooltip);
// The width of a labelled icon button: 32 + 7 per character + 12.
int labeledButtonWidth(const std::string& label);

// Sends the session's last pointer position to the peer: a menu entry was chosen.
void menuDismissCallback(const LifetimePtr<models::FFI>& ffi);

// What a button shows: a drawing of the module's assets ("assets/..."), drawn white, or an
// icon as it is.
struct ToolbarIcon {
  std::string asset;
  QIcon icon;
  static ToolbarIcon ofAsset(std::string path) { return {std::move(path), {}}; }
  static ToolbarIcon of(QIcon icon) { return {{}, std::move(icon)}; }
};
// A drawing is painted in `ink` (white on the bar's coloured buttons).
QPixmap toolbarIconPixmap(ShellContext* ctx, const ToolbarIcon& icon, int size, QColor ink = Qt::white);
// The text colour of the toolbar's menus in the current theme.
QColor toolbarMenuInk(ShellContext* ctx);

class ToolbarMenuPanel;

// The base of every submenu entry: at least 64 by 32, a hover fill with corners of radius 3,
// and the menu it lies in.
class ToolbarMenuEntry : public QWidget {
 public:
  explicit ToolbarMenuEntry(LifetimePtr<models::FFI> ffi, QWidget* parent = nullptr);
  const LifetimePtr<models::FFI>& ffi() const { return ffi_; }
  // The panel that shows the entry; null while it is not in one.
  ToolbarMenuPanel* panel() const;
  // Closes the whole menu the entry lies in.
  void closeMenu();
  virtual bool entryEnabled() const = 0;
  // What a click or the Return key does.
  virtual void activate() = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool hovered() const { return hovered_; }

 private:
  LifetimePtr<models::FFI> ffi_;
  bool hovered_ = false;
};

// A line between entries.
class MenuDivider final : public QWidget {
 public:
  explicit MenuDivider(ShellContext* ctx, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
};

// A plain entry: its label and a trailing icon; disabled without an action. Choosing it
// sends the pointer position, closes the menu and runs the action.
class MenuButton final : public ToolbarMenuEntry {
 public:
  MenuButton(std::optional<std::function<void()>> onPressed, QWidget* child, LifetimePtr<models::FFI> ffi,
             QIcon trailingIcon = {}, QWidget* parent = nullptr);
  MenuButton(std::optional<std::function<void()>> onPressed, const QString& label, LifetimePtr<models::FFI> ffi,
             QIcon trailingIcon = {}, QWidget* parent = nullptr);
  // A trailing icon with an action of its own (pressing it closes the menu and runs that
  // action instead of the entry's).
  void setTrailingAction(std::function<void()> onTrailingPressed, const QString& tooltip = {});
  QWidget* trailing() const { return trailing_; }
  bool entryEnabled() const override { return onPressed_.has_value(); }
  void activate() override;
  QWidget* child() const { return child_; }

 private:
  std::optional<std::function<void()>> onPressed_;
  QWidget* child_;
  QWidget* trailing_ = nullptr;
};

// A check-box entry; disabled without a change action. A change sends the pointer position,
// closes the menu and runs the action with the new value.
class CkbMenuButton final : public ToolbarMenuEntry {
 public:
  CkbMenuButton(bool value, std::optional<std::function<void(bool)>> onChanged, QWidget* child,
                LifetimePtr<models::FFI> ffi, QWidget* parent = nullptr);
  CkbMenuButton(bool value, std::optional<std::function<void(bool)>> onChanged, const QString& label,
                LifetimePtr<models::FFI> ffi, QWidget* parent = nullptr);
  bool value() const { return value_; }
  bool entryEnabled() const override { return onChanged_.has_value(); }
  void activate() override;
  QWidget* child() const { return child_; }
  // The box that shows the value, checked or not.
  QRectF indicator() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool value_;
  std::optional<std::function<void(bool)>> onChanged_;
  QWidget* child_;
};

// The untyped part of a radio entry.
class RdoMenuButtonBase : public ToolbarMenuEntry {
 public:
  RdoMenuButtonBase(bool selected, bool enabled, bool closeOnActivate, QWidget* child, LifetimePtr<models::FFI> ffi,
                    QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  bool closeOnActivate() const { return closeOnActivate_; }
  bool entryEnabled() const override { return enabled_; }
  void activate() override;
  QWidget* child() const { return child_; }
  // The circle that shows whether it is chosen.
  QRectF indicator() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void changed() = 0;

 private:
  bool selected_;
  bool enabled_;
  bool closeOnActivate_;
  QWidget* child_;
};

// A radio entry of any value type, selected when its value is the group's. Disabled without
// a change action. Only with `closeOnActivate` does a choice send the pointer position and
// close the menu; the change action runs either way.
template <class T>
class RdoMenuButton final : public RdoMenuButtonBase {
 public:
  RdoMenuButton(T value, const T& groupValue, std::optional<std::function<void(const T&)>> onChanged, QWidget* child,
                LifetimePtr<models::FFI> ffi, bool closeOnActivate = true, QWidget* parent = nullptr)
      : RdoMenuButtonBase(value == groupValue, onChanged.has_value(), closeOnActivate, child, std::move(ffi), parent),
        value_(std::move(value)), onChanged_(std::move(onChanged)) {}
  RdoMenuButton(T value, const T& groupValue, std::optional<std::function<void(const T&)>> onChanged,
                const QString& label, LifetimePtr<models::FFI> ffi, bool closeOnActivate = true,
                QWidget* parent = nullptr)
      : RdoMenuButton(std::move(value), groupValue, std::move(onChanged), labelWidget(label), std::move(ffi),
                      closeOnActivate, parent) {}
  const T& value() const { return value_; }

 protected:
  void changed() override {
    if (onChanged_) (*onChanged_)(value_);
  }

 private:
  static QWidget* labelWidget(const QString& label);
  T value_;
  std::optional<std::function<void(const T&)>> onChanged_;
};

QWidget* toolbarMenuLabel(const QString& text);
template <class T>
QWidget* RdoMenuButton<T>::labelWidget(const QString& label) {
  return toolbarMenuLabel(label);
}

// An entry that opens a nested submenu of its entries beside it, on hover or click.
class SubmenuButton final : public ToolbarMenuEntry {
 public:
  SubmenuButton(std::vector<QWidget*> entries, const QString& label, LifetimePtr<models::FFI> ffi,
                QWidget* parent = nullptr);
  ~SubmenuButton() override;
  bool entryEnabled() const override { return true; }
  void activate() override { openSubmenu(); }
  void openSubmenu();
  ToolbarMenuPanel* submenu() const { return submenu_; }
  const QString& label() const { return label_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QWidget* holder_ = nullptr;                // hidden; parents the entries until the submenu first opens
  std::vector<QPointer<QWidget>> pending_;
  QPointer<ToolbarMenuPanel> submenu_;
};

// The panel of an open submenu: its entries in a column inside the menu style's border and
// padding. Every pointer move over it is stored as the session's last pointer position, in
// the coordinates of the window the menu was opened from.
class ToolbarMenuPanel final : public QWidget {
 public:
  ToolbarMenuPanel(ShellContext* ctx, LifetimePtr<models::FFI> ffi, QWidget* anchorWindow,
                   ToolbarMenuPanel* parentPanel = nullptr);
  ~ToolbarMenuPanel() override;
  // Replaces the entries (the old ones are deleted).
  void setEntries(std::vector<QWidget*> entries);
  const std::vector<QPointer<QWidget>>& entries() const { return entries_; }
  // Shows the panel with its top-left corner at a global position, kept on the screen.
  void popup(QPoint globalTopLeft);
  // Closes this panel and every panel it was opened from.
  void closeAll();
  ToolbarMenuPanel* parentPanel() const { return parent_; }
  void setParentPanel(ToolbarMenuPanel* parent) { parent_ = parent; }
  QWidget* anchorWindow() const { return anchor_; }
  // Called when the panel closes (by a choice, a click outside or Escape).
  std::function<void()> onClosed;
  // Called after the open panel took a new size because entries that fill in later (a list
  // read from the core) grew or shrank; the opener places it again.
  std::function<void()> onResized;
  // Stores a global pointer position as the session's last pointer position.
  void trackPointer(QPoint globalPosition);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void watch(QWidget* w);
  // Watches entries' new children and fits the open panel to its entries, once per turn.
  void queueRefit();

  ShellContext* ctx_;
  LifetimePtr<models::FFI> ffi_;
  QPointer<QWidget> anchor_;
  ToolbarMenuPanel* parent_;
  QWidget* column_ = nullptr;
  std::vector<QPointer<QWidget>> entries_;
  bool refitQueued_ = false;
  Lifetime lifetime_;
};

// A top-level toolbar button: 32 high, a drawing (white, 32 by 32) or an icon on a rounded
// box of its colour (hover colour under the pointer), the translated tooltip, and in the
// technician app the short label beside the icon.
class IconMenuButton : public QWidget {
 public:
  struct Options {
    ToolbarIcon icon;
    std::string tooltip;  // untranslated
    QColor color;
    QColor hoverColor;
    std::function<void()> onPressed;
    int hMargin = 2;
    int vMargin = 6;
    bool topLevel = true;
    int width = 32;
  };
  IconMenuButton(ShellContext* ctx, Options options, QWidget* parent = nullptr);
  const std::string& tooltipText() const { return options_.tooltip; }
  const std::optional<std::string>& label() const { return label_; }
  // The button box's width (the margins come on top).
  int buttonWidth() const { return buttonWidth_; }
  QColor color() const { return options_.color; }
  const ToolbarIcon& icon() const { return options_.icon; }
  void click();
  QSize sizeHint() const override;
  // Turns the whole button, box, icon and label, by quarter turns clockwise.
  void setQuarterTurns(int turns);
  int quarterTurns() const { return quarterTurns_; }
  // The coloured box where it shows in the button, turned with it.
  QRect shownBox() const;
  // What the button draws on its box, before the turn: its picture, and its label with the
  // width the label's text takes in the label's font (no label: an empty text).
  struct Drawn {
    QRect picture, label;
    QString text;
    int textWidth = 0;
  };
  Drawn drawn() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool hovered() const { return hovered_; }
  // The box before the turn, in the coordinates the button paints in.
  QRect box() const;
  // From the painted coordinates to the button's own.
  QTransform turn() const;
  ShellContext* ctx() const { return ctx_; }
  Options options_;

 private:
  QSize unturnedSize() const;
  ShellContext* ctx_;
  int quarterTurns_ = 0;
  std::optional<std::string> label_;
  int buttonWidth_;
  QPixmap pixmap_;
  bool hovered_ = false;
};

// A top-level toolbar button that opens a submenu of the entries its getter returns at that
// moment; the getter may ask the button to rebuild the open submenu after a change.
class IconSubmenuButton final : public IconMenuButton {
 public:
  using ChildrenGetter = std::function<std::vector<QWidget*>(IconSubmenuButton& button)>;
  IconSubmenuButton(ShellContext* ctx, const std::string& tooltip, ToolbarIcon icon, ChildrenGetter menuChildrenGetter,
                    LifetimePtr<models::FFI> ffi, int width = 32, QWidget* parent = nullptr);
  ~IconSubmenuButton() override;
  void openMenu();
  // Submenus open away from the edge the toolbar is docked to.
  void setDockedEdge(ToolbarEdge edge) { edge_ = edge; }
  // Builds the open submenu's entries again.
  void rebuild();
  // The open submenu; null while it is closed.
  ToolbarMenuPanel* menu() const { return menu_; }
  const LifetimePtr<models::FFI>& ffi() const { return ffi_; }

 private:
  // Puts the open submenu beside the button, away from the docked edge.
  void placeMenu();
  ChildrenGetter getter_;
  LifetimePtr<models::FFI> ffi_;
  QPointer<ToolbarMenuPanel> menu_;
  ToolbarEdge edge_ = ToolbarEdge::top;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::toolbar

namespace tarnwick::app {

class ToolbarState;
class CorvexaImpl;
class StateGlobal;

// ---- docking: the cached choice per session and the geometry ----

// One session's docking choice as it was last applied, with the any-edge option of then.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool anyEdge = false;
};
// The window's table of docking choices by session id; entries are never removed, so a
// toolbar built again for a session shows at once where it was.
void cacheToolbarDockingOptions(ShellContext& ctx, const std::string& sessionId, ToolbarEdge edge, double fraction,
                                bool anyEdge);
std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(ShellContext& ctx, const std::string& sessionId);

// The bar's alignment in the view (x and y from -1 to 1) for an edge and a fraction along it.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The bar's size turned to the edge: 360 by 40 (40 by 360 on a side) until it was measured.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
// The drag bounds of the edge: the stored ones on the top and bottom, 0 and 1 on the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// Which stored text gives the fraction.
std::string toolbarRawFraction(ToolbarEdge edge, const std::string& dragX, bool anyEdge, const std::string& frac);
// The bar's top-left corner in a view of `view` for a bar of `bar`.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF view, QSizeF bar, double fraction);
// The fraction that puts the grab point under the pointer, within the bounds.
double fractionForAlignedDrag(double pointer, double grab, double lower, double viewLength, double upper,
                              double barLength);
// The edge nearest to a point; the current preview edge keeps a 50-pixel advantage. Without
// any-edge docking, the docked edge.
ToolbarEdge nearestToolbarEdge(QPointF point, QSizeF view, bool anyEdge, ToolbarEdge docked, ToolbarEdge preview);
// The shortest decimal text that reads back as the same number ("0.5").
std::string fractionText(double fraction);
// A stored fraction, leniently: none for text that is not a number.
std::optional<double> parseFraction(const std::string& text);

class RemoteToolbar;

// The strip on the toolbar's inner side that stays while the toolbar is collapsed: the grip
// that drags the toolbar (along its edge, or to any edge when allowed), full screen, minimise
// and the collapse button. During a drag it computes the preview that the toolbar draws and
// at its end commits the new place.
class DraggableShowHide final : public QWidget {
 public:
  DraggableShowHide(RemoteToolbar& toolbar, QWidget* parent = nullptr);
  ~DraggableShowHide() override;

  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }
  QWidget* grip() const { return grip_; }
  // The drag as the grip reports it; positions in the coordinates of the toolbar's view.
  void pointerDown(QPointF position);
  void dragStart();
  void updatePreview(QPointF position);
  void commitPreview();
  // Grab state, for the toolbar's tests.
  std::optional<QPointF> grabOffset() const { return grabOffset_; }

 private:
  friend class RemoteToolbar;
  void ensureDragGrabOffset(QPointF position);
  void resetDragTracking();
  void moveDragImage(QPointF position);
  void paintEvent(QPaintEvent*) override;

  RemoteToolbar& toolbar_;
  double dragLeft_ = 0.0;
  double dragRight_ = 1.0;
  std::optional<QPointF> pointerDown_;
  std::optional<QPointF> grabOffset_;
  std::optional<double> grabOffsetAlongEdge_;
  std::optional<QSizeF> barSizeAtDragStart_;
  QWidget* grip_ = nullptr;
  QWidget* fullscreen_ = nullptr;
  QWidget* minimize_ = nullptr;
  QWidget* collapse_ = nullptr;
  QPointer<QWidget> dragImage_;
  QPointF dragImageGrab_;
  bool anyEdge_ = false;
  StateGlobal* fullscreenState_ = nullptr;
  int fullscreenWatcher_ = 0;
  LifetimeToken windowAlive_;
};

// The floating bar of menu buttons over a session view (the remote page's and the camera
// page's). It is docked to an edge of its parent view at a fraction along that edge, has its
// handle on the inner side, and collapses by itself five seconds after the pointer went onto
// the remote image unless it is pinned. The widget itself is the bar: it places itself in its
// parent, so the rest of the view keeps its pointer input.
class RemoteToolbar final : public QWidget {
 public:
  using EnterLeaveSetter = std::function<void(const std::string& key, std::function<void(bool)> handler)>;
  using EnterLeaveCleaner = std::function<void(const std::string& key)>;
  RemoteToolbar(std::string peerId, std::shared_ptr<models::FFI> ffi, std::shared_ptr<ToolbarState> state,
                EnterLeaveSetter setOnEnterOrLeaveImage, EnterLeaveCleaner removeOnEnterOrLeaveImage,
                QWidget* view);
  ~RemoteToolbar() override;

  // The parent rebuilt: the docking options are synced again after this turn.
  void parentUpdated();
  void triggerAutoHide();
  // Reads the stored docking options again; only the newest sync applies its result.
  QCoro::Task<void> syncDockingOptions(bool force);

  // State the handle and the tests read and change.
  Reactive<double> fraction{0.5};
  Reactive<ToolbarEdge> edge{ToolbarEdge::top};
  Reactive<bool> dragging{false};
  Reactive<std::optional<ToolbarEdge>> previewEdge{std::nullopt};
  Reactive<std::optional<double>> previewFraction{std::nullopt};
  Reactive<std::optional<QSizeF>> measuredSize{std::nullopt};
  Reactive<bool> anyEdge{false};
  Reactive<bool> dockingReady{false};
  bool pointerOverImage() const { return pointerOverImage_; }
  bool syncPending() const { return syncPending_; }
  int dragEpoch() const { return dragEpoch_; }

  const std::string& peerId() const { return peerId_; }
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }
  std::string sessionId() const;
  ToolbarState& toolbarState() { return *state_; }
  ShellContext* shell() const;
  CorvexaImpl* core() const;
  QWidget* view() const { return view_; }
  DraggableShowHide* handle() const { return handle_; }
  // The bar's buttons (null while collapsed) and the drag preview (null while none is drawn).
  QWidget* body() const { return body_; }
  QWidget* preview() const { return preview_; }

  void markToolbarDragEpoch() { ++dragEpoch_; }
  void syncDockingOptionsAfterDragIfNeeded();
  void setFullscreen(bool on);
  void minimize();
  // Lays the bar out again from the state (shown or not, edge, collapse, place).
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class DraggableShowHide;
  void deferDockingOptionsSync();
  void debouncerHideProc();
  void rebuildContent();
  void placeBar();
  void placePreview();
  void measureAfterFrame();
  QWidget* buildToolbar();
  void scheduleRelayout();
  // Sizes and places the bar again once its buttons changed (a label, a button more or less).
  void scheduleRefit();

  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  std::shared_ptr<ToolbarState> state_;
  EnterLeaveCleaner removeOnEnterOrLeaveImage_;
  QPointer<QWidget> view_;
  std::string key_;
  bool pointerOverImage_ = false;
  bool syncPending_ = false;
  Lifetime sync_;  // renewed by each sync of the docking options: an overtaken one stops
  int dragEpoch_ = 0;
  std::unique_ptr<Debouncer<int>> debouncerHide_;
  QWidget* body_ = nullptr;
  DraggableShowHide* handle_ = nullptr;
  QPointer<QWidget> preview_;
  bool built_ = false;
  ToolbarEdge builtEdge_ = ToolbarEdge::top;
  bool builtCollapsed_ = false;
  bool relayoutQueued_ = false;
  bool refitQueued_ = false;
  QPointer<QWidget> buttonRow_;
  std::vector<std::function<void()>> unlisten_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app

namespace tarnwick::app::toolbar {

// The toolbar's own small menus. Each is a widget holding its one button, kept in step with
// the state it follows; a menu whose condition fails shows nothing.

// Pins and unpins the toolbar.
class PinMenu final : public QWidget {
 public:
  PinMenu(ShellContext* ctx, std::shared_ptr<ToolbarState> state, QWidget* parent = nullptr);
  ~PinMenu() override;
  IconMenuButton* button() const { return button_; }

 private:
  void rebuild();
  ShellContext* ctx_;
  std::shared_ptr<ToolbarState> state_;
  IconMenuButton* button_ = nullptr;
  int watcher_ = 0;
};

// The mobile-action bar of an Android peer, shown and hidden.
class MobileActionMenu final : public QWidget {
 public:
  MobileActionMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~MobileActionMenu() override;
  IconMenuButton* button() const { return button_; }

 private:
  void rebuild();
  std::shared_ptr<models::FFI> ffi_;
  IconMenuButton* button_ = nullptr;
  int watcher_ = 0;
};

// The session's control actions, with the key combinations bound to them.
class ControlMenu final : public QWidget {
 public:
  ControlMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  IconSubmenuButton* button() const { return button_; }

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  IconSubmenuButton* button_ = nullptr;
};

// Text chat and the voice-call request.
class ChatMenu final : public QWidget {
 public:
  ChatMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  IconSubmenuButton* button() const { return button_; }
  // "Text chat": the chat window opens 12 pixels below the button's top-left corner.
  void textChatOnPressed();

 private:
  std::shared_ptr<models::FFI> ffi_;
  IconSubmenuButton* button_ = nullptr;
  Lifetime lifetime_;
};

// A pending or running voice call: "Waiting" ends the request; a connected call offers the
// input devices and "End call".
class VoiceCallMenu final : public QWidget {
 public:
  VoiceCallMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~VoiceCallMenu() override;
  QWidget* button() const { return button_; }

 private:
  void rebuild();
  // The shared audio input choice for this session's call, a divider and "End call".
  std::vector<QWidget*> callEntries();
  std::shared_ptr<models::FFI> ffi_;
  QWidget* button_ = nullptr;
  int watcher_ = 0;
  Lifetime lifetime_;
};

// Starts and stops recording the session.
class RecordMenu final : public QWidget {
 public:
  RecordMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~RecordMenu() override;
  IconMenuButton* button() const { return button_; }

 private:
  void rebuild();
  std::shared_ptr<models::FFI> ffi_;
  IconMenuButton* button_ = nullptr;
  int modelWatcher_ = 0, recordingWatcher_ = 0;
};

// Closes the session's tab, after the end-of-connection note when one is asked for.
class CloseMenu final : public QWidget {
 public:
  CloseMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  IconMenuButton* button() const { return button_; }

 private:
  QCoro::Task<void> close();
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  IconMenuButton* button_ = nullptr;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::toolbar
