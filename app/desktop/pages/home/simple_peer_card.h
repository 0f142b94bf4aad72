#pragma once
// The card the peer views show for a peer: its platform, online dot, alias or id and its user
// and host; a double click connects, a click in multi-selection mode selects.
#include "app/desktop/pages/home/peers_view.h"

namespace tarnwick::app {

PeerCardBuilder simplePeerCardBuilder(UiInstance& instance);

}  // namespace tarnwick::app
