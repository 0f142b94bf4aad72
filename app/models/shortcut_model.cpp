/*
 * Reads, stores and matches the window's keyboard shortcuts and runs the action that a match
 * names. The stored option text becomes a ShortcutConfig whose rows are prepared once, so matching
 * is plain comparison; ShortcutSettings keeps that result for as long as the text is the same. Its
 * writes start from the stored object, save it and then have the core reload. ShortcutModel holds
 * a session's handlers and refreshers, and a trigger awaits the refresher before it looks up the
 * handler. As the refresher may suspend, run checks afterwards that the registration and the
 * session still stand.
 */
#include "app/models/shortcut_model.h"

#include <exception>

#include "app/shell/core_result_of.h"
#include "app/shell/shell_context.h"
#include "app/models/shortcut_utils.h"
#include "app/models/ffi.h"
#include "app/native/corvexa_impl.h"
#include "app/models/local_ui_shortcut_dispatcher.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

// ---- ShortcutConfig

struct ShortcutConfig::Parsed {
  std::vector<base::Json> bindings;
  // What a key is matched against, worked out once per parse.
  struct Row {
    std::string action;
    std::string key;
    std::vector<std::string> mods;
  };
  std::vector<Row> rows;

  explicit Parsed(std::vector<base::Json> b) : bindings(std::move(b)) {
    for (const auto& binding : bindings) {
      const auto action = binding.find("action");
      const auto key = binding.find("key");
      if (action == binding.end() || !action->is_string() || key == binding.end() || !key->is_string()) continue;
      auto mods = canonicalShortcutModsForSave(shortcutModSetFrom(binding.value("mods", base::Json())));
      // A binding without modifiers stays in `bindings` but gets no row, so match() cannot return
      // it. The rows hold canonical modifiers: a stored ["shift","ctrl"] becomes {"ctrl","shift"}.
      if (mods.empty()) continue;
      rows.push_back({action->get<std::string>(), key->get<std::string>(), std::move(mods)});
    }
  }
};

namespace {
using model_helpers::isTrue;

const std::vector<base::Json>& noBindings() {
  // Static, so that bindings() can hand out a reference even for a config that has no parsed list.
  static const std::vector<base::Json> none;
  return none;
}

// The stored object, or none for an empty text, a text that is not JSON or not an object.
std::optional<base::Json> decodeStored(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto decoded = base::parseStrict(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

const std::vector<base::Json>& ShortcutConfig::bindings() const { return parsed_ ? parsed_->bindings : noBindings(); }

ShortcutConfig ShortcutConfig::parse(const std::string& text) {
  ShortcutConfig config;
  const auto stored = decodeStored(text);
  if (!stored) return config;
  config.enabled = isTrue(*stored, "enabled");
  config.passThrough = isTrue(*stored, "pass_through");
  config.parsed_ = std::make_shared<const Parsed>(shortcutBindingMapsFrom(stored->value("bindings", base::Json())));
  return config;
}

// The excluded set is the full catalogue minus its filtered form. Testing against it, and not
// against `allowed`, is what lets a binding with an id outside the catalogue through. The kept
// bindings go through Parsed again so that the rows agree with them.
ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  std::set<std::string> allowed;
  for (const auto& e : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities))) allowed.insert(e.actionId);
  std::set<std::string> excluded;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups))
    if (!allowed.contains(e.actionId)) excluded.insert(e.actionId);
  std::vector<base::Json> kept;
  for (const auto& b : bindings())
    if (!excluded.contains(b.value("action", std::string()))) kept.push_back(b);
  ShortcutConfig out;
  out.enabled = enabled;
  out.passThrough = passThrough;
  out.parsed_ = std::make_shared<const Parsed>(std::move(kept));
  return out;
}

// `mods` must come in the order of kShortcutModOrder, because vectors compare by position:
// {"shift","ctrl"} misses a row that holds {"ctrl","shift"}. If two rows share a combination, the
// earlier one wins.
std::optional<std::string> ShortcutConfig::match(const std::string& keyName, const std::vector<std::string>& mods) const {
  if (!parsed_ || mods.empty()) return std::nullopt;
  for (const auto& row : parsed_->rows)
    if (row.key == keyName && row.mods == mods) return row.action;
  return std::nullopt;
}

// ---- The core calls

namespace {

class CorvexaShortcutCore final : public ShortcutCore {
 public:
  explicit CorvexaShortcutCore(CorvexaImpl& impl) : impl_(impl) {}
  CoreResult<std::string> mainGetLocalOption(const std::string& key) override {
    return coreResultOf(impl_.mainGetLocalOption(key));
  }
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) override {
    co_return coreResultOf(co_await impl_.mainSetLocalOption(key, value));
  }
  CoreResult<void> mainReloadKeyboardShortcuts() override { return coreResultOf(impl_.mainReloadKeyboardShortcuts()); }
  CoreResult<std::string> mainGetDefaultKeyboardShortcuts() override {
    return coreResultOf(impl_.mainGetDefaultKeyboardShortcuts());
  }

