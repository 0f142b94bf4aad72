/*
 * Turns each WindowCore call into one call on the window's CorvexaImpl and flattens the reply: a
 * missing value becomes empty text or false. Callers therefore need no error path, but they can't
 * tell a failed read from a key never written. No reply is kept here, so asking twice reaches the
 * core twice.
 */
#include "app/window/window_core.h"

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {
namespace {

// A failed call reads as nothing stored, no switch and no monitors: the window then opens
// where the window system puts it.
class CorvexaWindowCore final : public WindowCore {
 public:
  // Holds a reference without owning it, so the CorvexaImpl must outlive this object.
  explicit CorvexaWindowCore(CorvexaImpl& impl) : impl_(impl) {}
  std::string getLocalUiOption(const std::string& key) override { return impl_.getLocalUiOption(key).value_or(""); }
  // The strings come by value so that the coroutine's own copies last across the await, even when
  // the caller's are gone.
  QCoro::Task<void> setLocalUiOption(std::string key, std::string value) override {
    (void)co_await impl_.setLocalUiOption(key, value);
  }
  std::string peerUiOption(const std::string& peer, const std::string& key) override {
    return impl_.mainGetPeerUiOptionSync(peer, key).value_or("");
  }
  void setPeerUiOption(const std::string& peer, const std::string& key, const std::string& value) override {
    (void)impl_.mainSetPeerUiOptionSync(peer, key, value);
  }
  std::string env(const std::string& name) override { return impl_.mainGetEnv(name).value_or(""); }
  std::string peerOption(const std::string& peer, const std::string& key) override {
    return impl_.mainGetPeerOptionSync(peer, key).value_or("");
  }
  std::string peerRecord(const std::string& peer) override { return impl_.mainGetPeerSync(peer).value_or(""); }
  bool isIncomingOnly() override { return impl_.isIncomingOnly().value_or(false); }
  bool isOutgoingOnly() override { return impl_.isOutgoingOnly().value_or(false); }
  bool isDisableSettings() override { return impl_.isDisableSettings().value_or(false); }
  bool currentIsWayland() override { return impl_.mainCurrentIsWayland().value_or(false); }
  std::string displays() override { return impl_.mainGetDisplays().value_or(""); }

 private:
  CorvexaImpl& impl_;
};

}  // namespace

std::unique_ptr<WindowCore> makeCorvexaWindowCore(CorvexaImpl& impl) { return std::make_unique<CorvexaWindowCore>(impl); }

}  // namespace tarnwick::app
