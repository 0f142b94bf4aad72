#pragma once
// The rules of a session's stored custom scale (the session UI option "custom_scale_percent",
// a whole percent from 5 to 1000), shared by the scale editor and the canvas.
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>

#include "app/native/bridge_error.h"

namespace tarnwick::app {

class CorvexaImpl;

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;

int clampCustomScalePercent(int percent);
// A decimal integer, else 100; clamped.
int parseCustomScalePercent(std::string_view text);
double percentToScale(int percent);
// The stored percent of the session (100 when missing or not an integer); fails when the
// core call fails.
QCoro::Task<BridgeResult<int>> getSessionCustomScalePercent(CorvexaImpl& core, std::string sessionId);
QCoro::Task<BridgeResult<double>> getSessionCustomScale(CorvexaImpl& core, std::string sessionId);

}  // namespace tarnwick::app
