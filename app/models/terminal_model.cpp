/*
 * Keeps a terminal emulator and a remote shell in step, in both directions. What the emulator
 * emits goes to the core once the shell is open and is queued before that; what the shell sends
 * arrives as JSON events, is decoded from bytes to UTF-8 and is written to the emulator, or queued
 * until the view has a size. Opening takes two steps: openTerminal only makes the request, and the
 * later "opened" event sets opened_ and releases the queued input. Core calls outlive the function
 * that starts them, so each is tied to a lifetime token that dispose() expires.
 */
#include "app/models/terminal_model.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/encoding/base64.h"
#include "base/encoding/utf8.h"
#include "app/window/multi_window_manager.h"

namespace tarnwick::app::models {

namespace {

// Compared character for character with the message of an "opened" event. If the two texts differ,
// replayed output is recognised only by the replay_terminal_output flag.
constexpr const char* kReconnectedWithOutput = "Reconnected to existing terminal with pending output";

// These names go only into log lines; no decision rests on them.
std::string terminalKindOf(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::null: return "Null";
    case base::Json::value_t::boolean: return "bool";
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned: return "int";
    case base::Json::value_t::number_float: return "double";
    case base::Json::value_t::string: return "String";
    case base::Json::value_t::array: return "List";
    case base::Json::value_t::object: return "Map";
    default: return "unknown";
  }
}

// A string is taken as it is because dump() would add quotes and escapes; any other value becomes
// its JSON text, so null reads "null".
std::string terminalTextOf(const base::Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Reads an integer that may arrive as a number or as a decimal string. A missing field, a wrong
// type or bad text all give 0 with a log line, so callers cannot tell a failure from a real 0.
int intField(const base::Json& event, const char* field, const std::function<void(const std::string&)>& log) {
  const std::string name = field;
  const auto it = event.find(field);
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (it == event.end()) {
    say("[TerminalModel] Event does not contain " + name);
    return 0;
  }
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole string has to be consumed: "12" gives 12, while "12a", " 12" and a number too
    // large for int fall through to the log line and 0.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    say("[TerminalModel] Failed to parse " + name + " as integer: " + text + ". Expected a numeric string.");
    return 0;
  }
  say("[TerminalModel] Unexpected " + name + " type: " + terminalKindOf(*it) + ", value: " + it->dump() + ". Expected int or String.");
  return 0;
}

// The length of the character a UTF-8 lead byte starts (0: no lead byte).
size_t utf8Length(unsigned char lead) {
  // C0 and C1 could start only overlong forms and F5 upwards would pass U+10FFFF, so they yield 0,
  // as do the continuation bytes 80 to BF.
  return lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
}

// Whether `c` may stand at position `k` (1 to 3) of a character that `lead` starts: the second
// byte of a few leads is narrower (no overlong forms, surrogates or code points past U+10FFFF).
bool utf8Follows(unsigned char lead, size_t k, unsigned char c) {
  // After E0 the second byte starts at A0, because E0 9F BF would spell U+07FF, which fits in two
  // bytes. After ED it stops at 9F, because ED A0 80 would be the surrogate U+D800.
  const unsigned char low = k == 1 && lead == 0xe0 ? 0xa0 : k == 1 && lead == 0xf0 ? 0x90 : 0x80;
  const unsigned char high = k == 1 && lead == 0xed ? 0x9f : k == 1 && lead == 0xf4 ? 0x8f : 0xbf;
  return c >= low && c <= high;
}

// How many bytes from `at` belong to the character there as far as they are well formed (the
// whole character, or the part before it breaks off or the bytes end); `length` is the
// character's full length, 0 for a byte that starts none.
size_t utf8Prefix(std::string_view bytes, size_t at, size_t& length) {
  // The caller must pass an index inside the text. For E2 82 41 the length is 3 and the result 2,
  // since 41 cannot continue the character; equal values mean a complete character.
  const auto lead = static_cast<unsigned char>(bytes[at]);
  length = utf8Length(lead);
  if (length == 0) return 0;
  size_t k = 1;
  while (k < length && at + k < bytes.size() && utf8Follows(lead, k, static_cast<unsigned char>(bytes[at + k]))) ++k;
  return k;
}

// UTF-8 with every malformed sequence (a stray byte, or the well-formed start of a character
// that breaks off) replaced by one U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = 0;
    const size_t valid = utf8Prefix(bytes, i, length);
    if (length > 0 && valid == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      base::appendUtf8(out, U'\uFFFD');
      // A broken start is skipped as a whole, so E2 82 41 becomes one U+FFFD and "A". A stray byte
      // has a prefix of 0, and the minimum of 1 keeps the loop moving.
      i += std::max<size_t>(valid, 1);
    }
  }
  return out;
}