 private:
  CorvexaImpl& impl_;
};

// The core of a window without a binding: every call fails.
class UnboundShortcutCore final : public ShortcutCore {
 public:
  CoreResult<std::string> mainGetLocalOption(const std::string&) override { return std::unexpected(kUnbound); }
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string&, const std::string&) override {
    co_return std::unexpected(std::string(kUnbound));
  }
  CoreResult<void> mainReloadKeyboardShortcuts() override { return std::unexpected(kUnbound); }
  CoreResult<std::string> mainGetDefaultKeyboardShortcuts() override { return std::unexpected(kUnbound); }

 private:
  static constexpr const char* kUnbound = "the window is not bound to the core";
};

}  // namespace

std::unique_ptr<ShortcutCore> makeCorvexaShortcutCore(CorvexaImpl& impl) { return std::make_unique<CorvexaShortcutCore>(impl); }

// ---- ShortcutSettings

ShortcutSettings& ShortcutSettings::of(ShellContext& ctx) {
  auto settings = ctx.registry.find<ShortcutSettings>("");
  if (!settings) {
    settings = std::make_shared<ShortcutSettings>(std::make_unique<UnboundShortcutCore>());
    // Registered so that later calls get the same object with its caches; the registry's shared
    // pointer also keeps the returned reference valid after the local one is gone.
    ctx.registry.put<ShortcutSettings>("", settings);
  }
  return *settings;
}

ShortcutConfig ShortcutSettings::config(bool active) {
  auto text = core_->mainGetLocalOption(kOptionKey);
  const std::string& current = text ? *text : std::string();
  // parsedText_ is unset before the first call, so even an empty text is parsed once. A failed
  // read counts as empty text, which replaces an earlier cached config with the default.
  if (!parsedText_ || *parsedText_ != current) {
    config_ = ShortcutConfig::parse(current);
    activeConfig_ = config_.forPlatform(ShortcutModel::currentPlatformCapabilities());
    parsedText_ = current;
  }
  return active ? activeConfig_ : config_;
}

// Works on the whole stored object and not on a ShortcutConfig, which keeps only the members it
// knows; a write would otherwise lose the rest.
base::Json ShortcutSettings::readForWrite() {
  auto text = core_->mainGetLocalOption(kOptionKey);
  auto stored = decodeStored(text ? *text : std::string());
  return stored ? std::move(*stored) : base::Json::object();
}

QCoro::Task<CoreWritten> ShortcutSettings::write(base::Json object) {
  // A local of this coroutine, because the core call takes the text by reference and may suspend.
  const std::string text = object.dump();
  auto stored = co_await core_->mainSetLocalOption(kOptionKey, text);
  // The core reloads only after a successful store. An error from the reload is returned although
  // the new text is already stored.
  if (!stored) co_return stored;
  co_return core_->mainReloadKeyboardShortcuts();
}

// Seeding depends on "bindings" being absent, so a stored empty list stays empty when shortcuts
// are turned on. Turning them off without that member adds none, which leaves the seeding to the
// next enabling. If the defaults cannot be fetched or decoded, the method returns before write()
// and the stored option is unchanged.
QCoro::Task<CoreWritten> ShortcutSettings::setEnabled(bool value) {
  base::Json object = readForWrite();
  object["enabled"] = value;
  if (value && shouldSeedDefaultShortcutBindings(object)) {
    auto defaults = core_->mainGetDefaultKeyboardShortcuts();
    if (!defaults) co_return std::unexpected(defaults.error());
    auto decoded = base::parseStrict(*defaults, {.requireObject = false});
    if (!decoded) co_return std::unexpected("the core's default shortcuts are not JSON: " + decoded.error().message);
    if (!decoded->is_array()) co_return std::unexpected(std::string("the core's default shortcuts are not a list"));
    base::Json seeded = base::Json::array();
    for (auto& b : filterDefaultBindingsForPlatform(*decoded, ShortcutModel::currentPlatformCapabilities()))
      seeded.push_back(std::move(b));
    object["bindings"] = std::move(seeded);
  } else if (object.contains("bindings")) {
    // An existing list is stored back without its malformed entries, whichever way the switch
    // goes.
    base::Json kept = base::Json::array();
    for (auto& b : shortcutBindingMapsFrom(object["bindings"])) kept.push_back(std::move(b));
    object["bindings"] = std::move(kept);
  }
  co_return co_await write(std::move(object));
}

