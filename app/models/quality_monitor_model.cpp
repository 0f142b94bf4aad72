/*
 * Merges the quality figures carried by core events into one record and tracks whether the session
 * shows them. The two methods work independently: one asks the core for the toggle and notifies
 * only on a change, the other updates the record and notifies each time, even after a parse error.
 * The frame rate alone needs the parent, because it depends on which display the peer info has as
 * current.
 */
#include "app/models/quality_monitor_model.h"

#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/native/corvexa_impl.h"
#include "base/json/json_numbers.h"

namespace tarnwick::app::models {

namespace {

// A present, non-empty text member.
std::optional<std::string> figure(const base::Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string fpsText(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A float figure shows its whole part; one beyond the integers (1e300) shows as written.
  if (v.is_number_float())
    if (const auto whole = base::truncatedInteger(v)) return std::to_string(*whole);
  return v.dump();
}

}  // namespace

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(std::string sessionId) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  // The raw pointer is dropped before the suspension; afterwards only weak can tell whether the
  // parent still exists.
  ffi = nullptr;
  const auto answer = co_await core->sessionGetToggleOption(sessionId, "show-quality-monitor");
  if (weak.expired()) co_return;
  // A failed call and an answer without a value both count as off.
  const bool show = answer && *answer && **answer;
  if (show == show_) co_return;
  show_ = show;
  notifyListeners();
}

void QualityMonitorModel::updateQualityStatus(const base::Json& event) {
  try {
    if (auto v = figure(event, "speed")) data_.speed = v;
    if (auto v = figure(event, "delay")) data_.delay = v;
    if (auto v = figure(event, "target_bitrate")) data_.targetBitrate = v;
    if (auto v = figure(event, "codec_format")) data_.codecFormat = v;
    if (auto v = figure(event, "chroma")) data_.chroma = v;
    if (auto text = figure(event, "fps")) {
      // The text is itself JSON, keyed by display index. With {"0":30,"1":60} and three displays,
      // currentDisplay -1 gives "30 60 0", while currentDisplay 1 gives "60". An empty object or a
      // missing current display keeps the earlier figure.
      const auto fps = base::Json::parse(*text);
      if (!fps.is_object()) throw std::runtime_error("fps is not an object");
      auto ffi = parent_.get();
      if (!ffi) {
        data_.fps.reset();
      } else {
        const auto& peer = *ffi->ffiModel().peerInfo;
        if (peer.currentDisplay == -1) {
          if (!fps.empty()) {
            std::string joined;
            const auto count = static_cast<int>(peer.displays.get().size());
            for (int i = 0; i < count; ++i) {
              const auto it = fps.find(std::to_string(i));
              if (i) joined += " ";
              joined += it == fps.end() ? "0" : fpsText(*it);
            }
            data_.fps = joined;
          }
        } else if (const auto it = fps.find(std::to_string(peer.currentDisplay)); it != fps.end()) {
          data_.fps = fpsText(*it);
        }
      }
    }
  } catch (const std::exception&) {
    // A figure that cannot be read leaves the figures as far as they were updated.
  }
  notifyListeners();
}

}  // namespace tarnwick::app::models
