/*
 * Keeps the state of the side that accepts connections: the shown id and password, the password
 * options, and the list of clients with their tabs. A 500 ms timer runs timerCallback, which reads
 * the connection status, checks the client list when inCm() holds, and starts updatePasswordModel.
 * Event records change the same list through addConnection, onClientRemove and
 * updateVoiceCallState. Coroutines and timer callbacks can outlast the model, so they carry
 * lifetime tokens that tell whether it is still there. close() stops the polling.
 */
#include "app/models/server_model.h"

#include <algorithm>
#include <charconv>
#include <cctype>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/cm_window.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

constexpr const char* kModelClosed = "the window's session aggregate is closed";

// A required member: present and of the asked type, else the reason for refusing the record.
template <class T>
bool take(const base::Json& json, const char* key, T& out, std::string& error, std::optional<T> whenAbsent = std::nullopt) {
  const auto it = json.find(key);
  const bool fits = it != json.end() && [&] {
    if constexpr (std::is_same_v<T, bool>) return it->is_boolean();
    else if constexpr (std::is_same_v<T, int>) return it->is_number_integer();
    else return it->is_string();
  }();
  if (fits) {
    if constexpr (std::is_same_v<T, int>) {
      // Reads 64 bits before narrowing, so 3000000000 is refused as out of range instead of
      // wrapping. This refusal ignores whenAbsent.
      const auto v = it->template get<int64_t>();
      if (v < INT32_MIN || v > INT32_MAX) {
        if (error.empty()) error = std::string("\"") + key + "\" is out of range";
        return false;
      }
      out = static_cast<int>(v);
    } else {
      out = it->template get<T>();
    }
    return true;
  }
  // The default also covers a member of the wrong type: a text under a key whose default is false
  // reads as false.
  if (whenAbsent) {
    out = *whenAbsent;
    return true;
  }
  if (error.empty()) error = std::string("\"") + key + "\" is missing or not a " +
                             (std::is_same_v<T, bool> ? "boolean" : std::is_same_v<T, int> ? "integer" : "string");
  return false;
}

// The whole text must be one decimal int. "-3" gives -3, while "12a", " 12", "+5" and
// "99999999999" give nullopt, because from_chars stops early, takes no leading space or plus sign,
// or reports the overflow.
std::optional<int> parseDecimalInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Lets an event carry a value as text or as raw JSON: "7" and 7 both give the text 7, and a nested
// object gives its serialized form. An absent key gives an empty text, which parseDecimalInt
// refuses.
std::string textMember(const base::Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

std::expected<Client, std::string> Client::fromJson(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("a client record is not an object"));
  Client c;
  std::string e;
  // take stands to the left of && so that each member is read even after a failure; e keeps the
  // first reason in this order.
  bool ok = take(json, "id", c.id, e);
  ok = take(json, "authorized", c.authorized, e) && ok;
  ok = take(json, "is_file_transfer", c.isFileTransfer, e) && ok;
  ok = take(json, "is_view_camera", c.isViewCamera, e) && ok;
  ok = take(json, "is_terminal", c.isTerminal, e, std::optional(false)) && ok;
  ok = take(json, "port_forward", c.portForward, e) && ok;
  ok = take(json, "name", c.name, e) && ok;
  // The optional names std::string because T is deduced from it as well as from c.avatar; a bare
  // literal would deduce a pointer type and not compile.
  ok = take(json, "avatar", c.avatar, e, std::optional<std::string>("")) && ok;
  ok = take(json, "peer_id", c.peerId, e) && ok;
  ok = take(json, "keyboard", c.keyboard, e) && ok;
  ok = take(json, "clipboard", c.clipboard, e) && ok;
  ok = take(json, "audio", c.audio, e) && ok;
  ok = take(json, "file", c.file, e) && ok;
  ok = take(json, "restart", c.restart, e) && ok;
  ok = take(json, "recording", c.recording, e) && ok;
  ok = take(json, "block_input", c.blockInput, e) && ok;
  ok = take(json, "privacy_mode", c.privacyMode, e, std::optional(false)) && ok;
  ok = take(json, "disconnected", c.disconnected, e) && ok;
  ok = take(json, "from_switch", c.fromSwitch, e) && ok;
  ok = take(json, "in_voice_call", c.inVoiceCall, e) && ok;
  ok = take(json, "incoming_voice_call", c.incomingVoiceCall, e) && ok;
  if (!ok) return std::unexpected(e);
  return c;
}

