#pragma once
// The main window's page: its tab strip with the Home tab, and a Settings tab on request.
#include <string>

#include <QSize>
#include <QWidget>

#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;
class DesktopTab;
class DesktopTabController;

class DesktopTabPage final : public QWidget {
 public:
  explicit DesktopTabPage(WindowContext& instance, QWidget* parent = nullptr);

  // Opens the Settings tab at a section, or selects it when it is open already.
  void onAddSetting(const std::string& initialPage = "general");
  DesktopTab& strip() { return *strip_; }

 private:
  // Gives the window this size where it stands.
  void sizeWindow(QSize size);
  WindowContext& instance_;
  DesktopTabController& controller_;
  DesktopTab* strip_ = nullptr;
  Lifetime lifetime_;
};

// True while the main window shows its Home tab.
bool isInHomePage(WindowContext& instance);

// The pages other parts of the viewer provide; placeholders until they exist.
QWidget* buildHomePage(WindowContext& instance);
QWidget* buildSettingsPage(WindowContext& instance, const std::string& initialPage);

}  // namespace tarnwick::app
