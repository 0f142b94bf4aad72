#pragma once
// What a window's context hands out but cannot build itself: the parts above the window
// services (the tab controller, the account models, the prompts and the window's global
// aggregate, the Manage Users window). The window's owner builds them and hands them in.
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tarnwick::app {

class AccountModels;
class DesktopTabController;
class ShellContext;
class TarnwickManageUsersWindow;
class WindowContext;
enum class DesktopTabType;

class WindowWiring {
 public:
  virtual ~WindowWiring() = default;

  // The window's shell context was just made: its prompts, core calls and global aggregate go in.
  virtual void shellMade(WindowContext& instance, ShellContext& shell) = 0;
  // The window was just bound to the core: its account and the settings that read it go in.
  virtual void bound(WindowContext& instance, ShellContext& shell) = 0;
  // The window is going: its tab pages, its tab controller and its Manage Users window go
  // first, while the shell and the binding they use still exist.
  virtual void closing() = 0;

  virtual DesktopTabController* tabController() = 0;
  virtual DesktopTabController& makeTabController(WindowContext& instance, DesktopTabType type) = 0;
  virtual void releaseTabController() = 0;
  virtual TarnwickManageUsersWindow& manageUsersWindow(WindowContext& instance) = 0;
  virtual TarnwickManageUsersWindow* manageUsersWindowIfMade() const = 0;
  virtual AccountModels* account() const = 0;
  // Closes the Manage Users window, when there is one.
  virtual QCoro::Task<void> closeManageUsersWindow() = 0;
  // Closes the tab of `id` (all tabs: none), as the window's kind closes a connection.
  virtual void closeConnection(WindowContext& instance, const std::optional<std::string>& id) = 0;
};

}  // namespace tarnwick::app
