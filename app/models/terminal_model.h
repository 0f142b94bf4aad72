#pragma once
// One terminal of a terminal session: its emulator's data from and to the peer.
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

class TerminalModel {
 public:
  TerminalModel(std::weak_ptr<FFI> parent, int terminalId) : parent_(std::move(parent)), terminalId_(terminalId) {}
  virtual ~TerminalModel() = default;

  int terminalId() const { return terminalId_; }
  // Whether the terminal was opened on the peer (it is opened again, forced, after a reconnect).
  bool isOpened() const { return opened_; }

  // The event's "terminal_id" as an integer (a numeric text is read too); 0 with a debug line
  // when it is missing or not a number.
  static int getTerminalIdFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log = {});
  // One "terminal_response" event; events of other terminals are ignored.
  virtual void handleTerminalResponse(const base::Json& event);
  // Opens the terminal on the peer, again when `force`.
  virtual QCoro::Task<void> openTerminal(bool force = false);
  // Once: detaches the terminal's callbacks and empties its buffers.
  virtual void dispose();

 protected:
  std::weak_ptr<FFI> parent_;
  int terminalId_;
  bool opened_ = false;
  bool disposed_ = false;
};

}  // namespace tarnwick::app::models
