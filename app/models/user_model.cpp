#include "app/models/user_model.h"

namespace tarnwick::app::models {

std::string UserModel::userName() const { return {}; }
void UserModel::logOut(const std::string&) {}

}  // namespace tarnwick::app::models
