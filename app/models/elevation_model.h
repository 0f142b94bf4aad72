#pragma once
// Whether the toolbar may offer to ask the peer for elevation: a Windows peer without the
// secure-attention sequence can elevate, unless its portable service already runs.
#include "app/shell/change_notifier.h"
#include "app/models/peer_info.h"

namespace tarnwick::app::models {

class ElevationModel : public ChangeNotifier {
 public:
  ElevationModel() = default;
  bool running() const { return running_; }
  bool canElevate() const { return canElevate_; }
  // The peer described itself: only a Windows peer without the secure-attention sequence can
  // elevate, and its portable service is not running yet.
  void onPeerInfo(const PeerInfo& peer) {
    canElevate_ = peer.platform == "Windows" && !peer.sasEnabled;
    running_ = false;
    notifyListeners();
  }
  void setRunning(bool running) {
    running_ = running;
    notifyListeners();
  }
  // The toolbar's "Request Elevation" in a remote-desktop session.
  bool showRequestMenu(bool keyboardAllowed) const { return keyboardAllowed && canElevate_ && !running_; }

 private:
  bool running_ = false;
  bool canElevate_ = false;
};

}  // namespace tarnwick::app::models
