#pragma once
// The screens as the window-size and screen-list plugins describe them. A screen is
// {"frame": rectangle, "visibleFrame": rectangle (without taskbars), "scaleFactor":
// double, "primary": bool}, rectangles as {"left", "top", "width", "height"} in device
// pixels, the unit of window frames.
#include <memory>
#include <string>

#include "engine/encodable_value.h"
#include "engine/plugins/channel_plugin.h"
#include "platform/gui/monitors.h"

namespace tarnwick::engine::plugins {

// Sent to the UI with the new screen list whenever a screen comes, goes or changes.
inline constexpr const char* kScreensChangedMethod = "onScreensChanged";

EncodableValue screenValue(const platform::gui::MonitorInfo& monitor);
EncodableValue screenListValue();

// A channel plugin that tells its UI about screen changes for as long as it lives.
class ScreenWatchingPlugin : public ChannelPlugin {
 public:
  ScreenWatchingPlugin(PluginRegistrar& registrar, const std::string& channel);

 private:
  platform::gui::MonitorWatch watch_;
};

}  // namespace tarnwick::engine::plugins
