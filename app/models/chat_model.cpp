#include "app/models/chat_model.h"

namespace tarnwick::app::models {

void ChatModel::receive(int, const std::string&) {}
void ChatModel::resetClientMode() {}
void ChatModel::close() {}

}  // namespace tarnwick::app::models
