#pragma once
// The keyboard-shortcuts page: one row per bindable action, grouped as the catalogue groups
// them, each with its binding and an edit and a clear button; the page that hosts it in the
// settings with "Reset to defaults"; and the settings row that opens that page.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/shell/shell_core.h"
#include "app/native/lifetime.h"
#include "base/json/strict_json.h"

class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;

struct KeyboardShortcutsPageBodyOptions {
  bool compact = false;                          // label and binding side by side
  std::optional<std::string> editButtonTooltip{};  // none: the translated "Edit"
  QWidget* header = nullptr;                     // shown first; the body takes it over
  bool showEnableToggles = false;                // the enable and pass-through switches on top
};

// `KeyboardShortcutsPageBody` with its state: it keeps nothing of its own, reads the
// configuration afresh on every build and writes each change at once.
class KeyboardShortcutsPageBody : public QWidget {
 public:
  KeyboardShortcutsPageBody(ShellContext& ctx, KeyboardShortcutsPageBodyOptions options = {}, QWidget* parent = nullptr);

  // Asks "Reset to defaults" and, on OK, replaces the bindings by the core's defaults.
  QCoro::Task<CoreWritten> resetToDefaultsWithConfirm();
  // Rebuilds every row from the stored configuration.
  void rebuild();

  // The row actions (`_onEdit`, `_onClear`).
  QCoro::Task<CoreWritten> onEdit(std::string actionId);
  QCoro::Task<CoreWritten> onClear(std::string actionId);
  // The translated label of an action id of the whole catalogue; the id itself otherwise.
  std::string labelFor(const std::string& actionId);

  // The stored object as the page changes it (`_readJson`): an unusable text gives
  // {"enabled": false, "bindings": []}, and both members are filled in when missing.
  base::Json readJson();

 private:
  QCoro::Task<CoreWritten> writeJson(base::Json object);
  QCoro::Task<CoreWritten> setBinding(std::string actionId, std::optional<base::Json> binding,
                                      std::optional<std::string> clearActionId = std::nullopt);
  QWidget* actionRow(const std::string& actionId, const std::string& label, int indent);
  QWidget* switchRow(const char* key, const std::string& label, bool value, std::function<void(bool)> onChanged);

  ShellContext& ctx_;
  KeyboardShortcutsPageBodyOptions options_;
  QPointer<QWidget> header_;
  QWidget* content_ = nullptr;
  Lifetime lifetime_;
};

// `DesktopKeyboardShortcutsPage`: the body with a title bar, "Reset to defaults" at its end,
// and a back arrow when the page was pushed onto a navigation stack.
class DesktopKeyboardShortcutsPage : public QWidget {
 public:
  explicit DesktopKeyboardShortcutsPage(ShellContext& ctx, std::function<void()> onBack = {}, QWidget* parent = nullptr);
  KeyboardShortcutsPageBody* body() const { return body_; }

 private:
  QPointer<KeyboardShortcutsPageBody> body_;
};

// `_ShortcutsConfigureRow`: "Configure shortcuts..." with a forward arrow; a tap pushes the
// shortcuts page through `push` (the settings' navigation stack).
class ShortcutsConfigureRow : public QWidget {
 public:
  ShortcutsConfigureRow(ShellContext& ctx, std::function<void()> push, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> push_;
};

}  // namespace tarnwick::app
