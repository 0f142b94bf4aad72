#pragma once
// The tab strip of a desktop window: a 28-pixel bar that is also the window's caption
// (icon, tabs, an optional action after them, the drop-down of tabs scrolled out of
// sight, a tail, minimise, maximise and close) over the page of the selected tab.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/shell/theme_extensions.h"
#include "app/models/desktop_tab_controller.h"

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;

class QMenu;

namespace tarnwick::app {

class WindowContext;
class ShellContext;
class UiTimer;
class ActionIcon;
class TabWindowEvents;

enum class CaptionGlyph { minimize, maximize, restore, close, dropDown, settings, add };
QIcon captionGlyph(CaptionGlyph glyph, QColor color, int size);

class DesktopTab final : public QWidget {
 public:
  struct Options {
    QWidget* tail = nullptr;
    QWidget* tabAction = nullptr;
    bool showMaximize = true;
    // Asked before the window closes; false keeps it open. The answer may come later.
    std::function<void(std::function<void(bool)> answer)> onWindowCloseButton;
    std::function<std::string(const std::string& key)> labelGetter;
    int maxLabelWidth = 200;
    std::optional<QColor> selectedBorderColor;
    // The context menu of a tab (right click), made for its key; none without a builder.
    std::function<QMenu*(const std::string& key, QWidget* parent)> tabMenuBuilder;
    // A widget shown between a tab's icon and its label (the connection badge), made for its
    // key; none without a builder or when it gives none.
    std::function<QWidget*(const std::string& key, QWidget* parent)> badgeBuilder;
    // A widget shown 4 pixels after a tab's label (the unread-chat badge), made for its key;
    // none without a builder or when it gives none.
    std::function<QWidget*(const std::string& key, QWidget* parent)> trailBuilder;
  };

  DesktopTab(WindowContext& instance, DesktopTabController& controller, Options options, QWidget* parent = nullptr);
  ~DesktopTab() override;

  DesktopTabController& controller() { return controller_; }
  // Keys of tabs less than 75 % visible in the tab list.
  const std::vector<std::string>& hiddenKeys() const { return hiddenKeys_; }
  // The hidden keys that still name a tab, in the strip's order.
  std::vector<std::string> existingInvisibleTabs() const;
  bool showTabDropDown() const;
  // The label a tab shows (through the label getter when the strip has one).
  std::string labelOf(const std::string& key) const;
  // Entries of the drop-down: "<position>. <label>".
  std::vector<std::string> dropDownEntries() const;
  void setMaximized(bool maximized);
  // Shows or hides the bar (hidden in full screen).
  void setShowTabBar(bool show);
  // Asks the window to close, as its close button does; the window's close event then
  // asks the strip's question (sub-windows with tabs) and hides the window.
  void requestClose();
  TabWindowEvents& windowEvents() { return *windowEvents_; }
  QWidget* bar() const { return bar_; }
  QStackedWidget* pages() const { return pages_; }
  // The visible fraction of each tab decides the hidden keys.
  void updateVisibility();
  // Milliseconds between two taps that count as a double click.
  std::function<int()> doubleClickTime;
  const TabbarTheme& tabbarTheme() const;
  std::optional<QColor> selectedBorderColor() const;
  int maxLabelWidth() const { return options_.maxLabelWidth; }
  const Options& options() const { return options_; }
  // Opens the tab's context menu at a global position; false without a builder.
  bool showTabMenu(const std::string& key, QPoint globalPosition);
  // The window's shell; null when its core could not be opened.
  ShellContext* shell() const;
  // Whether a tap on the maximise button or a double tap on the bar maximises: never
  // without the button, nor on the incoming-only app's home page.
  bool canMaximize() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void rebuildTabs();
  void openDropDown();
  void toggleMaximize();
  void onBarTap();
  void onWheel(int delta);
  void glideStep();
  void followMaximizeAction();

  WindowContext& instance_;
  DesktopTabController& controller_;
  Options options_;
  int listener_ = 0;
  int tabBarListener_ = 0;
  int maximizedListener_ = 0;
  bool incomingOnly_ = false;
  int pendingWheel_ = 0;
  int glideFrom_ = 0, glideTo_ = 0;
  std::chrono::milliseconds glideStart_{0};
  std::unique_ptr<UiTimer> wheelDebounce_, glide_;
  std::unique_ptr<TabWindowEvents> windowEvents_;
  QWidget* bar_ = nullptr;
  QWidget* divider_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* tabRow_ = nullptr;
  bool rowRefitQueued_ = false;
  QHBoxLayout* tabLayout_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  ActionIcon* dropDown_ = nullptr;
  ActionIcon* maximize_ = nullptr;
  std::vector<QWidget*> tabWidgets_;
  std::vector<std::string> hiddenKeys_;
  bool maximized_ = false;
  std::optional<qint64> lastTap_;
  Lifetime lifetime_;
};

// "New Connection" after a session window's tabs: brings the main window forward, where
// the user starts a connection.
QWidget* makeAddButton(WindowContext& instance, QWidget* parent = nullptr);

// A square caption button: a glyph in a box, a hover fill (red for close), a tooltip.
class ActionIcon final : public QWidget {
 public:
  ActionIcon(const QString& tooltip, CaptionGlyph glyph, std::function<void()> onTap, bool isClose = false,
             QWidget* parent = nullptr, int iconSize = 12, int boxSize = 27);
  void setGlyph(CaptionGlyph glyph, const QString& tooltip);
  void setAction(std::function<void()> onTap);
  void click();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  CaptionGlyph glyph_;
  std::function<void()> onTap_;
  bool isClose_;
  int iconSize_;
  bool hovered_ = false;
};

}  // namespace tarnwick::app