std::expected<Client, std::string> Client::fromJsonText(const std::string& text) {
  auto parsed = base::parseStrict(text, {.requireObject = true});
  if (!parsed) return std::unexpected(parsed.error().message);
  return fromJson(*parsed);
}

// Writes the same keys that fromJson reads, so a record survives the round trip; a key added on
// one side needs its partner on the other.
base::Json Client::toJson() const {
  base::Json j = base::Json::object();
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = portForward;
  j["name"] = name;
  j["avatar"] = avatar;
  j["peer_id"] = peerId;
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["privacy_mode"] = privacyMode;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return j;
}

// The order decides when more than one mark is set: a terminal client with a port forward text is
// a terminal. remote is what remains when none applies.
ClientType Client::type_() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.empty()) return ClientType::portForward;
  return ClientType::remote;
}

// Groups digits in threes from the right: "1234567" becomes "1 234 567" and "123456789" becomes
// "123 456 789". A text with any other character comes back unchanged.
std::string formatServerId(const std::string& id) {
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) return id;
  std::string out;
  const size_t head = id.size() % 3 == 0 ? 3 : id.size() % 3;
  out = id.substr(0, head);
  for (size_t i = head; i < id.size(); i += 3) out += " " + id.substr(i, 3);
  return out;
}

ServerModel::ServerModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const std::string generating =
      ffi->window().shell() ? translate(*ffi->window().shell(), "Generating ...") : std::string("Generating ...");
  serverId = generating;
  serverPassword = generating;
  LifetimeToken alive = lifetime_.token();
  UiTimers& timers = ffi->window().timers();
  later([this, alive] {
    if (alive.expired()) return;
    auto ffi = parent_.get();
    CorvexaImpl* core = ffi ? ffi->core() : nullptr;
    if (!core) return;
    // The state travels as parameters, not captures: parameters are copied into the coroutine
    // frame, while the lambda object is gone after this statement and the coroutine may still be
    // waiting.
    runDetached([](ServerModel* self, LifetimeToken alive, CorvexaImpl* core) -> QCoro::Task<void> {
      auto synced = co_await core->optionSynced();
      if (alive.expired() || !synced || !*synced) co_return;
      co_await self->timerCallback();
    }(this, alive, core));
  });
  pollTimer_ = timers.periodic(std::chrono::milliseconds(500), [this, alive] {
    if (alive.expired()) return;
    runDetached(timerCallback());
  });
}

// Expires the tokens before the members go, so callbacks that fire later return at their first
// test.
ServerModel::~ServerModel() { lifetime_.expire(); }

// An empty pollTimer_ is also the mark that timerCallback tests before and after its waits, so a
// run in flight ends without touching the clients.
void ServerModel::close() {
  pollTimer_.reset();
  pending_.clear();
  cmHiddenTimer.reset();
}

// Runs fn from a zero-delay timer instead of inside the current call; with the parent gone, fn is
// dropped. The handles stay in pending_, and finished ones are removed on the next call so the
// list stays short.
void ServerModel::later(std::function<void()> fn) {
  auto ffi = parent_.get();
  if (!ffi) return;
  std::erase_if(pending_, [](const std::unique_ptr<UiTimer>& t) { return !t || !t->isActive(); });
  pending_.push_back(ffi->window().timers().singleShot(std::chrono::milliseconds(0), std::move(fn)));
}

bool ServerModel::inCm() {
  auto ffi = parent_.get();
  return ffi && ffi->window().shell() && ffi->window().shell()->desktopType == DesktopType::cm;
}

void ServerModel::log(const std::string& line) {
  if (auto ffi = parent_.get()) ffi->log(line);
}

// Built on first use, which needs a live parent for its timers; afterwards the same controller is
// returned.
DesktopTabController& ServerModel::tabController() {
  if (!tabController_) {
    auto ffi = parent_.get();
    tabController_ = std::make_unique<DesktopTabController>(DesktopTabType::cm, ffi->window().timers());
  }
  return *tabController_;
}

std::shared_ptr<Client> ServerModel::clientById(int id) const {
  for (const auto& c : clients)
    if (c->id == id) return c;
  return nullptr;
}

// Unknown or empty values read as both passwords. The member keeps the raw option text, because
// updatePasswordModel compares raw texts; storing the fallback there could look like a change on
// each poll.
std::string ServerModel::verificationMethod() const {
  for (const char* known : {"use-temporary-password", "use-permanent-password", "use-both-passwords"})
    if (verificationMethod_ == known) return verificationMethod_;
  return "use-both-passwords";
}

