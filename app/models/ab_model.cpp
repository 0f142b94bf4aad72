#include "app/models/ab_model.h"

namespace tarnwick::app::models {

QCoro::Task<std::optional<std::string>> AbModel::addPeersTo(std::vector<nlohmann::ordered_json>, std::string) {
  co_return std::optional<std::string>("No address book");
}

void AbModel::changePersonalHashPassword(const std::string&, const std::string&) {}

}  // namespace tarnwick::app::models
