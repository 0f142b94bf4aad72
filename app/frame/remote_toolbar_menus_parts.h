#pragma once
// What the toolbar's menus share: turning the menu model's items into toolbar entries, and the
// sections that fill in once their reads arrive.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/common.h"
#include "app/native/lifetime.h"
#include "app/frame/toolbar.h"
#include "app/frame/remote_toolbar.h"
#include "app/models/ffi.h"

namespace tarnwick::app::toolbar {

inline QString qtr(models::FFI& ffi, const std::string& key) { return QString::fromStdString(translate(ffi.shell(), key)); }

// The session's window: a wait guarded by it ends its coroutine once the window went, so that
// the core and the window's state that the coroutine reaches after the wait are still there
// (the aggregate may outlive its window while it closes).
LifetimeToken windowLifetime(models::FFI& ffi);

// Starts a model action and lets it run on by itself.
inline std::optional<std::function<void(bool)>> startToggle(const ToggleAction& change) {
  if (!change) return std::nullopt;
  return [change](bool v) {
    auto running = change(v);
    (void)running;
  };
}
inline std::optional<std::function<void(const std::string&)>> startRadio(const RadioAction& change,
                                                                         std::function<void()> after = {}) {
  if (!change) return std::nullopt;
  return [change, after](const std::string& v) {
    auto running = change(v);
    (void)running;
    if (after) after();
  };
}

// An entry is named by its action (the name its shortcut has), the same in every language.
inline QWidget* named(QWidget* entry, const std::optional<std::string>& actionId) {
  if (actionId) entry->setObjectName(QString::fromStdString(*actionId));
  return entry;
}
inline QWidget* checkEntry(const TToggleMenu& item, LifetimePtr<models::FFI> ffi) {
  return named(new CkbMenuButton(item.value, startToggle(item.onChanged), QString::fromStdString(item.child.current()), ffi),
               item.actionId);
}
inline QWidget* radioEntry(const TRadioMenu& item, LifetimePtr<models::FFI> ffi, bool closeOnActivate = true,
                           std::function<void()> after = {}) {
  return named(new RdoMenuButton<std::string>(item.value, item.groupValue, startRadio(item.onChanged, std::move(after)),
                                              QString::fromStdString(item.child.current()), ffi, closeOnActivate),
               item.actionId);
}

// A part of a submenu that stays empty until its data arrives; the open panel then fits it.
class MenuSection final : public QWidget {
 public:
  explicit MenuSection(QWidget* parent = nullptr) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
  }
  void fill(const std::vector<QWidget*>& entries) {
    for (QWidget* w : entries) layout()->addWidget(w);
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
      if (auto* panel = dynamic_cast<ToolbarMenuPanel*>(p)) {
        panel->adjustSize();
        break;
      }
  }
  bool filled() const { return layout()->count() > 0; }
};

}  // namespace tarnwick::app::toolbar