// The length of the start of a UTF-8 character that `bytes` ends in, when the bytes so far
// can still complete it (0 otherwise): output events may cut a character anywhere.
size_t incompleteUtf8Tail(std::string_view bytes) {
  const size_t n = bytes.size();
  // Three bytes back are enough, since a four-byte character that is still incomplete has at most
  // three. The search passes over continuation bytes and decides at the first other byte.
  for (size_t k = 1; k <= std::min<size_t>(3, n); ++k) {
    if ((static_cast<unsigned char>(bytes[n - k]) & 0xc0) == 0x80) continue;
    size_t length = 0;
    const size_t valid = utf8Prefix(bytes, n - k, length);
    // For text ending in E2 82 this is reached with k = 2: both bytes are well formed and the
    // length is 3, so 2 is returned. A finished E2 82 AC gives 0, and so does a start that a wrong
    // byte has already broken.
    return valid == k && length > k ? k : 0;
  }
  return 0;
}

// Characters of UTF-8 text (code points).
size_t charCount(std::string_view text) {
  size_t n = 0;
  // Every byte except a continuation byte (10xxxxxx) begins a character, so counting those counts
  // code points.
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

// The last `count` characters of UTF-8 text.
std::string lastChars(const std::string& text, size_t count) {
  size_t seen = 0;
  size_t i = text.size();
  // Walks back from the end and stops on the byte that begins a character, so the cut never splits
  // one. With fewer characters than asked for, the whole text is returned.
  while (i > 0 && seen < count) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++seen;
  }
  return text.substr(i);
}

// Runs a core call with a time limit on the window's timers; the error text or none. When the
// window is gone by the time the core answers, the waiter is never resumed: everything it
// would go back to belonged to that window.
QCoro::Task<std::optional<std::string>> withTimeLimit(WindowContext& window, QCoro::Task<BridgeResult<void>> call,
                                                      std::chrono::milliseconds limit, std::string timeoutText) {
  // The call and the timer race to complete one shared state: an empty text means success, any
  // other text is the error. Running out of time ends only the wait; the core call itself is not
  // cancelled.
  UiTimers& timers = window.timers();
  auto state = std::make_shared<Completer<std::string>>();
  // The lambda captures nothing and takes what it needs as parameters, because those live in the
  // coroutine's frame while captures would vanish with the lambda object.
  auto finish = [](std::shared_ptr<Completer<std::string>> s, LifetimeToken alive,
                   QCoro::Task<BridgeResult<void>> c) -> QCoro::Task<void> {
    auto result = co_await guarded(alive, std::move(c));
    s->complete(result ? std::string() : result.error().toString());
  };
  finish(state, window.aliveToken(), std::move(call));
  auto timer = timers.singleShot(limit, [state, timeoutText] { state->complete(timeoutText); });
  auto future = state->future();
  auto outcome = co_await future;
  timer.reset();
  if (!outcome || outcome->empty()) co_return std::nullopt;
  co_return outcome;
}

}  // namespace

