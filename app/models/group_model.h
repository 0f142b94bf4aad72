#pragma once
// The device groups and users of the signed-in account.
namespace tarnwick::app::models {

class GroupModel {
 public:
  GroupModel() = default;
};

}  // namespace tarnwick::app::models