std::string ServerModel::temporaryPasswordLength() const {
  for (const char* known : {"6", "8", "10"})
    if (temporaryPasswordLength_ == known) return temporaryPasswordLength_;
  return "6";
}

// Only writes the option; the cached verificationMethod_ follows when updatePasswordModel next
// reads it back. method is taken by value so that it lives in the coroutine frame during the wait.
QCoro::Task<CoreWritten> ServerModel::setVerificationMethod(std::string method) {
  auto ffi = parent_.get();
  if (!ffi || !ffi->window().shell()) co_return std::unexpected(std::string(kModelClosed));
  const std::string key = "verification-method";
  ShellCore& options = ffi->window().shell()->core();
  // The local handle is dropped before the wait so that the suspended coroutine does not hold on
  // to the parent; options is fetched beforehand for that reason.
  ffi = nullptr;
  co_return co_await options.mainSetOption(key, method);
}

QCoro::Task<CoreWritten> ServerModel::setTemporaryPasswordLength(std::string length) {
  auto ffi = parent_.get();
  if (!ffi || !ffi->window().shell()) co_return std::unexpected(std::string(kModelClosed));
  const std::string key = "temporary-password-length";
  ShellCore& options = ffi->window().shell()->core();
  ffi = nullptr;
  co_return co_await options.mainSetOption(key, length);
}

QCoro::Task<CoreWritten> ServerModel::setApproveMode(std::string mode) {
  auto ffi = parent_.get();
  if (!ffi || !ffi->window().shell()) co_return std::unexpected(std::string(kModelClosed));
  const std::string key = "approve-mode";
  ShellCore& options = ffi->window().shell()->core();
  ffi = nullptr;
  co_return co_await options.mainSetOption(key, mode);
}

QCoro::Task<CoreWritten> ServerModel::switchAllowNumericOneTimePassword() {
  auto ffi = parent_.get();
  if (!ffi || !ffi->window().shell()) co_return std::unexpected(std::string(kModelClosed));
  const bool value = !allowNumericOneTimePassword;
  const std::string key = "allow-numeric-one-time-password";
  ShellContext& shell = *ffi->window().shell();
  ffi = nullptr;
  co_return co_await mainSetBoolOption(shell, key, value);
}

// Reads the password options one after another and publishes the differences with at most one
// notification. The tokens are tested after each wait, since shell, options and core are plain
// pointers or references that do not keep their objects alive.
QCoro::Task<void> ServerModel::updatePasswordModel() {
  auto ffi = parent_.get();
  ShellContext* shell = ffi ? ffi->window().shell() : nullptr;
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  if (!shell || !core) co_return;
  // The model and its window (whose shell and core the calls use) may go while the core answers.
  struct Tokens {
    LifetimeToken model, window;
    bool expired() const { return model.expired() || window.expired(); }
  } alive{lifetime_.token(), ffi->window().aliveToken()};
  ffi = nullptr;
  ShellCore& options = shell->core();
  auto temporary = co_await core->mainGetTemporaryPassword();
  if (alive.expired()) co_return;
  // Keys in named variables: g++ 12 mishandles temporaries made inside a co_await.
  const std::string methodKey = "verification-method", lengthKey = "temporary-password-length",
                    modeKey = "approve-mode", numericKey = "allow-numeric-one-time-password", stopKey = "stop-service";
  auto method = co_await options.mainGetOption(methodKey);
  if (alive.expired()) co_return;
  auto length = co_await options.mainGetOption(lengthKey);
  if (alive.expired()) co_return;
  auto mode = co_await options.mainGetOption(modeKey);
  if (alive.expired()) co_return;
  auto numeric = co_await mainGetBoolOption(*shell, numericKey);
  if (alive.expired()) co_return;
  const std::string temporaryText = temporary ? *temporary : std::string();
  const std::string methodText = method ? *method : std::string();
  const std::string lengthText = length ? *length : std::string();
  const std::string modeText = mode ? *mode : std::string();
  bool changed = false;
  if (modeText != approveMode) {
    approveMode = modeText;
    changed = true;
  }
  auto stopped = co_await mainGetBoolOption(*shell, stopKey);
  if (alive.expired()) co_return;
  const std::string before = serverPassword;
  // A dash is shown when the service is stopped, the method is the permanent password, or approval
  // is by click. approveMode already holds the value read in this run. Otherwise an empty answer
  // leaves the shown password as it was.
  if ((stopped && *stopped) || methodText == "use-permanent-password" || approveMode == "click") {
    serverPassword = "-";
  } else if (!temporaryText.empty() && temporaryText != serverPassword) {
    serverPassword = temporaryText;
  }
  if (serverPassword != before) changed = true;
  if (methodText != verificationMethod_) {
    verificationMethod_ = methodText;
    changed = true;
  }
  if (lengthText != temporaryPasswordLength_) {
    // Going from "6" to "8" asks the core for an update; going from an empty value, as on a first
    // read, only records the length. The request is not awaited, so its effect on the password is
    // left to a later run.
    if (!temporaryPasswordLength_.empty()) {
      runDetached(core->mainUpdateTemporaryPassword());
    }
    temporaryPasswordLength_ = lengthText;
    changed = true;
  }
  const bool numericNow = numeric && *numeric;
  if (numericNow != allowNumericOneTimePassword) {
    allowNumericOneTimePassword = numericNow;
    notifyListeners();
  } else if (changed) {
    notifyListeners();
  }
}