TerminalClipboardWritePermission terminalClipboardWritePermission(const std::string& optionValue, bool canAsk,
                                                                  bool clipboardAllowed) {
  // The peer's refusal is checked first, so not even "Y" overrides it. An option such as "N" ends
  // in denied, and so does an empty one when nobody can be asked.
  if (!clipboardAllowed) return TerminalClipboardWritePermission::denied;
  if (optionValue == "Y") return TerminalClipboardWritePermission::allowed;
  if (optionValue.empty() && canAsk) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const std::string& optionValue) {
  return canConfigure || optionValue == "Y";
}

TerminalModel::TerminalModel(LifetimePtr<FFI> parent, int terminalId) : parent_(std::move(parent)), terminalId_(terminalId) {
  // Copied once, so the peer id stays available after the session is gone.
  if (auto s = session()) peerId_ = s->id;
  // The callbacks test the public hooks at the moment of the call, so a hook may be set after
  // construction or cleared by dispose().
  terminal_ = std::make_unique<CorvexaTerminal>(
      [this] { return clipboardPermission(); },
      [this](const std::string& text) {
        if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
      },
      [this](const std::string& text) {
        if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
      });
  terminal_->log = [this](const std::string& line) { log(line); };
  terminal_->mouseHandler = WheelButtonFixMouseHandler();
  terminal_->onOutput = [this](const std::string& text) {
    // While a suppressed chunk is being written, whatever the emulator emits in response is
    // dropped here instead of reaching the shell as input.
    if (suppressing_) return;
    _handleInput(text);
  };
  terminal_->onResize = [this](int c, int r, int w, int h) { onResize(c, r, w, h); };
}

TerminalModel::~TerminalModel() { dispose(); }

void TerminalModel::log(const std::string& line) const {
  if (auto s = session()) s->log(line);
}

TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  auto s = session();
  if (!s || !s->core()) return TerminalClipboardWritePermission::denied;
  // An option that cannot be read counts as empty, which means not configured yet.
  const std::string option = s->core()->mainGetLocalOption("allow-terminal-clipboard-write").value_or("");
  const auto& permissions = s->ffiModel().permissions;
  const auto clip = permissions.find("clipboard");
  // A peer that has sent no "clipboard" entry counts as permitting it; only an explicit false
  // forbids it.
  const bool clipboardAllowed = clip == permissions.end() || clip->second;
  return terminalClipboardWritePermission(option, static_cast<bool>(onClipboardWriteBlocked), clipboardAllowed);
}

QCoro::Task<void> TerminalModel::openTerminal(bool force) {
  // An open terminal is asked for again only with force, which onReady() uses after a reconnect.
  if (opened_ && !force) co_return;
  auto s = session();
  if (!s || !s->core() || disposed_) co_return;
  // Before the first layout the view may report no size; each dimension then falls back on its
  // own, to 24 rows or 80 columns. The core takes rows before columns.
  const int rows = terminal_->viewHeight() < 1 ? 24 : terminal_->viewHeight();
  const int columns = terminal_->viewWidth() < 1 ? 80 : terminal_->viewWidth();
  log("[TerminalModel] Opening terminal " + std::to_string(terminalId_) + ", sessionId: " + s->sessionId() + ", size: " +
      std::to_string(columns) + "x" + std::to_string(rows));
  const std::string timeout = "sessionOpenTerminal timed out after 5 seconds";
  // Taken before the wait, because dispose() may run while the call is pending and the members
  // must not be touched after that.
  LifetimeToken alive = lifetime_.token();
  auto error = co_await withTimeLimit(s->window(),
                                      s->core()->sessionOpenTerminal(s->sessionId(), terminalId_, static_cast<uint32_t>(rows),
                                                                     static_cast<uint32_t>(columns)),
                                      std::chrono::seconds(5), timeout);
  if (alive.expired()) co_return;
  // This means only that the request went through. opened_ stays unchanged until
  // _handleTerminalOpened() gets the shell's answer.
  if (!error) {
    log("[TerminalModel] sessionOpenTerminal called successfully");
    co_return;
  }
  log("[TerminalModel] Error calling sessionOpenTerminal: " + *error);
  // A timeout is told from other errors by its text, so the string passed to withTimeLimit and
  // this one must be the same. Other errors are only logged.
  if (*error == timeout) _writeToTerminal("Failed to open terminal: Connection timeout\r\n");
}

