/*
 * Restores, loads and flips the three flags of a session toolbar. The constructor takes the pin
 * from JSON text in the local UI options, and init later asks the core for collapse and hide. The
 * switch methods change the flag in memory and start the write without waiting for its result;
 * with no core, only the memory changes.
 */
#include "app/frame/toolbar_state.h"

#include "app/native/corvexa_impl.h"
#include "app/shell/async_errors.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

ToolbarState::ToolbarState(CorvexaImpl* core, std::function<void(const std::string&)> log) : core_(core) {
  if (!core_) return;
  const std::string text = core_->getLocalUiOption("remoteMenubarState").value_or("");
  if (text.empty()) return;
  base::StrictJsonOptions options;
  // Lets a text such as null parse, so that it ends in the quiet return below and is not logged as
  // an error.
  options.requireObject = false;
  const auto document = base::parseStrict(text, options);
  if (!document) {
    if (log) log("Failed to decode toolbar state " + document.error().message);
    return;
  }
  if (document->is_null() || !document->is_object()) return;
  const auto it = document->find("pin");
  if (it == document->end() || it->is_null()) return;
  if (!it->is_boolean()) {
    if (log) log("Failed to decode toolbar state \"pin\" is not a boolean");
    return;
  }
  pin.set(it->get<bool>());
}

QCoro::Task<void> ToolbarState::init(std::string sessionId) {
  // A second call returns at once, whether the first has finished or is still waiting.
  if (initialized.get() || initializing) co_return;
  initializing = true;
  bool collapsed = collapse.get(), hidden = hide.get();
  if (CorvexaImpl* core = core_) {
    // The tab may close, and its state go, before the core answers either read: the token is
    // taken while the state is surely there, and both waits go through it.
    const LifetimeToken alive = lifetime_.token();
    auto collapseRead = core->sessionGetToggleOption(sessionId, "collapse_toolbar");
    auto hideRead = core->sessionGetToggleOption(sessionId, "hide-toolbar");
    auto c = co_await guarded(alive, std::move(collapseRead));
    auto h = co_await guarded(alive, std::move(hideRead));
    // A failed read keeps the value the flag had on entry; a successful read with no value counts
    // as false.
    if (c) collapsed = c->value_or(false);
    if (h) hidden = h->value_or(false);
  }
  collapse.set(collapsed);
  hide.set(hidden);
  initializing = false;
  initialized.set(true);
}

void ToolbarState::switchHide(CorvexaImpl* core, const std::string& sessionId) {
  if (core) {
    runDetached(core->sessionToggleOption(sessionId, "hide-toolbar"));
  }
  hide.set(!hide.get());
}

void ToolbarState::switchCollapse(const std::string& sessionId) {
  if (core_) {
    runDetached(core_->sessionToggleOption(sessionId, "collapse_toolbar"));
  }
  collapse.set(!collapse.get());
}

void ToolbarState::switchPin() {
  // Flipped before the save, because the JSON below is built from the new value.
  pin.set(!pin.get());
  if (!core_) return;
  runDetached(core_->setLocalUiOption("remoteMenubarState", base::Json{{"pin", pin.get()}}.dump()));
}

}  // namespace tarnwick::app
