/*
 * Connects the input model's key handling to the session's shortcut dispatcher and hands out the
 * shortcut configuration as JSON. Key events pass through a hook object that converts them to the
 * dispatcher's form and returns its answer. The dispatcher is built on first use, because it needs
 * a session whose window has a shell. Until then the hooks report that nothing was handled, so
 * keys continue on their normal way.
 */
#include "app/models/input_shortcut_hooks.h"

#include "app/models/ffi.h"
#include "app/models/input_model.h"
#include "app/models/local_ui_shortcut_dispatcher.h"
#include "app/models/shortcut_model.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

KeyEventKind kindOf(const KeyEvent& e) {
  switch (e.kind) {
    case KeyKind::down:
      return KeyEventKind::down;
    case KeyKind::repeat:
      return KeyEventKind::repeat;
    case KeyKind::up:
      return KeyEventKind::up;
  }
  // Reached only by a value outside the enumerators, which is treated as a press.
  return KeyEventKind::down;
}

class DispatcherHooks final : public LocalShortcutHooks {
 public:
  explicit DispatcherHooks(LifetimePtr<FFI> session) : session_(std::move(session)) {}

  bool tryDispatch(const KeyEvent& event, bool viewOnly, const Match& match) override {
    auto* d = dispatcher();
    if (!d) return false;
    ShortcutDispatchOptions options;
    options.match = match;
    options.viewOnly = viewOnly;
    return d->tryDispatch({event.physicalKey, kindOf(event)}, options);
  }
  std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& event, const std::set<uint32_t>& held) override {
    auto* d = dispatcher();
    return d ? d->takeModifiersToRestore({event.physicalKey, kindOf(event)}, held) : std::vector<uint32_t>{};
  }
  bool resumeModifiersAfterViewOnly(uint32_t key, const std::set<uint32_t>& held) override {
    auto* d = dispatcher();
    return d && d->resumeModifiersAfterViewOnly(key, held);
  }
  void clear() override {
    // Uses the member directly, so clearing does not build a dispatcher just to empty it.
    if (dispatcher_) dispatcher_->clear();
  }

 private:
  LocalUiShortcutDispatcher* dispatcher() {
    if (!dispatcher_) {
      auto ffi = session_.get();
      // A failed attempt is not remembered, so the next call tries again.
      if (!ffi || !ffi->window().shell()) return nullptr;
      dispatcher_ = makeLocalUiShortcutDispatcher(*ffi);
    }
    return dispatcher_.get();
  }

  LifetimePtr<FFI> session_;
  std::unique_ptr<LocalUiShortcutDispatcher> dispatcher_;
};

}  // namespace

std::shared_ptr<LocalShortcutHooks> makeInputShortcutHooks(LifetimePtr<FFI> session) {
  return std::make_shared<DispatcherHooks>(std::move(session));
}

base::Json activeShortcutConfigJson(LifetimePtr<FFI> session) {
  // The disabled form is returned unchanged when there is no session or shell, so readers find all
  // three members either way.
  base::Json out{{"enabled", false}, {"pass_through", false}, {"bindings", base::Json::array()}};
  auto ffi = session.get();
  if (!ffi || !ffi->window().shell()) return out;
  const auto config = ShortcutModel::config(*ffi->window().shell(), /*active=*/true);
  out["enabled"] = config.enabled;
  out["pass_through"] = config.passThrough;
  for (const auto& b : config.bindings()) out["bindings"].push_back(b);
  return out;
}

}  // namespace tarnwick::app::models
