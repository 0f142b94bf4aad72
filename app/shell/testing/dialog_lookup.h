#pragma once
// The shell's dialogs as a test finds them: the frame on top and its buttons.
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "app/shell/testing/shell_test_env.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app::testing {

// The dialog on top: the last visible frame.
inline QWidget* top(ShellTestEnv& env) {
  QApplication::processEvents();
  QWidget* last = nullptr;
  for (auto* w : env.window->findChildren<QWidget*>("dialogFrame"))
    if (w->isVisible()) last = w;
  return last;
}

// The button of the dialog on top with the given label key.
inline QPushButton* button(ShellTestEnv& env, const std::string& label) {
  return qobject_cast<QPushButton*>(engine::testing::findByKey(top(env), QString::fromStdString("button-" + label)));
}

}  // namespace tarnwick::app::testing