QCoro::Task<CoreWritten> ShortcutSettings::setPassThrough(bool value) {
  base::Json object = readForWrite();
  object["pass_through"] = value;
  co_return co_await write(std::move(object));
}

// Searches the bindings unfiltered by platform, and the first one of the action gives the text. A
// binding without modifiers still shows here, as its key alone, although match() passes it over.
std::optional<std::string> ShortcutSettings::formatFor(const std::string& actionId, bool requireEnabled) {
  auto text = core_->mainGetLocalOption(kOptionKey);
  const std::string current = text ? *text : std::string();
  if (current.empty()) return std::nullopt;
  if (!formatText_ || *formatText_ != current) {
    auto decoded = decodeStored(current);
    // Text that cannot be decoded is remembered as a null value, so it is not parsed again on the
    // next call and the object check below turns it away.
    formatObject_ = decoded ? std::move(*decoded) : base::Json();
    formatText_ = current;
  }
  if (!formatObject_.is_object()) return std::nullopt;
  if (requireEnabled && (!isTrue(formatObject_, "enabled") || isTrue(formatObject_, "pass_through"))) return std::nullopt;
  for (const auto& b : shortcutBindingMapsFrom(formatObject_.value("bindings", base::Json()))) {
    if (b["action"] != actionId) continue;
    return shortcutCombinationText(shortcutModSetFrom(b["mods"]), b["key"].get<std::string>());
  }
  return std::nullopt;
}

// ---- ShortcutModel

bool ShortcutModel::open() const {
  auto parent = parent_.get();
  return parent && !parent->closed();
}

void ShortcutModel::registerHandler(const std::string& actionId, Handler handler) {
  if (!open()) return;
  handlers_[actionId] = std::move(handler);
}

// Has no check for an open session, unlike registering, so entries can still be removed after
// closing.
void ShortcutModel::unregister(const std::string& actionId) { handlers_.erase(actionId); }

void ShortcutModel::registerRefresher(const std::vector<std::string>& actionIds, Refresher refresher) {
  if (!open()) return;
  // One holder for all the ids: run compares these pointers to tell whether a registration was
  // replaced while it waited.
  auto holder = std::make_shared<Refresher>(std::move(refresher));
  for (const auto& id : actionIds) refreshers_[id] = holder;
}

void ShortcutModel::clear() {
  handlers_.clear();
  refreshers_.clear();
}

void ShortcutModel::onTriggered(const std::string& actionId) {
  if (!open()) return;
  // The task is not awaited; a QCoro task starts at once and carries on without its Task object.
  // run takes its arguments by value because the caller's actionId may be gone when it resumes.
  run(parent_, this, actionId);
}

// The model lives as long as its session aggregate, so `self` is valid while `parent` is.
QCoro::Task<void> ShortcutModel::run(LifetimePtr<FFI> parent, ShortcutModel* self, std::string actionId) {
  std::string failure;
  try {
    if (auto it = self->refreshers_.find(actionId); it != self->refreshers_.end()) {
      // This copy of the pointer keeps the refresher alive while it is suspended, even if its map
      // entry is replaced or cleared.
      auto refresher = it->second;
      co_await guarded(parent.token(), (*refresher)());
      const auto now = self->refreshers_.find(actionId);
      // A refresher removed or replaced during the wait ends this trigger without running a
      // handler.
      if (now == self->refreshers_.end() || now->second != refresher) co_return;
    }
    if (!self->open()) co_return;
    // Looked up only now, so that a handler the refresher has just registered is the one that
    // runs.
    const auto handler = self->handlers_.find(actionId);
    if (handler == self->handlers_.end()) {
      parent.get()->log("shortcut_triggered: no handler for " + actionId);
      co_return;
    }
    // Called through a copy, since the action may unregister or replace its own handler while it
    // is suspended, which would destroy the captures it still uses.
    auto call = handler->second;
    co_await call();
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // The session may have ended while the action ran, so this goes through the weak parent and
  // leaves `self` alone.
  if (auto session = parent.get()) session->log("shortcut_triggered: handler failed for " + actionId + ": " + failure + "\n");
}

std::unique_ptr<LocalUiShortcutDispatcher> makeLocalUiShortcutDispatcher(FFI& session) {
  // Held weakly, so the callback does not keep the session alive and does nothing once it is gone
  // or closed.
  LifetimePtr<FFI> weak = session.weakRef();
  return std::make_unique<LocalUiShortcutDispatcher>(localUiShortcutWindowState(session.shell()), [weak](const std::string& id) {
    auto ffi = weak.get();
    if (!ffi || ffi->closed()) return;
    ffi->shortcutModel().onTriggered(id);
  });
}

}  // namespace tarnwick::app::models
