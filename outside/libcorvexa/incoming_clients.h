#pragma once
// The stand-in core's incoming connections: the client list and the calls of the connection manager.
#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

void addIncomingClientCalls(Handlers& handlers);
// The connected, accepted incoming sessions that see this computer's screen (not file
// transfers, terminals or port forwards).
int incomingVideoConnections(Core& core);

}  // namespace tarnwick::standin
