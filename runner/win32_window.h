#pragma once
// A DPI-aware top-level window that owns one child content window.
#include <cstdint>
#include <string>

#include "platform/gui/message.h"
#include "runner/window_placement.h"

namespace tarnwick::runner {

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, scaled by the DPI of the monitor nearest the origin.
  // False when the window, its taskbar handling or OnWindowCreated fails.
  bool Launch(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height, bool showInTaskbar);
  // Runs OnWindowDestroyed and destroys the window; the last object also drops the class.
  void Teardown();
  platform::gui::Rect ClientBounds() const;
  platform::gui::WindowHandle WindowHandle() const { return window_; }
  // Makes `child` the content, filling the client area, with the keyboard focus.
  void AttachContent(platform::gui::WindowHandle child);
  // When set, destroying the window ends the message loop with 0.
  void QuitWhenClosed(bool quit) { quitOnClose_ = quit; }
  static const char* WindowClassName() { return "VIEWER_RUNNER_WINDOW"; }

  static int liveWindowsForTesting();

 protected:
  virtual intptr_t HandleMessage(platform::gui::WindowHandle window, const platform::gui::Message& message);
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}
  platform::gui::WindowHandle ContentWindow() const { return child_; }

 private:
  static intptr_t RouteWindowMessage(platform::gui::WindowHandle window, const platform::gui::Message& message);
  static void OnNonClientCreate(Win32Window* self, platform::gui::WindowHandle window);

  platform::gui::WindowHandle window_;
  platform::gui::WindowHandle child_;
  bool quitOnClose_ = false;
};

// The icon beside the program (data/ui_assets/assets/icon.ico) when it is a plain
// file; empty otherwise, which keeps the program's own icon.
std::string LoadAppIcon();

}  // namespace tarnwick::runner
