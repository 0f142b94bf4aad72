#pragma once
// A yes-or-no question of the console's own dialogs: a title, a text, "Cancel" and one action.
#include <string>

#include <QString>

#include "app/shell/future.h"

namespace tarnwick::app {

class ShellContext;

struct PlainConfirmation {
  std::string title;
  QString message;
  std::string action;     // the filled button's label
  std::string cancelKey;  // object names of the two buttons
  std::string actionKey;
  bool enterConfirms = false;  // Enter answers as the action does
  bool escapeCancels = true;   // Escape answers as Cancel does
};

// Shown on the window's dialog layer; a tap outside dismisses it. The answer is true only for
// the action.
Future<bool> showPlainConfirmation(ShellContext& ctx, PlainConfirmation question);

}  // namespace tarnwick::app
