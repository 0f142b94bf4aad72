#pragma once
// The signed-in account of the account server.
#include <string>

#include "app/common/ffi.h"

namespace tarnwick::app::models {

class UserModel : public app::UserModel {
 public:
  UserModel() = default;
  std::string userName() const override;
  void logOut(const std::string& apiServer) override;
};

}  // namespace tarnwick::app::models