QCoro::Task<void> TerminalModel::onReady() {
  if (auto s = session()) s->dialogs().dismissAll();
  // Passing opened_ as force makes an already open terminal send its request again, while one not
  // yet open takes the ordinary path.
  co_await openTerminal(opened_);
}

QCoro::Task<void> TerminalModel::closeTerminal() {
  if (!opened_) co_return;
  auto s = session();
  if (!s || !s->core()) co_return;
  LifetimeToken alive = lifetime_.token();
  auto error = co_await withTimeLimit(s->window(), s->core()->sessionCloseTerminal(s->sessionId(), terminalId_),
                                      std::chrono::seconds(3), "sessionCloseTerminal timed out after 3 seconds");
  if (alive.expired()) co_return;
  if (error) log("[TerminalModel] Error calling sessionCloseTerminal: " + *error);
  else log("[TerminalModel] sessionCloseTerminal called successfully");
  // The terminal counts as closed even after an error or a timeout, so later input is buffered
  // instead of sent.
  opened_ = false;
  notifyListeners();
}

void TerminalModel::onResize(int columns, int rows, int cellWidth, int cellHeight) {
  const std::string dims = std::to_string(columns) + ", " + std::to_string(rows) + ", " + std::to_string(cellWidth) + ", " +
                           std::to_string(cellHeight);
  // Sizes below 1 stop here, before the hook, the ready check and the core; this also keeps the
  // casts to unsigned further down from wrapping.
  if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    log("[TerminalModel] Invalid terminal dimensions: " + dims);
    return;
  }
  log("[TerminalModel] Terminal resized to " + dims);
  if (onViewResized) onViewResized(columns, rows, cellWidth, cellHeight);
  if (!viewReady_) _scheduleMarkViewReady();
  // A size that changes before the shell is open needs no report, because openTerminal() reads the
  // view's current size.
  if (!opened_) return;
  auto s = session();
  if (!s || !s->core()) return;
  // Started without being awaited, so a resize does not block the view. The token travels with
  // self because the model may end while the call is pending.
  auto report = [](LifetimeToken alive, TerminalModel* self, QCoro::Task<BridgeResult<void>> call) -> QCoro::Task<void> {
    auto result = co_await guarded(alive, std::move(call));
    if (!result) self->log("[TerminalModel] Error resizing terminal: " + result.error().toString());
  };
  report(lifetime_.token(), this,
         s->core()->sessionResizeTerminal(s->sessionId(), terminalId_, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns)));
}

void TerminalModel::_scheduleMarkViewReady() {
  // At most one check is pending at a time, however many resizes arrive within a frame.
  if (disposed_ || viewReady_ || readyCheckScheduled_) return;
  auto s = session();
  if (!s) return;
  readyCheckScheduled_ = true;
  // After the current frame: the view's size is known by then.
  readyCheck_ = s->window().timers().singleShot(std::chrono::milliseconds(0), [this] {
    // Cleared before the size test, so that a view still without a size can be checked again after
    // the next resize.
    readyCheckScheduled_ = false;
    if (disposed_ || viewReady_) return;
    if (terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) _markViewReady();
  });
}

void TerminalModel::_markViewReady() {
  // Set before the flush, so text that arrives while the buffer is being written goes straight to
  // the emulator instead of back into the buffer.
  viewReady_ = true;
  _flushOutputBuffer();
}

void TerminalModel::_flushOutputBuffer() {
  if (outputChunks_.empty()) return;
  log("[TerminalModel] Flushing " + std::to_string(bufferedChars_) + " buffered characters (" +
      std::to_string(outputChunks_.size()) + " chunks)");
  // The chunks are moved out and the members emptied before the first write, so a write that leads
  // back into this class finds a consistent, empty buffer.
  auto chunks = std::move(outputChunks_);
  auto flags = std::move(chunkSuppressFlags_);
  outputChunks_.clear();
  chunkSuppressFlags_.clear();
  bufferedChars_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) _writeTerminalChunk(chunks[i], flags[i]);
}

