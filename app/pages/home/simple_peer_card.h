#pragma once
// The card the peer views show for a peer: its platform, online dot, alias or id and its user
// and host; a double click connects, a click in multi-selection mode selects.
#include "app/pages/home/peers_view.h"

namespace tarnwick::app {

PeerCardBuilder simplePeerCardBuilder(WindowContext& instance);

}  // namespace tarnwick::app
