#pragma once
// Links handed to the viewer: the link the program was started with, every command
// line that a second instance forwards, and that forwarding for the program.
//
// Channel "tarnwick/link":
//   "getInitialLink" -> the link the program was started with (its first argument when
//                       that is an absolute URI), or null
// To the UI, for each forwarded command line:
//   "onLinkReceived" [argument texts]: the whole command line
//   "onLink" text: the link it carries (its first argument when that is an absolute
//            URI); not sent when it carries none
#include <optional>
#include <string>
#include <vector>

#include "engine/ui_engine.h"
#include "platform/gui/instance_search.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kLinkPluginName = "LinkPlugin";
inline constexpr const char* kLinkPluginChannel = "tarnwick/link";
// The UI gets the forwarded arguments (a list of texts) with this method.
inline constexpr const char* kLinkReceivedMethod = "onLinkReceived";
inline constexpr const char* kLinkMethod = "onLink";
// Tells a forwarded command line from other data handed to the window.
inline constexpr uint64_t kLinkForwardTag = 0x6c696e6b66776431ull;
inline constexpr size_t kMaxForwardedArguments = 4096;

// Arguments as NUL-terminated texts, one after another.
std::string encodeForwardedArguments(const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeForwardedArguments(const std::string& data);
// The link among command-line arguments: the first one, when it is an absolute URI
// with a scheme of two or more letters (a drive path is no link).
std::optional<std::string> linkOfArguments(const std::vector<std::string>& arguments);
// This process's arguments after the program name.
std::vector<std::string> currentProcessArguments();

// Hands this process's command line to the running instance that owns `window`;
// true once that instance has taken it.
bool LinkPluginForwardCommandLine(const platform::gui::FoundWindow& window);
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterLinkPlugin(UiEnginePluginRegistrarRef registrar);