void TerminalModel::_writeToTerminal(const std::string& text, bool suppressTerminalOutput) {
  if (disposed_) return;
  if (viewReady_) {
    _writeTerminalChunk(text, suppressTerminalOutput);
    return;
  }
  const size_t length = charCount(text);
  // A text this long fills the buffer by itself: of 10000 characters the last 8192 stay, and
  // everything held earlier is discarded.
  if (length >= kMaxBufferedOutput) {
    outputChunks_.assign(1, lastChars(text, kMaxBufferedOutput));
    chunkSuppressFlags_.assign(1, suppressTerminalOutput);
    bufferedChars_ = kMaxBufferedOutput;
    return;
  }
  // Text and suppress flag share an index and bufferedChars_ is the sum of the chunk lengths, so
  // all three have to change together.
  outputChunks_.push_back(text);
  chunkSuppressFlags_.push_back(suppressTerminalOutput);
  bufferedChars_ += length;
  // Whole chunks go, oldest first: 5000 characters followed by 4000 make 9000, so the 5000 are
  // dropped and 4000 remain. The newest chunk alone is below the limit and is never removed.
  while (bufferedChars_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
    bufferedChars_ -= charCount(outputChunks_.front());
    outputChunks_.erase(outputChunks_.begin());
    chunkSuppressFlags_.erase(chunkSuppressFlags_.begin());
  }
}

void TerminalModel::_writeTerminalChunk(const std::string& text, bool suppress) {
  if (!suppress) {
    terminal_->write(text);
    return;
  }
  // The former value is restored rather than false, so a nested write does not end the suppression
  // of the outer one.
  const bool previous = suppressing_;
  suppressing_ = true;
  terminal_->write(text);
  suppressing_ = previous;
}

void TerminalModel::_handleInput(const std::string& text) {
  if (disposed_) return;
  _sendInputPayload(text);
}

void TerminalModel::_sendInputPayload(const std::string& data) {
  if (disposed_) return;
  if (opened_) {
    auto s = session();
    if (!s || !s->core()) return;
    auto send = [](LifetimeToken alive, TerminalModel* self, QCoro::Task<BridgeResult<void>> call) -> QCoro::Task<void> {
      auto result = co_await guarded(alive, std::move(call));
      if (!result) self->log("[TerminalModel] Error sending terminal input: " + result.error().toString());
    };
    send(lifetime_.token(), this, s->core()->sessionSendTerminalInput(s->sessionId(), terminalId_, data));
    return;
  }
  // Held until the terminal opens, within a limit: a terminal that never opens must not
  // collect what is typed (or pasted) into it without end.
  if (bufferedInputBytes_ + data.size() > kMaxBufferedInput) {
    if (!inputDropNoticed_) log("[TerminalModel] Input buffer full, dropping input until the terminal is open");
    // Keeps the notice to one log line until the buffer is next sent.
    inputDropNoticed_ = true;
    return;
  }
  log("[TerminalModel] Terminal not opened yet, buffering input");
  inputBuffer_.push_back(data);
  bufferedInputBytes_ += data.size();
}

QCoro::Task<void> TerminalModel::_processBufferedInputAsync() {
  // Emptied before the first wait, so a second "opened" event cannot send the same items again.
  auto items = std::move(inputBuffer_);
  inputBuffer_.clear();
  bufferedInputBytes_ = 0;
  inputDropNoticed_ = false;
  LifetimeToken alive = lifetime_.token();
  // Each item waits for the one before it, which keeps the typed order. A failed item is logged
  // and the rest still go out; a model disposed in between ends the loop.
  for (const auto& item : items) {
    auto s = session();
    if (alive.expired() || disposed_ || !s || !s->core()) co_return;
    auto sending = s->core()->sessionSendTerminalInput(s->sessionId(), terminalId_, item);
    auto result = co_await guarded(alive, std::move(sending));
    if (!result) log("[TerminalModel] Error sending buffered input: " + result.error().toString());
  }
  // Reached even when nothing was buffered; this is how listeners learn that the terminal has
  // opened.
  notifyListeners();
}

