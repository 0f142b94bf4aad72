#pragma once
// The window thread: the desktop connection (a Qt application) for the life of the
// object, the message loop and its quit message.
#include <memory>

class QApplication;

namespace tarnwick::platform::gui {

class UiThread {
 public:
  // Connects to the desktop; process arguments are not handed to Qt, so that no
  // argument of ours is taken for a toolkit option.
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  // Runs until postQuitMessage; returns its code.
  int runMessageLoop();
  // Handles the messages that are waiting, without blocking.
  static void processPendingMessages();

 private:
  std::unique_ptr<QApplication> app_;
};

// Ends the running message loop with `code`; before the loop runs, the loop ends
// as soon as it starts. The first quit of a run sets its code; later ones are ignored.
void postQuitMessage(int code);

}  // namespace tarnwick::platform::gui
