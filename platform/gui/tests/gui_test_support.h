#pragma once
// What the platform GUI tests share: one application for the process and a temporary folder.
#include <stdlib.h>

#include <QApplication>
#include <filesystem>

namespace tarnwick::platform::gui {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/gui-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::platform::gui
