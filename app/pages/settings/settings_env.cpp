/*
 * Holds what the settings pages share: the tab names, the lookup of the env, the stopped-service
 * flag and two versions of the incoming-connection model. The global version reads straight from
 * the session aggregate's ServerModel and relays its notifications. The option version answers
 * from its own copies, which only updatePasswordModel() refreshes, so after one of its setters the
 * getters keep the old value until that has run.
 */
#include "app/pages/settings/settings_env.h"

#include <array>

#include "app/shell/common.h"
#include "app/shell/ui_timers.h"
#include "app/pages/settings/settings_core.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {
namespace {

// Both conversions below go by index, so the order here must follow that of SettingsTabKey.
constexpr std::array<const char*, 7> kTabNames = {"general", "safety", "network", "display",
                                                  "account", "printer", "about"};

// A failed read looks the same as an unset option.
std::string optionOr(ShellContext& ctx, const char* key) { return ctx.core().mainGetOptionSync(key).value_or(""); }

// Only writes report this; the getters answer with defaults once the aggregate is closed.
constexpr const char* kAggregateClosed = "the window's session aggregate is closed";

class GlobalSettingsServerModel final : public SettingsServerModel {
 public:
  explicit GlobalSettingsServerModel(LifetimePtr<models::FFI> global) : global_(std::move(global)) {
    // The listener captures this object, so its number is kept for the destructor, which must
    // remove it while the aggregate still exists.
    if (auto g = global_.get()) listener_ = g->serverModel().addListener([this] { notifyListeners(); });
  }
  ~GlobalSettingsServerModel() override {
    if (auto g = global_.get()) g->serverModel().removeListener(listener_);
  }
  std::string verificationMethod() const override { return read(&models::ServerModel::verificationMethod, "use-both-passwords"); }
  std::string temporaryPasswordLength() const override { return read(&models::ServerModel::temporaryPasswordLength, "6"); }
  std::string approveMode() const override {
    auto g = global_.get();
    return g ? g->serverModel().approveMode : std::string();
  }
  bool allowNumericOneTimePassword() const override {
    auto g = global_.get();
    return g && g->serverModel().allowNumericOneTimePassword;
  }
  int connectStatus() const override {
    auto g = global_.get();
    return g ? g->serverModel().connectStatus : 0;
  }
  QCoro::Task<CoreWritten> setApproveMode(std::string mode) override {
    return write([mode](models::ServerModel& m) { return m.setApproveMode(mode); });
  }
  QCoro::Task<CoreWritten> setVerificationMethod(std::string method) override {
    return write([method](models::ServerModel& m) { return m.setVerificationMethod(method); });
  }
  QCoro::Task<CoreWritten> setTemporaryPasswordLength(std::string length) override {
    return write([length](models::ServerModel& m) { return m.setTemporaryPasswordLength(length); });
  }
  QCoro::Task<CoreWritten> switchAllowNumericOneTimePassword() override {
    return write([](models::ServerModel& m) { return m.switchAllowNumericOneTimePassword(); });
  }
  QCoro::Task<void> updatePasswordModel() override {
    auto g = global_.get();
    if (!g) co_return;
    models::ServerModel& model = g->serverModel();
    g = nullptr;  // the aggregate's own tokens guard the wait
    co_await model.updatePasswordModel();
  }

 private:
  // Takes the getter as a member pointer, so the closed case is handled once for both text fields
  // that have a default.
  std::string read(std::string (models::ServerModel::*field)() const, const char* otherwise) const {
    auto g = global_.get();
    return g ? (g->serverModel().*field)() : std::string(otherwise);
  }
  // The operation is taken by value and so stays in the coroutine's frame, together with the mode,
  // method or length it captured, until the write is done.
  QCoro::Task<CoreWritten> write(std::function<QCoro::Task<CoreWritten>(models::ServerModel&)> op) {
    auto g = global_.get();
    if (!g) co_return std::unexpected(std::string(kAggregateClosed));
    models::ServerModel& model = g->serverModel();
    // Gives up the hold on the aggregate before waiting, so a pending write does not keep a closed
    // one alive.
    g = nullptr;
    co_return co_await op(model);
  }

  LifetimePtr<models::FFI> global_;
  int listener_ = 0;
};

}  // namespace

std::shared_ptr<SettingsServerModel> makeGlobalSettingsServerModel(LifetimePtr<models::FFI> global) {
  return std::make_shared<GlobalSettingsServerModel>(std::move(global));
}

// There is no range check: the key must be one of the seven that have a name.
std::string settingsTabName(SettingsTabKey key) { return kTabNames[static_cast<size_t>(key)]; }

