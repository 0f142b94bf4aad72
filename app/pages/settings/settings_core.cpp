/*
 * Carries the settings pages' calls to the core that PlatformFFI has bound at that moment. Plain
 * queries go through sync(), while the coroutines make the same null check inline because they
 * have to await the answer. Both pass the answer through coreResultOf, so callers get one kind of
 * result whether the core failed or was not bound. Event handlers are the exception: they are
 * registered with PlatformFFI itself and need no bound core.
 */
#include "app/pages/settings/settings_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {
namespace {

// Callers that use value_or() on the result never see this text; they carry on with their fallback
// as if the option were unset.
constexpr const char* kUnbound = "the core is not bound to this window";

class CorvexaSettingsCore final : public SettingsCore {
 public:
  explicit CorvexaSettingsCore(PlatformFFI& ffi) : ffi_(ffi) {}

  // A synchronous call of the bound core, or the unbound error.
  template <class F>
  auto sync(F&& call) -> decltype(coreResultOf(call(std::declval<CorvexaImpl&>()))) {
    // Asked for on each call and not kept, so a core that is bound or released between two calls
    // is noticed.
    CorvexaImpl* impl = ffi_.ffiBind();
    // The declared return type is needed here: the two returns have different types, so a plain
    // auto would not compile.
    if (!impl) return std::unexpected(std::string(kUnbound));
    return coreResultOf(call(*impl));
  }

  // An unbound core gives an error, not false. A caller that writes value_or(false) treats the two
  // alike; one that must tell them apart has to check the result first.
  CoreResult<bool> isOutgoingOnly() override { return sync([](CorvexaImpl& i) { return i.isOutgoingOnly(); }); }
  CoreResult<bool> isIncomingOnly() override { return sync([](CorvexaImpl& i) { return i.isIncomingOnly(); }); }
  CoreResult<bool> isDisableSettings() override {
    return sync([](CorvexaImpl& i) { return i.isDisableSettings(); });
  }
  CoreResult<bool> isDisableAccount() override { return sync([](CorvexaImpl& i) { return i.isDisableAccount(); }); }
  CoreResult<bool> mainIsInstalled() override { return sync([](CorvexaImpl& i) { return i.mainIsInstalled(); }); }

