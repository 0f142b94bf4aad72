/*
 * Passes the update flow's queries, commands and event registrations on to a window's PlatformFFI.
 * The core calls look the binding up anew through ffiBind, so a core bound or unbound between two
 * calls is noticed, and a missing one becomes an error text instead of a null call. What the core
 * replies goes through coreResultOf to reach the caller as a CoreResult or CoreWritten. The event
 * calls skip that lookup and go straight to the PlatformFFI.
 */
#include "app/shell/update_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {
namespace {

constexpr const char* kCoreUnbound = "the core is not bound to this window";

class CorvexaUpdateCore final : public UpdateCore {
 public:
  explicit CorvexaUpdateCore(PlatformFFI& ffi) : ffi_(ffi) {}
  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kCoreUnbound));
    co_return coreResultOf(co_await impl->mainGetCommon(key));
  }
  CoreResult<std::string> mainGetCommonSync(const std::string& key) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) return std::unexpected(std::string(kCoreUnbound));
    return coreResultOf(impl->mainGetCommonSync(key));
  }
  QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kCoreUnbound));
    co_return coreResultOf(co_await impl->mainSetCommon(key, value));
  }
  CoreResult<bool> mainIsInstalled() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) return std::unexpected(std::string(kCoreUnbound));
    return coreResultOf(impl->mainIsInstalled());
  }
  void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) override {
    // PlatformFFI takes a coroutine as its handler, so the plain callback is wrapped in one. It
    // has no co_await, so it runs to its end within the call.
    ffi_.registerEventHandler(
        event, name,
        [handler = std::move(handler)](const CoreEvent& e) -> QCoro::Task<void> {
          handler(e);
          co_return;
        },
        true);
  }
  void unregisterEventHandler(const std::string& event, const std::string& name) override {
    ffi_.unregisterEventHandler(event, name);
  }

 private:
  PlatformFFI& ffi_;
};

}  // namespace

std::unique_ptr<UpdateCore> makeCorvexaUpdateCore(PlatformFFI& ffi) { return std::make_unique<CorvexaUpdateCore>(ffi); }

}  // namespace tarnwick::app