void TerminalModel::handleTerminalResponse(const base::Json& event) {
  if (disposed_ || !event.is_object()) return;
  // A missing type, or one that is no string, becomes empty text and matches no branch, so the
  // event has no effect.
  const auto type = event.contains("type") && event["type"].is_string() ? event["type"].get<std::string>() : std::string();
  // An event without a usable terminal_id reads as 0 and is therefore taken by the model with id
  // 0.
  const int id = getTerminalIdFromEvt(event, [this](const std::string& l) { log(l); });
  if (id != terminalId_) {
    log("[TerminalModel] Ignoring event for terminal " + std::to_string(id) + " (not mine)");
    return;
  }
  if (type == "opened") _handleTerminalOpened(event);
  else if (type == "data") _handleTerminalData(event);
  else if (type == "closed") _handleTerminalClosed(event);
  else if (type == "error") _handleTerminalError(event);
}

void TerminalModel::_handleTerminalOpened(const base::Json& event) {
  const bool success = getSuccessFromEvt(event, [this](const std::string& l) { log(l); });
  const std::string message = event.contains("message") ? terminalTextOf(event["message"]) : std::string();
  const std::string serviceId = event.contains("service_id") ? terminalTextOf(event["service_id"]) : std::string("null");
  log("[TerminalModel] Terminal opened response: success=" + std::string(success ? "true" : "false") + ", message=" + message +
      ", service_id=" + serviceId);
  // After a refusal opened_ and the buffered input stay as they are, so a later successful open
  // still sends that input.
  if (!success) {
    _writeToTerminal("Failed to open terminal: " + message + "\r\n");
    return;
  }
  opened_ = true;
  const auto replay = event.find("replay_terminal_output");
  // Replayed output can contain old queries that the emulator would answer again; the flag keeps
  // such answers from reaching the shell as fresh input.
  suppressNextData_ = (replay != event.end() && replay->is_boolean() && replay->get<bool>()) || message == kReconnectedWithOutput;
  // The view may have had its size before the shell opened, in which case no further resize would
  // start the check.
  if (!viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) _scheduleMarkViewReady();
  _processBufferedInputAsync();

  const auto persistent = event.find("persistent_sessions");
  if (persistent == event.end() || !persistent->is_array()) return;
  auto s = session();
  if (!s) return;
  std::vector<int> remaining;
  // Keeps the sessions that have no model here: if the event lists 1, 2 and 3 and models exist for
  // 1 and 2, only 3 is handed to the window for restoring.
  for (const auto& item : *persistent)
    if (item.is_number_integer() && !s->terminalModels().count(item.get<int>())) remaining.push_back(item.get<int>());
  const auto windowId = s->window().windowId;
  if (remaining.empty() || !windowId) return;
  const base::Json argument{{"peer_id", peerId_}, {"persistent_sessions", remaining}};
  s->window().windowManager().invoke(*windowId, "restore_terminal_sessions", argument.dump());
}