  CoreResult<std::string> mainGetUserDefaultOption(const std::string& key) override {
    // Capturing key by reference is enough, since sync() runs the lambda before it returns.
    return sync([&](CorvexaImpl& i) { return i.mainGetUserDefaultOption(key); });
  }
  // A QCoro task starts running when it is called, so the null check and the call on impl happen
  // before the caller gets the task back. A caller that drops the task, as the sliders of the
  // Display tab do, has therefore still started the write.
  QCoro::Task<CoreWritten> mainSetUserDefaultOption(const std::string& key, const std::string& value) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    // The failure travels as the task's value and not as an exception, so a caller that ignores
    // the result ignores the failure too.
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetUserDefaultOption(key, value));
  }
  CoreResult<std::string> mainGetCommonSync(const std::string& key) override {
    return sync([&](CorvexaImpl& i) { return i.mainGetCommonSync(key); });
  }
  QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetCommon(key, value));
  }
  // The list is handed on as the core gives it, with no check of its length, so callers have to
  // check the size before they index it.
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSocks() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetSocks());
  }
  // Takes the three values together and has no form for one alone: to change only the address, a
  // caller must pass the current user name and password again.
  QCoro::Task<CoreWritten> mainSetSocks(const std::string& proxy, const std::string& username,
                                        const std::string& password) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetSocks(proxy, username, password));
  }
  // Gives the core's text unparsed; reading it is left to the caller.
  QCoro::Task<CoreResult<std::string>> mainGetLangs() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetLangs());
  }
  QCoro::Task<CoreWritten> mainChangeLanguage(const std::string& lang) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainChangeLanguage(lang));
  }
  CoreResult<bool> mainHasHwcodec() override { return sync([](CorvexaImpl& i) { return i.mainHasHwcodec(); }); }
  CoreResult<bool> mainHasVram() override { return sync([](CorvexaImpl& i) { return i.mainHasVram(); }); }
  QCoro::Task<CoreWritten> mainCheckHwcodec() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainCheckHwcodec());
  }
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetSoundInputs());
  }
  CoreResult<bool> mainAudioSupportLoopback() override {
    return sync([](CorvexaImpl& i) { return i.mainAudioSupportLoopback(); });
  }
  CoreResult<std::string> mainVideoSaveDirectory(bool root) override {
    return sync([&](CorvexaImpl& i) { return i.mainVideoSaveDirectory(root); });
  }
  QCoro::Task<CoreResult<bool>> mainSupportRemoveWallpaper() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSupportRemoveWallpaper());
  }
  QCoro::Task<CoreWritten> mainTestWallpaper(std::uint64_t seconds) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainTestWallpaper(seconds));
  }
  CoreResult<bool> mainGetUseTextureRender() override {
    return sync([](CorvexaImpl& i) { return i.mainGetUseTextureRender(); });
  }
  // Unlike the plain setters this one yields a text answer, so success has to be read from the
  // result and its content, not from a CoreWritten.
  QCoro::Task<CoreResult<std::string>> mainHandleWaylandScreencastRestoreToken(const std::string& key,
                                                                             const std::string& value) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainHandleWaylandScreencastRestoreToken(key, value));
  }
  CoreResult<bool> mainIsShareRdp() override { return sync([](CorvexaImpl& i) { return i.mainIsShareRdp(); }); }
  QCoro::Task<CoreWritten> mainSetShareRdp(bool enable) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetShareRdp(enable));
  }
  // The answer is JSON text. OptionSettingsServerModel::updatePasswordModel() takes the integer
  // "status_num" from it.
  QCoro::Task<CoreResult<std::string>> mainGetConnectStatus() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetConnectStatus());
  }
  // There are two ways to fail: an error means the call itself did not go through, while a false
  // value is the core's own answer. Callers have to check both.
  QCoro::Task<CoreResult<bool>> mainSetPermanentPasswordWithResult(const std::string& password) override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetPermanentPasswordWithResult(password));
  }
  // JSON text that the Display tab parses: {"h264":true} there adds an H264 row to the codec card.
  CoreResult<std::string> mainSupportedHwdecodings() override {
    return sync([](CorvexaImpl& i) { return i.mainSupportedHwdecodings(); });
  }
  // JSON text holding a list of pairs, key first and label second, which the Display tab turns
  // into radios.
  CoreResult<std::string> mainSupportedPrivacyModeImpls() override {
    return sync([](CorvexaImpl& i) { return i.mainSupportedPrivacyModeImpls(); });
  }
  // The Display tab asks for this only when no implementation is stored in the options.
  CoreResult<std::string> mainDefaultPrivacyModeImpl() override {
    return sync([](CorvexaImpl& i) { return i.mainDefaultPrivacyModeImpl(); });
  }
  CoreResult<std::string> mainResolveAvatarUrl(const std::string& avatar) override {
    return sync([&](CorvexaImpl& i) { return i.mainResolveAvatarUrl(avatar); });
  }
  QCoro::Task<CoreResult<std::string>> mainGetLicense() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetLicense());
  }
  QCoro::Task<CoreResult<std::string>> mainGetVersion() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetVersion());
  }
  QCoro::Task<CoreResult<std::string>> mainGetBuildDate() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetBuildDate());
  }
  QCoro::Task<CoreResult<std::string>> mainGetFingerprint() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetFingerprint());
  }
  QCoro::Task<CoreResult<std::string>> mainGetMyId() override {
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetMyId());
  }
  void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) override {
    // PlatformFFI is given a handler that returns a task, so the plain callback is wrapped in a
    // coroutine; the co_return is what makes the lambda one. It has no suspension point of its own
    // after starting, so the captured handler is used only while the lambda is being called.
    ffi_.registerEventHandler(
        event, name,
        [handler = std::move(handler)](const CoreEvent& e) -> QCoro::Task<void> {
          handler(e);
          co_return;
        },
        true);
  }

 private:
  // Borrowed, and used by every method.
  PlatformFFI& ffi_;
};

}  // namespace

// registerSettingsEnv converts the result to a shared pointer so that env->owned can hold it
// beside the other services.
std::unique_ptr<SettingsCore> makeCorvexaSettingsCore(PlatformFFI& ffi) {
  return std::make_unique<CorvexaSettingsCore>(ffi);
}

}  // namespace tarnwick::app
