#pragma once
// The keyboard-shortcut actions of one session: the handler and refresher of each action id,
// run when the core reports a matched combination ("shortcut_triggered") or the window's
// local dispatcher matches one.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/shell_core.h"
#include "app/models/shortcut_actions.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class ShellContext;
class CorvexaImpl;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

class FFI;
class LocalUiShortcutDispatcher;

// The stored shortcut configuration (the local option "keyboard-shortcuts"), parsed. Copies
// share one unmodifiable list of bindings.
class ShortcutConfig {
 public:
  bool enabled = false;      // "enabled" is true
  bool passThrough = false;  // "pass_through" is true

  // The normalised binding objects, in stored order.
  const std::vector<base::Json>& bindings() const;

  // Never fails: an empty or unusable text gives the default (off, no bindings).
  static ShortcutConfig parse(const std::string& text);
  // The same switches with the bindings this platform keeps (a binding of an action that
  // the catalogue does not know stays).
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;

  // The action of the first binding whose key is `keyName` and whose modifiers, in the
  // stored order, are `mods` (never empty); none when no binding matches.
  std::optional<std::string> match(const std::string& keyName, const std::vector<std::string>& mods) const;

 private:
  struct Parsed;
  std::shared_ptr<const Parsed> parsed_;
};

// The core calls of the shortcut configuration.
class ShortcutCore {
 public:
  virtual ~ShortcutCore() = default;
  virtual CoreResult<std::string> mainGetLocalOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) = 0;
  virtual CoreResult<void> mainReloadKeyboardShortcuts() = 0;
  virtual CoreResult<std::string> mainGetDefaultKeyboardShortcuts() = 0;
};
// Over a window's bound core; the binding must outlive it.
std::unique_ptr<ShortcutCore> makeCorvexaShortcutCore(CorvexaImpl& impl);

// One window's reader and writer of the configuration, with the caches that keep a read to
// one option read and one text comparison while the stored text is unchanged.
class ShortcutSettings {
 public:
  static constexpr const char* kOptionKey = "keyboard-shortcuts";
  explicit ShortcutSettings(std::unique_ptr<ShortcutCore> core) : core_(std::move(core)) {}
  // The window's settings, registered when the window was bound; a window without a binding
  // gets one whose every core call fails (it reads as shortcuts off).
  static ShortcutSettings& of(ShellContext& ctx);

  // The whole configuration, or with `active` the one filtered for this platform.
  ShortcutConfig config(bool active = false);
  bool isEnabled() { return config().enabled; }
  bool isPassThrough() { return config().passThrough; }
  // Stores "enabled"; a first enabling seeds the core's defaults for this platform.
  QCoro::Task<CoreWritten> setEnabled(bool value);
  // Stores "pass_through"; the bindings stay as they are.
  QCoro::Task<CoreWritten> setPassThrough(bool value);
  // The text of an action's binding ("Ctrl+Alt+Left"), or none; with `requireEnabled` none
  // unless shortcuts are on and not passed through.
  std::optional<std::string> formatFor(const std::string& actionId, bool requireEnabled = true);

  // The stored object as writes start from it: an unusable text gives an empty object.
  base::Json readForWrite();
  // Stores `object` and has the core reload the configuration.
  QCoro::Task<CoreWritten> write(base::Json object);
  ShortcutCore& core() { return *core_; }

 private:
  std::unique_ptr<ShortcutCore> core_;
  std::optional<std::string> parsedText_;
  ShortcutConfig config_;
  ShortcutConfig activeConfig_;
  std::optional<std::string> formatText_;
  base::Json formatObject_;
};

class ShortcutModel {
 public:
  // Performs an action; it may complete later.
  using Handler = std::function<QCoro::Task<void>()>;
  // Runs before the handler and may register an up-to-date one.
  using Refresher = std::function<QCoro::Task<void>()>;

  explicit ShortcutModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {}

  // While the session is open: sets the handler of `actionId`, replacing an earlier one.
  void registerHandler(const std::string& actionId, Handler handler);  // `register`
  void unregister(const std::string& actionId);
  // While the session is open: sets one refresher for every id of `actionIds`.
  void registerRefresher(const std::vector<std::string>& actionIds, Refresher refresher);
  // Runs the action: its refresher first (if any), then its handler. Returns at once.
  void onTriggered(const std::string& actionId);
  // Empties both maps.
  void clear();

  bool hasHandler(const std::string& actionId) const { return handlers_.contains(actionId); }

  // The configuration of the window (its own cached copies over the one option of the core).
  static ShortcutConfig config(ShellContext& ctx, bool active = false) { return ShortcutSettings::of(ctx).config(active); }
  static bool isEnabled(ShellContext& ctx) { return ShortcutSettings::of(ctx).isEnabled(); }
  static bool isPassThrough(ShellContext& ctx) { return ShortcutSettings::of(ctx).isPassThrough(); }
  static QCoro::Task<CoreWritten> setEnabled(ShellContext& ctx, bool value) { return ShortcutSettings::of(ctx).setEnabled(value); }
  static QCoro::Task<CoreWritten> setPassThrough(ShellContext& ctx, bool value) {
    return ShortcutSettings::of(ctx).setPassThrough(value);
  }
  // On Windows desktops no action is excluded.
  static ShortcutPlatformCapabilities currentPlatformCapabilities() { return {}; }

 private:
  bool open() const;
  static QCoro::Task<void> run(LifetimePtr<FFI> parent, ShortcutModel* self, std::string actionId);

  LifetimePtr<FFI> parent_;
  std::map<std::string, Handler> handlers_;
  // Shared by the ids registered together; a refresher is known by its holder.
  std::map<std::string, std::shared_ptr<Refresher>> refreshers_;
};

// The local dispatcher of a session's input model: a matched action runs through the
// session's ShortcutModel while the session is open. The fired keys are the window's.
std::unique_ptr<LocalUiShortcutDispatcher> makeLocalUiShortcutDispatcher(FFI& session);

}  // namespace tarnwick::app::models