QCoro::Task<void> ServerModel::startService() {
  LifetimeToken alive = lifetime_.token();
  serviceStarted = true;
  notifyListeners();
  auto ffi = parent_.get();
  if (!ffi) co_return;
  ffi->ffiModel().updateEventListener(ffi->sessionId(), "");
  CorvexaImpl* core = ffi->core();
  ffi = nullptr;
  if (!core) co_return;
  co_await guarded(alive, core->mainStartService());
  runDetached(updateClientState());
}

QCoro::Task<void> ServerModel::fetchID() {
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  ffi = nullptr;
  if (!core) co_return;
  auto id = co_await core->mainGetMyId();
  if (alive.expired() || !id) co_return;
  // Compares formatted text with formatted text, so an unchanged id causes no notification. A
  // failed read has already returned and leaves the old id standing.
  const std::string shown = formatServerId(*id);
  if (shown != serverId) {
    serverId = shown;
    notifyListeners();
  }
}

QCoro::Task<void> ServerModel::timerCallback() {
  // One run at a time: a tick that comes while the core still answers the last run is
  // skipped, so that slow answers cannot pile runs up or count an empty list twice.
  if (pollRunning_) co_return;
  pollRunning_ = true;
  LifetimeToken alive = lifetime_.token();
  // Clears pollRunning_ on each way out, early returns included; otherwise one failed answer would
  // stop the polling for good. The token is tested because the coroutine can end after the model
  // has gone.
  struct Done {
    ServerModel* self;
    LifetimeToken alive;
    ~Done() {
      if (!alive.expired()) self->pollRunning_ = false;
    }
  } done{this, alive};
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  if (!core || !pollTimer_) co_return;
  const LifetimeToken window = ffi->window().aliveToken();
  ffi = nullptr;
  auto status = co_await core->mainGetConnectStatus();
  if (window.expired()) co_return;
  if (alive.expired() || !pollTimer_) co_return;
  if (!status) co_return;
  auto parsed = base::parseStrict(*status, {.requireObject = true});
  if (!parsed) co_return;
  const auto num = parsed->find("status_num");
  if (num == parsed->end() || !num->is_number_integer()) co_return;
  if (num->get<int64_t>() != connectStatus) {
    connectStatus = static_cast<int>(num->get<int64_t>());
    notifyListeners();
  }
  // Hands the size of this list to the core. A true answer is taken as a mismatch and reloads the
  // list; a false or failed answer lets the window follow the list kept here.
  if (inCm()) {
    const uintptr_t length = clients.size();
    auto check = co_await core->cmCheckClientsLength(length);
    if (alive.expired() || window.expired() || !pollTimer_) co_return;
    auto parent = parent_.get();
    CmWindow* window = parent && parent->window().shell() ? cmWindowOf(*parent->window().shell()) : nullptr;
    if (check && *check) {
      log("clients not match!");
      runDetached(updateClientState());
    } else if (!clients.empty()) {
      emptyTickCount = 0;
      if (!hideCm && window) window->show();
    } else {
      if (window) window->hide();
      // Counting from 0, the thirteenth run with an empty list closes the window, about 6 seconds
      // after the first such run if no tick is skipped. The counter then moves past 12, so the
      // close is not repeated unless a listed client has reset it.
      if (emptyTickCount++ == 12 && window) window->close();
    }
  }
  // Detached, so that pollRunning_ is freed without waiting for the option reads.
  runDetached(updatePasswordModel());
}

