/*
 * Creates, publishes and tears down the textures that a session's displays are drawn into.
 * TextureModel keeps controls, pixel-buffer records and GPU records by display index, and
 * updateCurrentDisplay adds and drops them. A record's create coroutine asks its plugin for a
 * texture, hands the id to the display's TextureControl and registers the texture with the
 * platform; destroy takes this back. The two ids arrive independently, and setTextureType decides
 * which one the control publishes. The session may close during a wait, so it is looked up again
 * afterwards.
 */
#include "app/models/texture_model.h"

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/native/gpu_texture_renderer.h"
#include "app/native/rgba_texture_renderer.h"

namespace tarnwick::app::models {

namespace {
// The plugin's answer, none when the call failed or answered nothing.
std::optional<int64_t> answerOf(const ChannelResult<int64_t>& result) {
  if (!result || !*result) return std::nullopt;
  return **result;
}
}  // namespace

// Each id setter stores its own id and republishes the one useGpu selects, so the ids may arrive
// in either order. With useGpu false, an RGBA id of 7 is published at once, while a GPU id of 9 is
// only stored until setTextureType(true) publishes it.
void TextureControl::setRgbaTextureId(int64_t id) {
  rgbaTextureId = id;
  textureId.set(useGpu ? gpuTextureId : id);
}

void TextureControl::setGpuTextureId(int64_t id) {
  gpuTextureId = id;
  textureId.set(useGpu ? id : rgbaTextureId);
}

void TextureControl::setTextureType(bool gpu) {
  useGpu = gpu;
  textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

QCoro::Task<void> PixelbufferTexture::create(int forDisplay, std::string forSession, std::shared_ptr<FFI> ffi) {
  display = forDisplay;
  auto* core = ffi->core();
  if (!core) co_return;
  auto key = core->getNextTextureKey();
  if (!key) co_return;
  textureKey = *key;
  sessionId = forSession;
  // The wait holds the session only weakly: a window that goes meanwhile takes it along.
  LifetimePtr<FFI> weak = ffi;
  auto creating = ffi->rgbaRenderer().createTexture(textureKey);
  ffi.reset();
  const auto id = answerOf(co_await std::move(creating));
  auto session = weak.get();
  if (!session || !id || *id == -1) co_return;
  textureId = *id;
  session->textureModel().setRgbaTextureId(display, *id);
  auto reading = session->rgbaRenderer().texturePointer(textureKey);
  // Cleared before the wait so that the old pointer cannot be used after it; weak is asked again
  // below.
  session = nullptr;
  const auto pointer = answerOf(co_await std::move(reading));
  session = weak.get();
  if (!session || !pointer || !session->core()) co_return;  // the window went meanwhile
  (void)session->platform().registerPixelbufferTexture(*sessionId, static_cast<uintptr_t>(display),
                                                       static_cast<uintptr_t>(*pointer));
  peer = session->loggedPeerId();
  session->log("create pixelbuffer texture: peerId: " + peer + " display:" + std::to_string(display) +
               ", textureId:" + std::to_string(*id) + ", texturePtr:" + std::to_string(*pointer));
}

QCoro::Task<void> PixelbufferTexture::destroy(bool closeSession, std::shared_ptr<FFI> ffi) {
  // destroying turns away a second call during the waits. textureKey is -1 before creation and
  // again after closing, so a repeated destroy does nothing.
  if (destroying || textureKey == -1 || !sessionId) co_return;
  destroying = true;
  LifetimePtr<FFI> weak = ffi;
  auto& renderer = ffi->rgbaRenderer();
  // The platform gets pointer 0 before the texture closes; the other order would leave it
  // registered with the pointer of a closed texture.
  if (closeSession) {
    (void)ffi->platform().registerPixelbufferTexture(*sessionId, static_cast<uintptr_t>(display), 0);
    // The window's end cancels the wait, and the texture goes with the window.
    auto delay = ffi->shell().timers().delay(std::chrono::milliseconds(100));
    co_await delay;
    if (delay.hasError()) co_return;
  }
  co_await renderer.closeTexture(textureKey);
  textureKey = -1;
  destroying = false;
  if (auto session = weak.get())
    session->log("destroy pixelbuffer texture: peerId: " + peer + " display:" + std::to_string(display) +
                 ", textureId:" + std::to_string(textureId.value_or(-1)));
}

QCoro::Task<void> GpuTexture::create(int forDisplay, std::string forSession, std::shared_ptr<FFI> ffi) {
  // An unsupported record stays empty, and destroy returns early for it.
  if (!supported) co_return;
  sessionId = forSession;
  display = forDisplay;
  LifetimePtr<FFI> weak = ffi;
  const auto answer = co_await ffi->gpuRenderer().registerTexture();
  auto session = weak.get();
  if (!session) co_return;
  const auto id = answerOf(answer);
  if (!id) {
    session->log("Failed to register gpu texture:" + (answer ? std::string("no texture") : answer.error().message));
    co_return;
  }
  registeredId = *id;
  // The id is kept twice: destroy sets textureId back to -1 for its guard, while registeredId
  // keeps the number for the closing log line.
  textureId = *id;
  session->textureModel().setGpuTextureId(display, *id);
  const auto out = answerOf(co_await session->gpuRenderer().output(*id));
  if (weak.expired() || !session->core()) co_return;  // the window went meanwhile
  if (out && *out != 0) {
    output = *out;
    (void)session->platform().registerGpuTexture(*sessionId, static_cast<uintptr_t>(display), static_cast<uintptr_t>(*out));
  }
  peer = session->loggedPeerId();
  session->log("create gpu texture: peerId: " + peer + " display:" + std::to_string(display) +
               ", textureId:" + std::to_string(*id) + ", output:" + std::to_string(output.value_or(0)));
}

QCoro::Task<void> GpuTexture::destroy(bool closeSession, std::shared_ptr<FFI> ffi) {
  if (destroying || !supported || !sessionId || textureId == -1) co_return;
  destroying = true;
  LifetimePtr<FFI> weak = ffi;
  auto& renderer = ffi->gpuRenderer();
  if (closeSession) {
    (void)ffi->platform().registerGpuTexture(*sessionId, static_cast<uintptr_t>(display), 0);
    auto delay = ffi->shell().timers().delay(std::chrono::milliseconds(100));
    co_await delay;
    if (delay.hasError()) co_return;
  }
  co_await renderer.unregisterTexture(textureId);
  textureId = -1;
  destroying = false;
  if (auto session = weak.get())
    session->log("destroy gpu texture: peerId: " + peer + " display:" + std::to_string(display) +
                 ", textureId:" + std::to_string(registeredId.value_or(-1)) + ", output:" + std::to_string(output.value_or(0)));
}

TextureControl& TextureModel::ensureControl(int display) {
  auto& slot = controls_[display];
  if (!slot) slot = std::make_shared<TextureControl>();
  return *slot;
}

void TextureModel::updateCurrentDisplay(int display) {
  auto ffi = parent_.get();
  if (!ffi) return;
  // -1 adds textures for the indices 0 to n-1 and removes none: three current displays give 0, 1
  // and 2. With a single display, every other index of the peer's full list is dropped.
  if (display == -1) {
    const int n = static_cast<int>(ffi->ffiModel().peerInfo->getCurDisplays().size());
    for (int i = 0; i < n; ++i) ensureTextures(i, *ffi);
    return;
  }
  ensureTextures(display, *ffi);
  const int n = static_cast<int>(ffi->ffiModel().peerInfo->displays.get().size());
  for (int i = 0; i < n; ++i)
    if (i != display) removeTextures(i, *ffi);
}

void TextureModel::ensureTextures(int display, FFI& ffi) {
  // The record enters the map before create starts, so a further call for the same display starts
  // no second creation. The task is not awaited: a QCoro task begins at the call and runs on when
  // its handle is dropped.
  if (!pixelbuffer_.count(display)) {
    auto texture = std::make_shared<PixelbufferTexture>();
    pixelbuffer_[display] = texture;
    texture->create(display, ffi.sessionId(), ffi.shared_from_this());
  }
  if (!gpu_.count(display)) {
    // Without a core, or when the question fails, the record is unsupported but still stored, so
    // the core is not asked again while it stays.
    const auto supported = ffi.core() ? ffi.core()->mainHasGpuTextureRender() : BridgeResult<bool>(false);
    auto texture = std::make_shared<GpuTexture>(supported && *supported);
    gpu_[display] = texture;
    texture->create(display, ffi.sessionId(), ffi.shared_from_this());
  }
}

void TextureModel::removeTextures(int display, FFI& ffi) {
  controls_.erase(display);
  if (auto it = pixelbuffer_.find(display); it != pixelbuffer_.end()) {
    auto texture = it->second;
    pixelbuffer_.erase(it);
    // The task keeps the texture record and the aggregate alive until the texture is destroyed.
    [](std::shared_ptr<PixelbufferTexture> t, std::shared_ptr<FFI> f) -> QCoro::Task<void> { co_await t->destroy(true, f); }(
        texture, ffi.shared_from_this());
  }
  if (auto it = gpu_.find(display); it != gpu_.end()) {
    auto texture = it->second;
    gpu_.erase(it);
    // Texture and session are passed as parameters, which live in the coroutine's frame. Captures
    // would belong to the lambda object, which is gone at the end of this statement, before
    // destroy has finished.
    [](std::shared_ptr<GpuTexture> t, std::shared_ptr<FFI> f) -> QCoro::Task<void> { co_await t->destroy(true, f); }(
        texture, ffi.shared_from_this());
  }
}

void TextureModel::setTextureType(int display, bool gpu) {
  // Runs for every frame the core draws: it writes nothing to the debug log.
  auto ffi = parent_.get();
  ensureControl(display).setTextureType(gpu);
  // Without support for several UI sessions the notice also applies to the current display: a
  // notice for display 0 while 2 is current switches both controls.
  if (!ffi || ffi->ffiModel().peerInfo->isSupportMultiUiSession) return;
  auto current = CurrentDisplayState::find(ffi->shell(), ffi->id);
  if (!current) return;
  const int cur = current->get();
  if (cur == display) return;
  ensureControl(cur).setTextureType(gpu);
}

QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession) {
  auto* session = parent_.get();
  if (!session) co_return;
  // The aggregate stays until its textures are destroyed.
  auto ffi = session->shared_from_this();
  // Copies, because a change to the maps during the waits could invalidate the iteration; their
  // shared pointers also keep each record alive until its destroy returns.
  auto pixelbuffers = pixelbuffer_;
  auto gpus = gpu_;
  for (auto& [display, texture] : pixelbuffers) co_await texture->destroy(closeSession, ffi);
  for (auto& [display, texture] : gpus) co_await texture->destroy(closeSession, ffi);
}

}  // namespace tarnwick::app::models
