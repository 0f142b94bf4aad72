#pragma once
// The General tab: the local service, theme and language, the hardware codec, the audio input,
// recording, the Wayland screen selection, further switches for connections and windows, and
// the keyboard shortcuts.
#include <QWidget>

namespace tarnwick::app {

class ShellContext;
struct SettingsEnv;

// The pattern the relay fallback delay's field admits: 0 to 99 without a leading zero and at
// most one decimal digit, a trailing point allowed while typing.
inline constexpr const char* kRelayFallbackDelayPattern = R"(^([0-9]|[1-9][0-9])(\.[0-9]?)?$)";
// Whether "Apply" may store the delay's trimmed text.
bool relayDelayApplicable(const QString& trimmed);

QWidget* buildGeneralTab(ShellContext& ctx, SettingsEnv& env);

}  // namespace tarnwick::app
