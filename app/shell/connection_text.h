#pragma once
// What the remote-session views say of a connection and its input.
#include <string>

namespace tarnwick::app {

class ShellContext;

// The translated kind of a connection, with the stream type ("Relay" shown as TCP).
std::string getConnectionText(ShellContext& ctx, bool secure, bool direct, const std::string& streamType);

// Whether the window's input source is the UI's own keyboard handling ("Input source 2").
inline bool isInputSourceUi(const std::string& inputSource) { return inputSource == "Input source 2"; }

}  // namespace tarnwick::app
