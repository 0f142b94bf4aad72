/*
 * Turns monitor data into values for the UI and sends the whole list again on a change.
 */
#include "engine/plugins/screens.h"

#include <QRect>

#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/qt_rect.h"

namespace tarnwick::engine::plugins {

EncodableValue screenValue(const platform::gui::MonitorInfo& monitor) {
  // The scale is relative to 96 dpi: 144 gives 1.5, and a dpi of 0 falls back to 1.0.
  return EncodableValue(EncodableMap{
      {EncodableValue("frame"), rectValue(toQRect(monitor.bounds))},
      {EncodableValue("visibleFrame"), rectValue(toQRect(monitor.workArea))},
      {EncodableValue("scaleFactor"), EncodableValue(monitor.dpi ? monitor.dpi / 96.0 : 1.0)},
      {EncodableValue("primary"), EncodableValue(monitor.primary)},
  });
}

EncodableValue screenListValue() {
  EncodableList list;
  for (const auto& monitor : platform::gui::monitors()) list.push_back(screenValue(monitor));
  return EncodableValue(std::move(list));
}

// The base is built before watch_, so the channel exists by the time the callback can run.
ScreenWatchingPlugin::ScreenWatchingPlugin(PluginRegistrar& registrar, const std::string& channel)
    : ChannelPlugin(registrar, channel),
      watch_([this] { this->channel().invokeMethod(kScreensChangedMethod, screenListValue()); }) {}

}  // namespace tarnwick::engine::plugins
