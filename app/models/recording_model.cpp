#include "app/models/recording_model.h"

#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/session_display.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

QCoro::Task<void> RecordingModel::toggle() {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core() || ffi->sessionId().empty() || !ffi->ffiModel().peerInfo) co_return;
  auto* core = ffi->core();
  const std::string sid = ffi->sessionId();
  const bool next = !start;
  if (next) {
    // The recording starts on a whole picture: the shown displays send a fresh one first.
    auto* raw = ffi;
    ffi = nullptr;
    co_await sessionRefreshVideo(*raw);
    // The window (and its core) may have gone meanwhile while the aggregate lives on.
    ffi = weak.get();
    if (!ffi || !(core = ffi->core())) co_return;
  }
  ffi = nullptr;
  co_await core->sessionRecordScreen(sid, next);
}

}  // namespace tarnwick::app::models
