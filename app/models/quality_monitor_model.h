#pragma once
// The connection's quality figures (speed, frames per second, delay, bitrate, codec, chroma)
// as the core reports them, and whether the session shows them over its picture.
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

struct QualityMonitorData {
  std::optional<std::string> speed;
  std::optional<std::string> fps;
  std::optional<std::string> delay;
  std::optional<std::string> targetBitrate;
  std::optional<std::string> codecFormat;
  std::optional<std::string> chroma;
};

class QualityMonitorModel : public ChangeNotifier {
 public:
  explicit QualityMonitorModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {}

  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  // Reads the session toggle "show-quality-monitor"; only a true answer shows the figures.
  QCoro::Task<void> checkShowQualityMonitor(std::string sessionId);
  // An "update_quality_status" event: each non-empty figure replaces the one before.
  void updateQualityStatus(const base::Json& event);

 private:
  LifetimePtr<FFI> parent_;
  bool show_ = false;
  QualityMonitorData data_;
};

}  // namespace tarnwick::app::models
