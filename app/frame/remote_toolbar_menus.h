#pragma once
// The floating toolbar's display, resolution, keyboard and monitor menus and its display
// switch buttons. Each reads the session afresh whenever it is built and sends every change to
// the core at once; the toolbar places them (RemoteToolbar) and rebuilds them when the peer's
// displays, the current display or the privacy mode change.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "app/native/lifetime.h"

namespace tarnwick::app {

enum class ToolbarEdge;
class ScreenAdjustor;
class ShellContext;
namespace models {
class FFI;
struct Resolution;
}  // namespace models

namespace toolbar {

class IconSubmenuButton;

// "Display Settings": window fit, view and scroll style, image quality, codec, resolution,
// virtual displays, cursor options, display toggles and privacy mode.
class DisplayMenu final : public QWidget {
 public:
  // `setFullscreen` enters (true) or leaves full screen; the window fit leaves it first.
  DisplayMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, std::function<void(bool)> setFullscreen,
              QWidget* parent = nullptr);
  ~DisplayMenu() override;
  IconSubmenuButton* button() const { return button_; }
  // The entries of the submenu as they are built now; async sections fill in later.
  std::vector<QWidget*> buildChildren(IconSubmenuButton& button);
  // Made on first use and kept for the menu's life.
  ScreenAdjustor& screenAdjustor();

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::unique_ptr<ScreenAdjustor> screenAdjustor_;
  IconSubmenuButton* button_ = nullptr;
  std::shared_ptr<bool> customChosen_ = std::make_shared<bool>(false);
  Lifetime lifetime_;
};

// Stores a new edge-scroll border (rounded to whole pixels) and hands it to the canvas.
QCoro::Task<void> onChangeEdgeScrollEdgeThickness(LifetimePtr<models::FFI> ffi, double value);

// "Resolution" inside the display menu: the offered resolutions of the shown display, its
// original size, the local main display's size, and any size for a virtual display. Empty
// (zero-sized) when the menu does not apply.
class ResolutionsMenu final : public QWidget {
 public:
  ResolutionsMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, ScreenAdjustor& adjustor, QWidget* parent = nullptr);
  ~ResolutionsMenu() override;

  // "1920x1080" or "custom"; empty until built.
  const std::string& groupValue() const { return groupValue_; }
  QLineEdit* customWidth() const { return customWidth_; }
  QLineEdit* customHeight() const { return customHeight_; }
  // Chooses an entry's value (also "custom") as the menu does.
  void _onChanged(std::optional<std::string> value);
  // The local main display, when known.
  const std::optional<std::pair<int, int>>& localResolution() const { return localResolution_; }
  void setLocalResolutionForTesting(std::optional<std::pair<int, int>> size) { localResolution_ = size; }
  // Builds the submenu for the session's state now (the display menu builds it once opened).
  void rebuild();

 private:
  struct RemoteSize {
    int width = 0, height = 0;
  };
  std::optional<RemoteSize> currentRemoteSize() const;
  std::optional<std::pair<int, int>> bestFit() const;
  bool isRemoteResolutionFitLocal() const;
  void changeResolution(int width, int height);
  void readLocalResolution();

  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  ScreenAdjustor& adjustor_;
  std::string groupValue_;
  QPointer<QLineEdit> customWidth_, customHeight_;
  // What the custom fields hold, kept across rebuilds of the submenu.
  std::optional<std::string> customWidthText_, customHeightText_;
  std::optional<std::pair<int, int>> localResolution_;
  QWidget* content_ = nullptr;
  Lifetime lifetime_;
};

// "Keyboard Settings": keyboard mode, input source, local keyboard type, view mode, show my
// cursor, the keyboard toggles, trackpad speed and a phone's buttons. Empty and hidden without
// the keyboard permission and for other kinds of session than remote desktop (a camera view);
// follows the session's permission and view-only changes.
class KeyboardMenu final : public QWidget {
 public:
  KeyboardMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~KeyboardMenu() override;
  IconSubmenuButton* button() const { return button_; }
  std::vector<QWidget*> buildChildren(IconSubmenuButton& button);

 private:
  void refresh();
  bool offered() const;
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  IconSubmenuButton* button_ = nullptr;
  int listener_ = 0;
  Lifetime lifetime_;
};

// Steps through the peer's displays in turn.
class MonitorCycle {
 public:
  MonitorCycle(std::string peerId, std::shared_ptr<models::FFI> ffi);
  int current() const;  // -1 while all displays are shown
  int total() const;
  bool inRange() const;
  std::string label() const;    // the shown display's number, "*" for all
  std::string tooltip() const;  // "Switch display (2/3)"
  // Shows the next display (after the last the first; from all displays the first).
  void next();

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
};

// Opens `index` (-1: all displays): in its own tab or window when the peer serves several
// views and the session shows displays as individual windows, else in this tab.
void chooseMonitor(models::FFI& ffi, int index, bool updateCursorPos);

// "Select Monitor": a map of the peer's displays over a submenu of display buttons, or with
// "show_monitors_toolbar" the buttons in the toolbar itself. Turned to the docked edge.
class MonitorMenu final : public QWidget {
 public:
  MonitorMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, ToolbarEdge edge, QWidget* parent = nullptr);
  ~MonitorMenu() override;
  // Rebuilds for the peer's current displays.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  ToolbarEdge edge_;
  int quarterTurns_ = 0;
  QWidget* inner_ = nullptr;
  std::vector<std::function<void()>> unlisten_;
  Lifetime lifetime_;
};

// The main toolbar's display switch: the next display, its number over the icon.
class MainMonitorSwitchButton final : public QWidget {
 public:
  MainMonitorSwitchButton(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~MainMonitorSwitchButton() override;
  void refresh();

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  QWidget* inner_ = nullptr;
  std::vector<std::function<void()>> unlisten_;
};

// The collapsed toolbar's display switch; hidden unless both switch options are on.
class MinimizedMonitorSwitchButton final : public QWidget {
 public:
  MinimizedMonitorSwitchButton(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent = nullptr);
  ~MinimizedMonitorSwitchButton() override;
  void refresh();

 private:
  std::string peerId_;
  std::shared_ptr<models::FFI> ffi_;
  QWidget* inner_ = nullptr;
  std::vector<std::function<void()>> unlisten_;
};

// The virtual-display rows of the display menu (empty unless the peer offers them); each change
// runs `onChanged` afterwards. The controls are disabled while privacy mode is on.
std::vector<QWidget*> getVirtualDisplayMenuChildren(std::shared_ptr<models::FFI> ffi, const std::string& peerId,
                                                    std::function<void()> onChanged = {});

// The boxes of the display map: 32 units tall with the displays in its middle three quarters.
struct MonitorBox {
  double left = 0, top = 0, width = 0, height = 0;
};
struct MonitorMap {
  std::vector<MonitorBox> boxes;
  double width = 0, height = 0;
};
// None while the peer reports no displays.
std::optional<MonitorMap> monitorMapOf(const models::FFI& ffi);

}  // namespace toolbar
}  // namespace tarnwick::app
