#pragma once
// The install window's page: the installation folder, three options and the agreement
// notice, with the buttons that hand the installation to the core, run the program
// without installing it, or close the window.
#include <memory>
#include <string>

#include <QWidget>

#include <QCoro/QCoroTask>

#include "engine/method_channel.h"
#include "app/native/lifetime.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarnwick::app {

class DesktopTab;
class InstallCore;
class ShellContext;
class WindowContext;

// The words of the options text, in their order: " startmenu", " desktopicon", " printer".
std::string installOptionsText(bool startMenu, bool desktopIcon, bool printer);

// The body of the page and its state.
class InstallPageBody final : public QWidget {
 public:
  InstallPageBody(WindowContext& instance, InstallCore& core, QWidget* parent = nullptr);
  ~InstallPageBody() override;

  // Starts the installation with the chosen options and folder (while the buttons are enabled).
  void install();
  // Lets the user pick a folder; the path becomes it joined with the app name.
  QCoro::Task<void> selectInstallPath();
  void runWithoutInstall();
  void cancel();
  // The window is closing: the global aggregate closes and the window is let go.
  QCoro::Task<void> onWindowClose();

  const std::string& path() const { return path_; }
  bool startMenu() const { return startMenu_; }
  bool desktopIcon() const { return desktopIcon_; }
  bool printer() const { return printer_; }
  bool progressShown() const { return showProgress_; }
  bool buttonsEnabled() const { return buttonsEnabled_; }
  bool cancelEnabled() const { return cancelEnabled_; }

 private:
  QCoro::Task<void> checkPrinterInstalled();
  void toggle(bool& option);
  void build();
  void sync();

  WindowContext& instance_;
  ShellContext& ctx_;
  InstallCore& core_;
  engine::MethodChannel fileSelection_;
  std::string path_;
  bool startMenu_ = true;
  bool desktopIcon_ = true;
  bool printer_ = false;
  bool showProgress_ = false;
  bool buttonsEnabled_ = true;
  bool cancelEnabled_ = true;
  int windowListener_ = 0;

  QLineEdit* pathField_ = nullptr;
  QPushButton* changePath_ = nullptr;
  QCheckBox* startMenuBox_ = nullptr;
  QCheckBox* desktopIconBox_ = nullptr;
  QCheckBox* printerBox_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* runWithout_ = nullptr;
  Lifetime lifetime_;
};

// The page: one fixed tab "install" in the window's strip, inside a border that resizes
// the frameless window. Its tab controller is the window's while the page lives.
class InstallPage final : public QWidget {
 public:
  InstallPage(WindowContext& instance, InstallCore& core, QWidget* parent = nullptr);
  ~InstallPage() override;

  InstallPageBody& body() { return *body_; }
  DesktopTab& strip() { return *strip_; }

 private:
  WindowContext& instance_;
  InstallPageBody* body_ = nullptr;
  DesktopTab* strip_ = nullptr;
};


}  // namespace tarnwick::app