// Replaces the whole list and its tabs with what the core reports. A failed, unreadable or
// non-list answer is logged and leaves the old list in place.
QCoro::Task<void> ServerModel::updateClientState() {
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  if (!core) co_return;
  struct Tokens {
    LifetimeToken model, window;
    bool expired() const { return model.expired() || window.expired(); }
  } alive{lifetime_.token(), ffi->window().aliveToken()};
  ffi = nullptr;
  auto text = co_await core->cmGetClientsState();
  if (alive.expired()) co_return;
  const std::string clientsJson = text ? *text : std::string();
  auto parsed = base::parseStrict(clientsJson, {.requireObject = false});
  if (!parsed || !parsed->is_array()) {
    const std::string error = !text ? text.error().toString() : !parsed ? parsed.error().message : "not a list";
    log("Failed to decode clientsJson: '" + clientsJson + "', error " + error);
    co_return;
  }
  const size_t before = clients.size();
  // Both are emptied together because removeAt and jumpTo use a position in clients as the tab's
  // position.
  clients.clear();
  tabController().clear();
  for (const auto& element : *parsed) {
    auto client = Client::fromJson(element);
    if (!client) {
      // One unreadable record is skipped and the others are still listed.
      log("Failed to decode clientJson '" + element.dump() + "', error " + client.error());
      continue;
    }
    auto listed = std::make_shared<Client>(std::move(*client));
    clients.push_back(listed);
    addTab(listed);
  }
  if (inCm()) {
    auto parent = parent_.get();
    if (CmWindow* window = parent && parent->window().shell() ? cmWindowOf(*parent->window().shell()) : nullptr) {
      if (clients.empty()) window->hide();
      else if (!hideCm) window->show();
    }
  }
  if (clients.size() != before) notifyListeners();
}

// Adds a tab keyed by the decimal id and asks for the window to come to the front. For an
// authorized client it also starts a three-second timer that minimizes the window unless hideCm is
// set by then.
void ServerModel::addTab(const std::shared_ptr<Client>& client) {
  TabInfo tab;
  tab.key = std::to_string(client->id);
  tab.label = client->name;
  tab.closable = false;
  if (cardBuilder) tab.page = cardBuilder(client);
  tabController().add(std::move(tab));
  LifetimeToken alive = lifetime_.token();
  later([this, alive] {
    if (alive.expired() || hideCm) return;
    auto ffi = parent_.get();
    if (CmWindow* window = ffi && ffi->window().shell() ? cmWindowOf(*ffi->window().shell()) : nullptr) window->onTop();
  });
  if (client->authorized) {
    auto ffi = parent_.get();
    if (ffi) {
      // A timer started earlier keeps running; only the newest one can be cancelled.
      if (cmHiddenTimer) pending_.push_back(std::move(cmHiddenTimer));
      cmHiddenTimer = ffi->window().timers().singleShot(std::chrono::seconds(3), [this, alive] {
        if (alive.expired()) return;
        auto ffi = parent_.get();
        if (!hideCm && ffi && ffi->window().shell())
          if (CmWindow* window = cmWindowOf(*ffi->window().shell())) window->minimize();
        // Clearing the handle here would destroy the timer whose callback is still running, so
        // that is put off to another timer.
        later([this, alive] {
          if (!alive.expired()) cmHiddenTimer.reset();
        });
      });
    }
  }
  if (auto ffi = parent_.get()) ffi->chatModel().updateConnIdOfKey(MessageKey{client->peerId, client->id});
}

// index must be below clients.size(). Items behind it move down by one, so a loop that calls this
// must stop or adjust its index.
void ServerModel::removeAt(size_t index) {
  clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
  tabController().remove(static_cast<int>(index));
}

