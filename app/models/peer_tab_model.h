#pragma once
// Which peer list the home page shows.
namespace tarnwick::app::models {

class PeerTabModel {
 public:
  PeerTabModel() = default;
};

}  // namespace tarnwick::app::models
