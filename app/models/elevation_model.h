#pragma once
// Whether the session can ask the peer for elevation.
namespace tarnwick::app::models {

class PeerInfo;

class ElevationModel {
 public:
  ElevationModel() = default;
  void onPeerInfo(const PeerInfo&) {}
};

}  // namespace tarnwick::app::models
