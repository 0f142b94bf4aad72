#include "app/models/server_model.h"

namespace tarnwick::app::models {

void ServerModel::addConnection(const base::Json&) {}
void ServerModel::onClientRemove(const base::Json&) {}
void ServerModel::updateVoiceCallState(const base::Json&) {}

}  // namespace tarnwick::app::models