// An authorized newcomer is listed, and one already waiting is marked authorized. One already
// authorized only gets its privacy mode refreshed and returns before another tab is added. An
// unauthorized client is listed once and afterwards only refreshed. An unreadable record throws
// before the list is touched and ends in the log.
void ServerModel::addConnection(const base::Json& event) {
  try {
    auto record = Client::fromJsonText(textMember(event, "client"));
    if (!record) throw std::runtime_error(record.error());
    auto client = std::make_shared<Client>(std::move(*record));
    auto listed = clientById(client->id);
    if (client->authorized) {
      if (auto ffi = parent_.get()) ffi->dialogs().dismissByTag(getLoginDialogTag(client->id));
      if (!listed) {
        clients.push_back(client);
      } else if (listed->authorized) {
        listed->privacyMode = client->privacyMode;
        notifyListeners();
        return;
      } else {
        listed->authorized = true;
        listed->privacyMode = client->privacyMode;
      }
    } else {
      if (listed) {
        listed->privacyMode = client->privacyMode;
        notifyListeners();
        return;
      }
      clients.push_back(client);
    }
    addTab(client);
    // Drops one disconnected entry of the same peer, as onClientRemove leaves it when close is not
    // "true", so that a returning peer replaces its old entry. The loop stops there because the
    // removal shifts the positions.
    for (size_t i = 0; i < clients.size(); ++i) {
      if (clients[i]->disconnected && clients[i]->peerId == client->peerId) {
        removeAt(i);
        break;
      }
    }
    if (inCm() && !hideCm) {
      auto ffi = parent_.get();
      if (CmWindow* window = ffi && ffi->window().shell() ? cmWindowOf(*ffi->window().shell()) : nullptr) window->show();
    }
    notifyListeners();
  } catch (const std::exception& e) {
    log(std::string("Failed to call loginRequest,error:") + e.what());
  }
}

// With close set, the entry and its tab go; without it the entry stays, marked disconnected, and
// addConnection can drop it when the same peer returns.
void ServerModel::onClientRemove(const base::Json& event) {
  try {
    const auto id = parseDecimalInt(textMember(event, "id"));
    if (!id) throw std::runtime_error("the id is not a number");
    // Works for the text "true" and the boolean alike, since textMember serializes the latter to
    // the same letters.
    const bool close = textMember(event, "close") == "true";
    for (size_t i = 0; i < clients.size(); ++i) {
      if (clients[i]->id != *id) continue;
      if (close) removeAt(i);
      else clients[i]->disconnected = true;
      if (auto ffi = parent_.get()) ffi->dialogs().dismissByTag(getLoginDialogTag(*id));
      break;
    }
    if (inCm() && clients.empty()) {
      auto ffi = parent_.get();
      if (CmWindow* window = ffi && ffi->window().shell() ? cmWindowOf(*ffi->window().shell()) : nullptr) window->hide();
    }
    notifyListeners();
  } catch (const std::exception& e) {
    log(std::string("onClientRemove failed,error:") + e.what());
  }
}

// Copies only the two voice-call fields into the listed client, so the record does not overwrite
// its other state. An unknown id is ignored, and an incoming call asks for the window to come to
// the front.
void ServerModel::updateVoiceCallState(const base::Json& event) {
  auto record = Client::fromJsonText(textMember(event, "client"));
  if (!record) {
    log("Failed to read the voice-call state: " + record.error());
    return;
  }
  auto listed = clientById(record->id);
  if (!listed) return;
  listed->inVoiceCall = record->inVoiceCall;
  listed->incomingVoiceCall = record->incomingVoiceCall;
  if (record->incomingVoiceCall) {
    LifetimeToken alive = lifetime_.token();
    later([this, alive] {
      if (alive.expired()) return;
      auto ffi = parent_.get();
      if (CmWindow* window = ffi && ffi->window().shell() ? cmWindowOf(*ffi->window().shell()) : nullptr) window->onTop();
    });
  }
  notifyListeners();
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation) return;
  showElevation = show;
  notifyListeners();
}

QCoro::Task<void> ServerModel::sendLoginResponse(std::shared_ptr<Client> client, bool res) {
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  ffi = nullptr;
  if (core) {
    runDetached(core->cmLoginRes(client->id, res));
  }
  if (alive.expired()) co_return;
  client->authorized = true;
  notifyListeners();
}

// An id that is not listed leaves the selected tab alone.
void ServerModel::jumpTo(int id) {
  for (size_t i = 0; i < clients.size(); ++i) {
    if (clients[i]->id == id) {
      tabController().jumpTo(static_cast<int>(i));
      return;
    }
  }
}

QCoro::Task<void> ServerModel::closeAll(bool) {
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  ffi = nullptr;
  if (core) {
    // The tasks are collected before the first wait, so that the loop over clients does not span a
    // suspension in which an event could change the list. The results of the closings are not
    // examined.
    std::vector<QCoro::Task<BridgeResult<void>>> closing;
    for (const auto& c : clients) closing.push_back(core->cmCloseConnection(c->id));
    for (auto& task : closing) co_await std::move(task);
  }
  if (alive.expired()) co_return;
  clients.clear();
  tabController().clear();
}

}  // namespace tarnwick::app::models
