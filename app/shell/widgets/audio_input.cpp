/*
 * Reads and stores the audio input choice and shows it in a widget. The static functions do the
 * work on an AudioInputCore: getDevicesInfo collects the names and the current one, and setDevice
 * stores a choice under the voice-call device or the option. The widget starts hidden, fetches the
 * information once from its constructor and lets the builder draw it. These coroutines can outlast
 * the view or the window, so the core is passed as a shared_ptr and lifetime tokens guard the
 * rest.
 */
#include "app/shell/widgets/audio_input.h"

#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/core_result_of.h"
#include "app/shell/shell_context.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {
namespace {

constexpr const char* kUnbound = "the core is not bound to this window";
constexpr const char* kGone = "the window is gone";
constexpr const char* kAudioInputOption = "audio-input";

// Every call checks the window's token before it touches ffi_, which is a bare reference and may
// not be used once the window is gone. A new call must keep that order: token, binding, then the
// core.
class CorvexaAudioInputCore final : public AudioInputCore {
 public:
  CorvexaAudioInputCore(PlatformFFI& ffi, LifetimeToken windowAlive) : ffi_(ffi), windowAlive_(std::move(windowAlive)) {}

  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() override {
    if (windowAlive_.expired()) co_return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetSoundInputs());
  }
  CoreResult<bool> mainAudioSupportLoopback() override {
    if (windowAlive_.expired()) return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) return std::unexpected(std::string(kUnbound));
    return coreResultOf(impl->mainAudioSupportLoopback());
  }
  QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) override {
    if (windowAlive_.expired()) co_return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainGetOption(key));
  }
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override {
    if (windowAlive_.expired()) co_return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->mainSetOption(key, value));
  }
  QCoro::Task<CoreResult<std::string>> getVoiceCallInputDevice(bool isCm) override {
    if (windowAlive_.expired()) co_return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->getVoiceCallInputDevice(isCm));
  }
  QCoro::Task<CoreWritten> setVoiceCallInputDevice(bool isCm, const std::string& device) override {
    if (windowAlive_.expired()) co_return std::unexpected(std::string(kGone));
    CorvexaImpl* impl = ffi_.ffiBind();
    if (!impl) co_return std::unexpected(std::string(kUnbound));
    co_return coreResultOf(co_await impl->setVoiceCallInputDevice(isCm, device));
  }

 private:
  PlatformFFI& ffi_;
  LifetimeToken windowAlive_;
};

}  // namespace

std::shared_ptr<AudioInputCore> makeCorvexaAudioInputCore(PlatformFFI& ffi, LifetimeToken windowAlive) {
  return std::make_shared<CorvexaAudioInputCore>(ffi, std::move(windowAlive));
}

std::string AudioInput::getDefault(ShellContext& ctx, AudioInputCore& core) {
  // A failed query counts as no loopback support, so the default is then the empty text.
  return core.mainAudioSupportLoopback().value_or(false) ? translate(ctx, "System Sound") : std::string();
}

QCoro::Task<std::string> AudioInput::getAudioInput(std::shared_ptr<AudioInputCore> core, bool isCm, bool isVoiceCall) {
  // isCm matters only for a voice call; the option is shared by both settings of it.
  if (isVoiceCall) {
    auto stored = co_await core->getVoiceCallInputDevice(isCm);
    // A failed read gives the same empty text as a device that was not stored, and getValue turns
    // both into the default.
    co_return stored ? *stored : std::string();
  }
  // mainGetOption takes the key by reference; as a local it stays in this coroutine's frame until
  // the await is over.
  const std::string key = kAudioInputOption;
  auto stored = co_await core->mainGetOption(key);
  co_return stored ? *stored : std::string();
}

QCoro::Task<std::string> AudioInput::getValue(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, bool isCm,
                                              bool isVoiceCall) {
  std::string stored = co_await getAudioInput(core, isCm, isVoiceCall);
  if (stored.empty()) stored = getDefault(ctx, *core);
  co_return stored;
}

QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, bool isCm,
                                                         bool isVoiceCall) {
  auto inputs = co_await core->mainGetSoundInputs();
  AudioDevicesInfo info;
  if (core->mainAudioSupportLoopback().value_or(false)) info.devices.push_back(translate(ctx, "System Sound"));
  // When the inputs cannot be read they are left out, and the list holds "System Sound" alone or
  // nothing. With loopback and one input "Mic" it is "System Sound", "Mic".
  if (inputs) info.devices.insert(info.devices.end(), inputs->begin(), inputs->end());
  // The current name is not checked against the list, so a builder must cope with a stored device
  // that is not among the devices.
  info.current = co_await getValue(ctx, core, isCm, isVoiceCall);
  co_return info;
}

QCoro::Task<CoreWritten> AudioInput::setDevice(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, std::string device,
                                               bool isCm, bool isVoiceCall) {
  // With loopback, choosing the translated "System Sound" stores the empty text, which getValue
  // turns back into the label in the language of the moment. Without loopback the default is
  // itself empty, so a device's name is stored as it is.
  if (device == getDefault(ctx, *core)) device.clear();
  if (isVoiceCall) co_return co_await core->setVoiceCallInputDevice(isCm, device);
  const std::string key = kAudioInputOption;
  co_return co_await core->mainSetOption(key, device);
}

AudioInput::AudioInput(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, Builder builder, bool isCm, bool isVoiceCall,
                       QWidget* parent)
    : QWidget(parent), ctx_(ctx), core_(std::move(core)), builder_(std::move(builder)), isCm_(isCm), isVoiceCall_(isVoiceCall) {
  setObjectName("audioInput");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Stays hidden until the builder has delivered a widget, so a view without devices takes no room
  // in its page.
  hide();
  // The task starts running inside this call, so it comes last, when the members and the layout it
  // uses exist.
  fill();
}

void AudioInput::fill() {
  // The lambda captures nothing and takes what it needs as parameters, because those are copied
  // into the coroutine's frame. Captures would die with the lambda object when fill returns, while
  // the coroutine may still be waiting.
  auto task = [](AudioInput* self, LifetimeToken alive, ShellContext& ctx, std::shared_ptr<AudioInputCore> core, bool isCm,
                 bool isVoiceCall) -> QCoro::Task<void> {
    // self is a bare pointer and is used right after this await, which is why the wait goes
    // through guarded with the view's token.
    AudioDevicesInfo info = co_await guarded(alive, getDevicesInfo(ctx, core, isCm, isVoiceCall));
    self->ready_ = true;
    if (info.devices.empty() || !self->builder_) co_return;
    auto select = [self, alive, &ctx, core, isCm, isVoiceCall](const std::string& name) {
      // The builder's widget may keep this action longer than the view lives, so the token is
      // checked before self is used.
      if (alive.expired()) return;
      auto store = [](AudioInput* view, LifetimeToken alive, ShellContext& ctx, std::shared_ptr<AudioInputCore> core,
                      std::string name, bool isCm, bool isVoiceCall) -> QCoro::Task<void> {
        (void)co_await guarded(alive, setDevice(ctx, core, std::move(name), isCm, isVoiceCall));
        if (!view->onStored_) co_return;
        // The callback is copied because it may destroy the view, and onStored_ with it, while it
        // runs. Nothing may touch view after the call.
        auto then = view->onStored_;  // may rebuild the page that holds the view
        then();
      };
      // The returned task is dropped on purpose: QCoro lets the coroutine run on to its end
      // without it. The one started at the end of fill works the same way.
      store(self, alive, ctx, core, name, isCm, isVoiceCall);
    };
    // A builder may return null, and the view then stays hidden. Otherwise the layout makes the
    // widget a child of this view, which deletes it in the end.
    if (QWidget* choice = self->builder_(info.devices, info.current, select)) {
      self->layout()->addWidget(choice);
      self->show();
    }
  };
  task(this, lifetime_.token(), ctx_, core_, isCm_, isVoiceCall_);
}

}  // namespace tarnwick::app
