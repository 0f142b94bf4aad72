#pragma once
// The settings window: the list of tabs on the left and the page of the selected tab on the
// right, the tabs this build shows, the switch to a tab from anywhere in the main window, and
// the block of its input while a remote user controls this computer.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/shell/reactive.h"
#include "app/pages/settings/settings_env.h"
#include "app/native/lifetime.h"

class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;
class UiTimer;

// The page area's position, which `switch2page` moves and the tab list follows.
class SettingsPageController {
 public:
  int page() const { return page_; }
  // Moves to `page` without animation; listeners hear the new position.
  void jumpToPage(int page);
  int listen(std::function<void(int)> listener);
  void unlisten(int id);

 private:
  int page_ = 0;
  std::map<int, std::function<void(int)>> listeners_;
  int lastId_ = 0;
};

// The tabs this window shows, in the order of the tab list; computed once per window.
const std::vector<SettingsTabKey>& settingsTabKeys(ShellContext& ctx);

class DesktopSettingPage : public QWidget {
 public:
  DesktopSettingPage(ShellContext& ctx, SettingsTabKey initialPage, QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // Shows the settings on `key`: opens or selects the main window's Settings tab and moves an
  // open page there; nothing for a tab this build does not show.
  static void switch2page(ShellContext& ctx, SettingsTabKey key);

  SettingsTabKey selectedTab() const { return selectedTab_->get(); }
  // The page built for a tab, or null while it is not shown.
  QWidget* pageOf(SettingsTabKey key) const;
  bool blocked() const { return block_->get(); }
  bool fullyBlocked() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void select(SettingsTabKey key);
  void follow(int page);
  void paintList();
  void showPage(int page);
  void refreshCanBeBlocked();
  void applyFullBlock();

  ShellContext& ctx_;
  std::vector<SettingsTabKey> keys_;
  std::shared_ptr<SettingsPageController> controller_;
  std::shared_ptr<Reactive<SettingsTabKey>> selectedTab_;
  std::shared_ptr<Reactive<bool>> block_ = std::make_shared<Reactive<bool>>(false);
  Reactive<bool> canBeBlocked_{false};
  std::shared_ptr<Reactive<int>> videoConnCount_;
  std::vector<QWidget*> entries_;
  std::vector<QWidget*> slots_;
  QStackedWidget* stack_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* dim_ = nullptr;
  int controllerListener_ = 0, selectedListener_ = 0, videoListener_ = 0, canBeBlockedListener_ = 0;
  std::unique_ptr<UiTimer> refresh_;
  QMetaObject::Connection appState_;
  Lifetime lifetime_;
};

// Builds the page of one tab (the tabs register their builders here).
using SettingsTabBuilder = std::function<QWidget*(ShellContext& ctx, SettingsEnv& env)>;
QWidget* buildSettingsTab(ShellContext& ctx, SettingsEnv& env, SettingsTabKey key);

}  // namespace tarnwick::app
