#pragma once
// One remote shell of a terminal session: the emulator and its selection, the core's
// terminal calls, the "terminal_response" events, input held until the terminal is open and
// output held until the view has a size.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/native/lifetime.h"
#include "app/models/terminal/corvexa_terminal.h"
#include "app/models/terminal/terminal_mouse.h"
#include "app/models/terminal/terminal_controller.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {
class UiTimer;
}

namespace tarnwick::app::models {

class FFI;

// The permission an OSC 52 write gets: denied without the peer's clipboard permission, allowed
// with the option "Y", unconfigured while the option is empty and the user can be asked.
TerminalClipboardWritePermission terminalClipboardWritePermission(const std::string& optionValue, bool canAsk,
                                                                  bool clipboardAllowed);
// Whether the terminal window can take a blocked write: the user may change the option, or it is "Y".
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const std::string& optionValue);

class TerminalModel : public ChangeNotifier {
 public:
  // Output held while the view has no size, in characters.
  static constexpr size_t kMaxBufferedOutput = 8192;
  // Input held until the terminal is open, in bytes; past it input is dropped with a notice.
  static constexpr size_t kMaxBufferedInput = 64 * 1024;

  TerminalModel(LifetimePtr<FFI> parent, int terminalId);
  ~TerminalModel() override;

  int terminalId() const { return terminalId_; }
  const std::string& peerId() const { return peerId_; }
  bool isOpened() const { return opened_; }
  bool isViewReady() const { return viewReady_; }
  CorvexaTerminal& terminal() { return *terminal_; }
  TerminalController& terminalController() { return terminalController_; }

  std::function<void(int columns, int rows, int cellWidth, int cellHeight)> onViewResized;
  std::function<void()> onTerminalClosed;
  std::function<void(const std::string&)> onClipboardWriteBlocked;
  std::function<void(const std::string&)> onClipboardWriteSucceeded;

  QCoro::Task<void> openTerminal(bool force = false);
  QCoro::Task<void> closeTerminal();
  QCoro::Task<void> onReady();
  void handleTerminalResponse(const base::Json& event);
  void dispose();

  static int getTerminalIdFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log = {});
  static int getExitCodeFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log = {});
  static bool getSuccessFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log = {});

  // What the tests see of the two buffers.
  size_t bufferedCharactersForTesting() const { return bufferedChars_; }
  size_t bufferedInputItemsForTesting() const { return inputBuffer_.size(); }

 private:
  void log(const std::string& line) const;
  FFI* session() const { return parent_.get(); }
  void _handleTerminalOpened(const base::Json& event);
  void _handleTerminalData(const base::Json& event);
  void _handleTerminalClosed(const base::Json& event);
  void _handleTerminalError(const base::Json& event);
  void _writeToTerminal(const std::string& text, bool suppressTerminalOutput = false);
  void _writeTerminalChunk(const std::string& text, bool suppress);
  void _scheduleMarkViewReady();
  void _markViewReady();
  void _flushOutputBuffer();
  void _handleInput(const std::string& text);
  void _sendInputPayload(const std::string& data);
  QCoro::Task<void> _processBufferedInputAsync();
  void onResize(int columns, int rows, int cellWidth, int cellHeight);
  TerminalClipboardWritePermission clipboardPermission() const;

  std::string peerId_;
  LifetimePtr<FFI> parent_;
  int terminalId_;
  std::unique_ptr<CorvexaTerminal> terminal_;
  TerminalController terminalController_;
  bool opened_ = false;
  bool disposed_ = false;
  std::deque<std::string> inputBuffer_;
  size_t bufferedInputBytes_ = 0;
  bool inputDropNoticed_ = false;
  std::vector<std::string> outputChunks_;
  std::vector<bool> chunkSuppressFlags_;
  size_t bufferedChars_ = 0;
  bool viewReady_ = false;
  bool readyCheckScheduled_ = false;
  bool suppressing_ = false;
  bool suppressNextData_ = false;
  std::string pendingUtf8_;  // the start of a character the last output event broke off
  std::unique_ptr<UiTimer> readyCheck_;
  Lifetime lifetime_;  // expires on dispose(), before the members go
};

}  // namespace tarnwick::app::models
