#pragma once
// The UI module's entry: one call per window, on that window's engine.
#include <string>
#include <vector>

#include "engine/ui_host.h"

namespace tarnwick::app {

// Starts the UI of one window with its entry arguments (the process arguments and
// the core's strings, or "multi_window", an id and a start text for a sub-window).
// Returns 0 when the UI started.
int uiMain(engine::UiHost& host, const std::vector<std::string>& arguments);

// The locales the windows are offered in, in the order of preference of their matching:
// four by language and country, then the rest by language ("kz" and "vn" as written).
const std::vector<std::string>& supportedLocales();
// The supported locale for a system locale name such as "de_AT" or "zh-TW": the same
// language and country, else the same language, else the first one.
std::string resolveSupportedLocale(const std::string& systemLocale);

}  // namespace tarnwick::app

extern "C" __attribute__((visibility("default"))) int TarnwickUiMain(tarnwick::engine::UiHost* host, int argc,
                                                                     const char* const* argv);
