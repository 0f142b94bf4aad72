/*
 * Turns a session's stored scale text into a percent or a factor, clamping at every conversion so
 * that callers receive a value in range or the core's error.
 */
#include "app/models/custom_scale_base.h"

#include <algorithm>
#include <charconv>

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

int clampCustomScalePercent(int percent) { return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent); }

int parseCustomScalePercent(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "150%" stops at the percent sign and gives 100. A value too
  // large for int also gives 100, while "5000" parses and is clamped to 1000.
  if (text.empty() || ec != std::errc() || ptr != end) value = 100;
  return clampCustomScalePercent(value);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

QCoro::Task<BridgeResult<int>> getSessionCustomScalePercent(CorvexaImpl& core, std::string sessionId) {
  auto stored = co_await core.sessionGetUiOption(sessionId);
  if (!stored) co_return std::unexpected(stored.error());
  co_return parseCustomScalePercent(*stored ? std::string_view(**stored) : std::string_view());
}

QCoro::Task<BridgeResult<double>> getSessionCustomScale(CorvexaImpl& core, std::string sessionId) {
  auto percent = co_await getSessionCustomScalePercent(core, std::move(sessionId));
  if (!percent) co_return std::unexpected(percent.error());
  co_return percentToScale(*percent);
}

}  // namespace tarnwick::app
