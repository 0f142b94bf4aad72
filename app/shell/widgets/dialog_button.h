#pragma once
// The button of every dialog: a translated label, filled or outlined, disabled
// when it has no action.
#include <functional>
#include <string>

#include <QIcon>
#include <QPushButton>

namespace tarnwick::app {

class ShellContext;

struct DialogButtonOptions {
  QIcon icon;
  bool isOutline = false;
  QString style;        // extra style sheet of the label
  QString buttonStyle;  // merged into the button's own style sheet
};

// The options of an outlined button.
inline DialogButtonOptions outlineButtonOptions() {
  DialogButtonOptions o;
  o.isOutline = true;
  return o;
}

QPushButton* dialogButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                          const DialogButtonOptions& options = {});

}  // namespace tarnwick::app
