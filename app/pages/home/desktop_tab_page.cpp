/*
 * Builds the main window's content: a tab controller with a fixed Home tab, the strip that shows
 * it with a settings button at its tail, and a resize area around the strip. The button and the
 * settings environment both open Settings through onAddSetting(), which finds an open tab by its
 * key instead of adding a second. When the core reports incoming-only, a change of tab also
 * resizes the window through calls to the window itself. A window without a shell gets plain
 * placeholder pages.
 */
#include "app/pages/home/desktop_tab_page.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/shell/shell_context.h"
#include "app/shell/themed_icon.h"
#include "app/shell/consts.h"
#include "app/pages/settings/desktop_setting_page.h"
#include "app/pages/home/desktop_home_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/drag_to_resize_area.h"
#include "app/window/state_global.h"
#include "app/window/window_core.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

// The home glyphs, sharp while the tab is selected, outlined otherwise, in the palette's text ink.
QIcon desktopTabHomeIcon(bool sharp) { return themedAssetIcon(sharp ? "tab_home" : "tab_home_outline"); }
QIcon settingsIcon() { return themedAssetIcon("settings"); }

// Callers pass the object name that the real page would carry, so a lookup by name finds either
// one.
QWidget* placeholder(const QString& objectName, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(objectName);
  auto* column = new QVBoxLayout(page);
  auto* label = new QLabel(text, page);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  column->addWidget(label);
  return page;
}

}  // namespace

QWidget* buildHomePage(WindowContext& instance) {
  if (!instance.shell()) return placeholder("Home", "Home");
  return new DesktopHomePage(instance);
}

// A section name that settingsTabFromName() does not know opens the general section.
QWidget* buildSettingsPage(WindowContext& instance, const std::string& initialPage) {
  ShellContext* shell = instance.shell();
  if (!shell) return placeholder("Settings", "Settings");
  auto* settings = new DesktopSettingPage(*shell, settingsTabFromName(initialPage).value_or(SettingsTabKey::general));
  // The settings' navigation stack: pages opened from a setting (keyboard shortcuts) go on
  // top of it, and their back arrow returns to the settings.
  auto* page = new QWidget;
  page->setObjectName("Settings");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* navigation = new QStackedWidget;
  navigation->setObjectName("settingsNavigation");
  navigation->addWidget(settings);
  column->addWidget(navigation);
  return page;
}

// Index 0 stands for Home because the DesktopTabPage constructor adds that tab first and marks it
// as not closable. A window with no tab controller answers false.
bool isInHomePage(WindowContext& instance) {
  return instance.tabController() && instance.tabController()->state().selected == 0;
}

DesktopTabPage::DesktopTabPage(WindowContext& instance, QWidget* parent)
    : QWidget(parent), instance_(instance), controller_(instance.makeTabController(DesktopTabType::main)) {
  setObjectName("DesktopTabPage");
  TabInfo home;
  home.key = "Home";
  home.label = "Home";
  home.selectedIcon = desktopTabHomeIcon(true);
  home.unselectedIcon = desktopTabHomeIcon(false);
  home.closable = false;
  home.page = buildHomePage(instance_);
  controller_.add(std::move(home));
  if (ShellContext* shell = instance_.shell()) {
    // The local service's stopped flag that the settings read.
    serviceStoppedFlag(*shell);
    // The callback is stored outside this page, so it is tied to the page's token. The key travels
    // as a name, which buildSettingsPage() turns back into a key.
    if (SettingsEnv* env = settingsEnv(*shell)) {
      env->openSettingsTab =
          bindToLifetime(lifetime_.token(), [this](SettingsTabKey key) { onAddSetting(settingsTabName(key)); });
    }
  }

  // Without a core both flags are false, so the settings button is shown.
  WindowCore* core = instance_.windowCore();
  const bool incomingOnly = core && core->isIncomingOnly();
  const bool settingsDisabled = core && core->isDisableSettings();
  auto* settings = new ActionIcon("Settings", CaptionGlyph::settings, [this] { onAddSetting(); });
  settings->setObjectName("settings");
  settings->setVisible(!incomingOnly && !settingsDisabled);
  if (incomingOnly) {
    // The home page has a size of its own and keeps it; the settings can be resized.
    controller_.onSelected = [this](const std::string& key) {
      // Home gets its own size and a fixed frame, any other key the settings size and a resizable
      // one. Settings can be selected here although the button is hidden, since openSettingsTab
      // reaches onAddSetting() without it.
      const bool home = key == "Home";
      sizeWindow(home ? getIncomingOnlyHomeSize() : getIncomingOnlySettingsSize());
      engine::EncodableMap arguments;
      arguments.emplace(engine::EncodableValue("resizable"), engine::EncodableValue(!home));
      instance_.callOwnWindow("setResizable", std::move(arguments));
    };
  }
  DesktopTab::Options options;
  options.tail = settings;
  strip_ = new DesktopTab(instance_, controller_, std::move(options));
  // The window is resized from its top edge and corners; the strip is also its caption.
  std::vector<std::string> edges;
  // The last branch names whatever is neither topLeft nor top "topRight", so an edge added to
  // windowManagerEnableResizeEdges needs a branch of its own here.
  for (ResizeEdge edge : windowManagerEnableResizeEdges)
    edges.push_back(edge == ResizeEdge::topLeft ? "topLeft" : edge == ResizeEdge::top ? "top" : "topRight");
  const int edgeSize = static_cast<int>(instance_.stateGlobal().resizeEdgeSize.get());
  auto* area = new DragToResizeArea(instance_, strip_, edgeSize, std::move(edges), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area);
}

// Reads the present frame first and writes it back with a new width and height, so the position
// survives: left 40, top 60, 800 by 600 with a size of 300 by 400 becomes left 40, top 60, 300 by
// 400. The work is done in the reply, after this method may have returned.
void DesktopTabPage::sizeWindow(QSize size) {
  instance_.callOwnWindow("getFrame", {}, bindToLifetime(lifetime_.token(), [this, size](const engine::MethodReply& reply) {
    engine::EncodableMap frame;
    if (const auto* map = reply.result.getIf<engine::EncodableMap>()) frame = *map;
    frame[engine::EncodableValue("width")] = engine::EncodableValue(int64_t(size.width()));
    frame[engine::EncodableValue("height")] = engine::EncodableValue(int64_t(size.height()));
    // A reply that is not a map leaves the frame empty; the missing position then becomes 0, 0, so
    // that setFrame still gets all four values.
    for (const char* key : {"left", "top"})
      if (!frame.count(engine::EncodableValue(key))) frame[engine::EncodableValue(key)] = engine::EncodableValue(int64_t(0));
    instance_.callOwnWindow("setFrame", std::move(frame));
  }));
}

// While the tab is open initialPage has no effect: the tab is selected and its page is not
// rebuilt.
void DesktopTabPage::onAddSetting(const std::string& initialPage) {
  if (controller_.find("Settings")) {
    controller_.jumpToByKey("Settings");
    return;
  }
  TabInfo tab;
  tab.key = "Settings";
  tab.label = "Settings";
  tab.selectedIcon = settingsIcon();
  tab.unselectedIcon = settingsIcon();
  tab.closable = true;
  tab.page = buildSettingsPage(instance_, initialPage);
  controller_.add(std::move(tab));
}

}  // namespace tarnwick::app
