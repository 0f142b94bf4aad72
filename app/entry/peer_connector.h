#pragma once
// The window's side of `connect`: in the main window the connect box shows the id, the id
// loses its blanks and its relay marker, and the session's window opens; any other window
// hands the request to the main window.
#include <memory>

#include "app/shell/peer_connect.h"

namespace tarnwick::app {

class WindowContext;

std::shared_ptr<PeerConnector> makeWindowPeerConnector(WindowContext& instance);

}  // namespace tarnwick::app
