#pragma once
// The strip's half that listens to its window: it keeps the window flags of the window's
// StateGlobal in step with the real window, saves the frame on moves and resizes, and
// decides what a close request means (the main-kind windows hide; a sub-window asks its
// page, empties its strip, hides and tells the main window).
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/native/lifetime.h"

namespace tarnwick::app {

class DesktopTab;
class WindowContext;
class UiTimer;

class TabWindowEvents {
 public:
  using CloseQuestion = std::function<void(std::function<void(bool)> answer)>;
  TabWindowEvents(WindowContext& instance, DesktopTab& strip, CloseQuestion onWindowCloseButton);
  ~TabWindowEvents();

  void onEvent(const std::string& event);
  QCoro::Task<void> onWindowClose();

 private:
  QCoro::Task<void> saveFrame(bool flush);
  void setMaximized(bool maximized);
  void checkMaximized();

  WindowContext& instance_;
  DesktopTab& strip_;
  CloseQuestion onWindowCloseButton_;
  int listener_ = 0;
  std::unique_ptr<UiTimer> startCheck_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