// The match is exact: "display" gives the tab at index 3, "Display" gives nothing.
std::optional<SettingsTabKey> settingsTabFromName(const std::string& name) {
  for (size_t i = 0; i < kTabNames.size(); ++i)
    if (name == kTabNames[i]) return static_cast<SettingsTabKey>(i);
  return std::nullopt;
}

// The registry keeps ownership, so the pointer must not be deleted; it is null before
// registerSettingsEnv has run.
SettingsEnv* settingsEnv(ShellContext& ctx) { return ctx.registry.find<SettingsEnv>("").get(); }

std::shared_ptr<ServiceStoppedFlag> serviceStoppedFlag(ShellContext& ctx) {
  // The first caller creates the flag and its timer, and later callers share them.
  if (auto found = ctx.registry.find<ServiceStoppedFlag>("stop-service")) return found;
  auto flag = std::make_shared<ServiceStoppedFlag>();
  // The flag owns the timer and the timer owns this callback; a strong pointer here would close
  // the circle and the flag would never be freed.
  std::weak_ptr<ServiceStoppedFlag> weak = flag;
  auto refresh = [&ctx, weak] {
    auto f = weak.lock();
    if (!f) return;
    auto stored = ctx.core().mainGetOptionSync("stop-service");
    // When the read fails, the last known state is kept.
    if (stored) f->stopped.set(option2bool("stop-service", *stored));
  };
  // Run once now, as the timer's first tick comes a second later.
  refresh();
  flag->timer = ctx.timers().periodic(std::chrono::seconds(1), refresh);
  ctx.registry.put<ServiceStoppedFlag>("stop-service", flag);
  return flag;
}

// Anything but the three known methods, including the empty text of an unset option, reads as
// "use-both-passwords".
std::string OptionSettingsServerModel::verificationMethod() const {
  for (const char* m : {"use-temporary-password", "use-permanent-password", "use-both-passwords"})
    if (method_ == m) return method_;
  return "use-both-passwords";
}

// Works the same way for lengths: a stored "7" or "" reads as "6".
std::string OptionSettingsServerModel::temporaryPasswordLength() const {
  for (const char* l : {"6", "8", "10"})
    if (length_ == l) return length_;
  return "6";
}

QCoro::Task<CoreWritten> OptionSettingsServerModel::setApproveMode(std::string mode) {
  co_return co_await ctx_.core().mainSetOption("approve-mode", mode);
}
QCoro::Task<CoreWritten> OptionSettingsServerModel::setVerificationMethod(std::string method) {
  co_return co_await ctx_.core().mainSetOption("verification-method", method);
}
QCoro::Task<CoreWritten> OptionSettingsServerModel::setTemporaryPasswordLength(std::string length) {
  co_return co_await ctx_.core().mainSetOption("temporary-password-length", length);
}
QCoro::Task<CoreWritten> OptionSettingsServerModel::switchAllowNumericOneTimePassword() {
  // Writes the opposite of the copy held here, so updatePasswordModel() must run between two
  // switches; otherwise both write the same value.
  co_return co_await mainSetBoolOption(ctx_, "allow-numeric-one-time-password", !numeric_);
}

QCoro::Task<void> OptionSettingsServerModel::updatePasswordModel() {
  // Taken before the wait, because this object may be destroyed during it.
  LifetimeToken alive = lifetime_.token();
  auto status = co_await core_.mainGetConnectStatus();
  if (alive.expired()) co_return;
  bool changed = false;
  if (status) {
    auto parsed = base::parseStrict(*status);
    // A missing or malformed status keeps the old number, and the options below are still read.
    if (parsed && parsed->is_object() && parsed->contains("status_num") && (*parsed)["status_num"].is_number_integer()) {
      const int num = (*parsed)["status_num"].get<int>();
      if (num != connectStatus_) {
        connectStatus_ = num;
        changed = true;
      }
    }
  }
  const std::string approve = optionOr(ctx_, "approve-mode");
  const std::string method = optionOr(ctx_, "verification-method");
  const std::string length = optionOr(ctx_, "temporary-password-length");
  const bool numeric = option2bool("allow-numeric-one-time-password", optionOr(ctx_, "allow-numeric-one-time-password"));
  // The pairs hold pointers, so the assignment reaches the members themselves.
  for (auto [field, value] : {std::pair{&approveMode_, &approve}, std::pair{&method_, &method}, std::pair{&length_, &length}}) {
    if (*field != *value) {
      *field = *value;
      changed = true;
    }
  }
  if (numeric != numeric_) {
    numeric_ = numeric;
    changed = true;
  }
  // Sent once, after all fields are set, so listeners never see a half-updated model, and not at
  // all when nothing changed.
  if (changed) notifyListeners();
}

}  // namespace tarnwick::app