void TerminalModel::_handleTerminalData(const base::Json& event) {
  const auto data = event.find("data");
  if (data == event.end()) return;
  const bool suppress = suppressNextData_;
  // Cleared before decoding, so exactly one event that carries data is suppressed, even if its
  // content turns out to be unusable.
  suppressNextData_ = false;
  // A character cut at the end of one event completes with the start of the next; bytes
  // held back that cannot complete any more read as replacements.
  auto decode = [this](std::string bytes) {
    // If one event ends in E2 82 and the next begins with AC 42, the first two bytes are held back
    // and the second event yields the euro sign and "B".
    bytes.insert(0, std::exchange(pendingUtf8_, std::string()));
    const size_t held = incompleteUtf8Tail(bytes);
    pendingUtf8_ = bytes.substr(bytes.size() - held);
    bytes.resize(bytes.size() - held);
    return decodeUtf8Lossy(bytes);
  };
  std::string text;
  if (data->is_string()) {
    const auto& raw = data->get_ref<const std::string&>();
    auto bytes = base::base64Decode(raw);
    // Text that is not Base64 is shown as it stands. Bytes held from before cannot continue in it,
    // so they come first as a replacement character.
    text = bytes ? decode(std::move(*bytes)) : decodeUtf8Lossy(std::exchange(pendingUtf8_, std::string())) + raw;
  } else if (data->is_array()) {
    std::string bytes;
    bytes.reserve(data->size());
    for (const auto& b : *data) {
      if (!b.is_number_integer()) {
        log("[TerminalModel] Failed to process terminal data: a byte that is no number");
        // One bad element discards the whole event; pendingUtf8_ is still untouched, as decode has
        // not run yet.
        return;
      }
      bytes.push_back(static_cast<char>(b.get<int>() & 0xff));
    }
    text = decode(std::move(bytes));
  } else {
    log("[TerminalModel] Unknown data type: " + terminalKindOf(*data));
    return;
  }
  if (text.empty()) return;  // all of it waits for the rest of its character
  _writeToTerminal(text, suppress);
}

void TerminalModel::_handleTerminalClosed(const base::Json& event) {
  const int code = getExitCodeFromEvt(event, [this](const std::string& l) { log(l); });
  // The shell's last output broke off inside a character that will never complete.
  if (!pendingUtf8_.empty()) _writeToTerminal(decodeUtf8Lossy(std::exchange(pendingUtf8_, std::string())));
  // Written after the leftover bytes, so the shell's output stays ahead of the closing message.
  _writeToTerminal("\r\nTerminal closed with exit code: " + std::to_string(code) + "\r\n");
  opened_ = false;
  notifyListeners();
  if (onTerminalClosed) onTerminalClosed();
}

void TerminalModel::_handleTerminalError(const base::Json& event) {
  const std::string message = event.contains("message") ? terminalTextOf(event["message"]) : std::string("Unknown error");
  // Only displays the message: an error does not close the terminal, and opened_ keeps its value.
  _writeToTerminal("\r\nTerminal error: " + message + "\r\n");
}

void TerminalModel::dispose() {
  // Makes repeated calls harmless, which matters because the destructor calls this too.
  if (disposed_) return;
  disposed_ = true;
  // The emulator lives until the model is destroyed, so its callbacks are cut here to keep it from
  // calling into a disposed model.
  terminal_->onOutput = nullptr;
  terminal_->onResize = nullptr;
  onViewResized = nullptr;
  onTerminalClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  inputBuffer_.clear();
  bufferedInputBytes_ = 0;
  outputChunks_.clear();
  chunkSuppressFlags_.clear();
  bufferedChars_ = 0;
  readyCheckScheduled_ = false;
  // Drops the pending ready check, whose callback holds a plain pointer to this model.
  readyCheck_.reset();
  suppressNextData_ = false;
  pendingUtf8_.clear();
  // Coroutines still waiting on the core see the expired token and return without touching the
  // members.
  lifetime_.expire();
}

int TerminalModel::getTerminalIdFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log) {
  return intField(event, "terminal_id", log);
}

int TerminalModel::getExitCodeFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log) {
  return intField(event, "exit_code", log);
}

bool TerminalModel::getSuccessFromEvt(const base::Json& event, const std::function<void(const std::string&)>& log) {
  const auto it = event.find("success");
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (it == event.end()) {
    say("[TerminalModel] Event does not contain success");
    return false;
  }
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {
    auto text = it->get<std::string>();
    // Case is ignored, so "True" and "TRUE" count as success; any other string, "1" included, is a
    // failure and is not logged.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text == "true";
  }
  say("[TerminalModel] Unexpected success type: " + terminalKindOf(*it) + ", value: " + it->dump() + ". Expected bool or String.");
  return false;
}

}  // namespace tarnwick::app::models
