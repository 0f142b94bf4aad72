#include "app/models/terminal_model.h"

#include <charconv>

namespace tarnwick::app::models {

int TerminalModel::getTerminalIdFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log) {
  const auto it = event.find("terminal_id");
  if (it != event.end()) {
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      int id = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (ec == std::errc() && end == text.data() + text.size()) return id;
    }
  }
  if (log) log("[TerminalModel] terminal_id is missing or not a number");
  return 0;
}

void TerminalModel::handleTerminalResponse(const base::Json& event) {
  if (getTerminalIdFromEvt(event) != terminalId_) return;
}

QCoro::Task<void> TerminalModel::openTerminal(bool) {
  opened_ = true;
  co_return;
}

void TerminalModel::dispose() { disposed_ = true; }

}  // namespace tarnwick::app::models
