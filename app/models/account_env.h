#pragma once
// What the account, address-book and group models of one window share: the window's shell
// (its HTTP road, options and translation), the core calls of the account, the raising of a
// UI event through the window's core-event registry, and the dialog manager of the window's
// global aggregate.
#include <functional>
#include <string>

namespace tarnwick::app {

class ShellContext;
class AccountCore;
class DialogStack;

struct AccountEnv {
  ShellContext& shell;
  AccountCore& core;
  // Runs the handlers of the UI event {"name": name}; not awaited.
  std::function<void(const std::string& name)> raiseUiEvent;
  // The global aggregate's dialogs (the log-out's "Waiting"); null in a window without one.
  DialogStack* dialogs = nullptr;
};

}  // namespace tarnwick::app
