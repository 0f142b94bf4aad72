/*
 * Runs the Manage Users editor in a window of its own while the requests stay with the main
 * window. The main window's side creates the window, remembers its id and answers its messages in
 * handle(), provided that the caller and the sign-in still match. In the new window the page
 * probes until the main window answers, then creates the editor with a client whose request()
 * becomes a "load" or "save" message over the relay. JSON is converted to channel values and back
 * on the way. Closing goes the other way: the page sends "closed" first, so that the main window
 * forgets the id.
 */
#include "app/pages/admin/tarnwick_manage_users_window.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/future.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_shared_step.h"
#include "app/pages/admin/tarnwick_manage_users.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {
namespace {
using encodable_helpers::key;
using encodable_helpers::forWindow;

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

// Levels 0 to 64 are converted and anything deeper becomes null, which bounds the recursion of
// both converters.
constexpr int kMaxDepth = 64;
constexpr const char* kAccessPath = "/api/group-user-access";
// A window that could not be made or shown: the console's text for a failure of its own.
constexpr std::string_view kWindowNotOpened = "The request could not be completed. Please try again.";

// Channel integers are signed, so an unsigned number above INT64_MAX becomes a double:
// 9223372036854775808 arrives as about 9.22e18. Null and binary values end up as an empty value.
EncodableValue toEncodable(const base::Json& v, int depth) {
  if (depth > kMaxDepth) return EncodableValue();
  switch (v.type()) {
    case base::Json::value_t::boolean: return EncodableValue(v.get<bool>());
    case base::Json::value_t::number_integer: return EncodableValue(v.get<int64_t>());
    case base::Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) ? EncodableValue(static_cast<int64_t>(v.get<std::uint64_t>()))
                                                                             : EncodableValue(v.get<double>());
    case base::Json::value_t::number_float: return EncodableValue(v.get<double>());
    case base::Json::value_t::string: return EncodableValue(v.get<std::string>());
    case base::Json::value_t::array: {
      EncodableList list;
      for (const auto& e : v) list.push_back(toEncodable(e, depth + 1));
      return EncodableValue(std::move(list));
    }
    case base::Json::value_t::object: {
      EncodableMap map;
      for (auto it = v.begin(); it != v.end(); ++it) map[EncodableValue(it.key())] = toEncodable(it.value(), depth + 1);
      return EncodableValue(std::move(map));
    }
    default: return EncodableValue();
  }
}

// Both integer widths are tried, since the channel may deliver a small number as 32 bits. Types
// without a JSON counterpart here become null.
base::Json toJson(const EncodableValue& v, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (const auto* b = v.getIf<bool>()) return *b;
  if (const auto* i = v.getIf<int32_t>()) return *i;
  if (const auto* i = v.getIf<int64_t>()) return *i;
  if (const auto* d = v.getIf<double>()) return *d;
  if (const auto* s = v.getIf<std::string>()) return *s;
  if (const auto* list = v.getIf<EncodableList>()) {
    base::Json out = base::Json::array();
    for (const auto& e : *list) out.push_back(toJson(e, depth + 1));
    return out;
  }
  if (const auto* map = v.getIf<EncodableMap>()) {
    base::Json out = base::Json::object();
    for (const auto& [k, e] : *map)
      if (const auto* name = k.getIf<std::string>()) out[*name] = toJson(e, depth + 1);
    return out;
  }
  return nullptr;
}

// The "signedOut" mark travels to the window, where request() copies it into the error.
// plainError() leaves it out, which reads there as false.
base::Json refusal() { return base::Json{{"error", std::string(manage_users_window_text::kAccessEnded)}, {"signedOut", true}}; }
base::Json plainError(std::string_view message) { return base::Json{{"error", std::string(message)}}; }

bool succeeded(const engine::MethodReply& reply) { return reply.kind == engine::MethodReply::Kind::Success; }

// The failure of a window step as the window plugin told it; its code when it gave no message,
// and the console's own text only when it told nothing.
TarnwickError stepError(const engine::MethodReply& reply) {
  if (!reply.error.message.empty()) return TarnwickError::plain(reply.error.message);
  if (!reply.error.code.empty()) return TarnwickError::plain(reply.error.code);
  return TarnwickError::plain(kWindowNotOpened);
}

}  // namespace

// The depth starts at 0 here; the inner functions raise it by one for each list or map they enter.
EncodableValue encodableFromJson(const base::Json& value) { return toEncodable(value, 0); }
base::Json jsonFromEncodable(const EncodableValue& value) { return toJson(value, 0); }

// The main window's side.

TarnwickManageUsersWindow::TarnwickManageUsersWindow(WindowContext& instance) : _instance(instance) {}
TarnwickManageUsersWindow::~TarnwickManageUsersWindow() = default;

// A new client or a lost permission ends the current window: the sign-in token is renewed, so work
// begun under the old one finds it expired, and the window is closed. The same client with
// permission still given leaves an open window alone.
void TarnwickManageUsersWindow::configure(std::shared_ptr<TarnwickApi> client, bool allowed) {
  if (client != _client || !allowed) {
    _signIn.renew();
    // Not awaited. close() clears the window id before its first wait, so messages from the old
    // window are already refused when this call returns.
    close();
  }
  _client = std::move(client);
  _allowed = allowed;
}

// Calls made while an opening is under way share it and get its outcome, so two quick clicks make
// one window. The later call's dark setting is then ignored.
QCoro::Task<std::optional<TarnwickError>> TarnwickManageUsersWindow::open(bool dark) {
  LifetimeToken self = _selfLifetime.token();
  QFuture<std::optional<TarnwickError>> pending;
  if (_pending) {
    pending = *_pending;
  } else {
    // The mark tells openings apart. If opening 1 finishes after opening 2 has begun, its mark 1
    // no longer equals 2 and it leaves the newer pending future in place.
    const std::uint64_t mark = ++_pendingMark;
    pending = startSharedStep<std::optional<TarnwickError>>([this, dark] { return _open(dark); });
    // A step that finished without waiting is not stored, as there is nothing left to share.
    if (!pending.isFinished()) _pending = pending;
    pending.then([this, self, mark](std::optional<TarnwickError>) {
      // The token must be tested first: the continuation may run after this object is gone, and
      // reading the mark would then touch freed memory.
      if (!self.expired() && _pendingMark == mark) _pending.reset();
    });
  }
  std::optional<TarnwickError> outcome = co_await pending;
  co_return outcome;
}

// Asks the plugin whether the window still exists, since the stored id alone does not prove it. A
// reply that is not a list counts as "no", which leads _open() to create a new window.
QCoro::Task<bool> TarnwickManageUsersWindow::stillListed(int id) {
  const engine::MethodReply reply = co_await ChannelCall(_instance.multiWindow(), "getAllSubWindowIds", EncodableValue());
  if (const auto* ids = reply.result.getIf<EncodableList>())
    for (const auto& e : *ids)
      if (const auto* v = e.getIf<int64_t>(); v && *v == id) co_return true;
  co_return false;
}

// Brings an existing window to the front or makes a new one. Returns nothing on success, but also
// when this object or the sign-in went away meanwhile, as there is then no one to show an error
// to.
QCoro::Task<std::optional<TarnwickError>> TarnwickManageUsersWindow::_open(bool dark) {
  LifetimeToken self = _selfLifetime.token();
  if (!_allowed || !_client || !_client->hasSession()) co_return TarnwickError::plain(tarnwick_text::kSignInAsAdmin);
  // Taken before the first wait, so a change of sign-in at any later point of the opening shows up
  // as an expired token.
  const LifetimeToken g = _signIn.token();
  if (_windowId) {
    const int id = *_windowId;
    const bool listed = co_await stillListed(id);
    if (self.expired()) co_return std::nullopt;
    // A window that is no longer listed falls through to the creation below, and its stale id is
    // replaced there.
    if (listed) {
      _instance.multiWindow().invokeMethod("show", forWindow(id));
      _instance.multiWindow().invokeMethod("focus", forWindow(id));
      co_return std::nullopt;
    }
  }
  base::Json start = base::Json::object();
  start["type"] = kManageUsersMethod;
  start["dark"] = dark;
  EncodableMap create;
  // The new window gets its start data as one string of JSON, holding the type and the dark
  // setting.
  create[key("arguments")] = EncodableValue(base::dumpCompact(start));
  const engine::MethodReply made = co_await ChannelCall(_instance.multiWindow(), "createWindow", EncodableValue(std::move(create)));
  if (self.expired()) co_return std::nullopt;
  // Success alone is not enough: without a 64-bit id in the reply the window could not be
  // addressed afterwards.
  const int64_t* newId = made.result.getIf<int64_t>();
  if (!succeeded(made) || !newId) co_return TarnwickError::plain(kWindowNotOpened);
  const int id = static_cast<int>(*newId);
  if (g.expired() || !_allowed) {
    // The sign-in changed while the window was being made.
    EncodableMap unprevented;
    // Close prevention has to be off first; otherwise the close would only reach the page as an
    // event. The id has not been stored yet, so close() could not do this work.
    unprevented[key("preventClose")] = EncodableValue(false);
    _instance.multiWindow().invokeMethod("setPreventClose", forWindow(id, std::move(unprevented)));
    _instance.multiWindow().invokeMethod("close", forWindow(id));
    co_return std::nullopt;
  }
  // Stored before the steps below, because accepts() compares callers with it: the page's probes
  // can be answered while the window is still being placed, and close() can find the window if a
  // step fails.
  _windowId = id;
  EncodableMap titled, frame;
  titled[key("title")] = EncodableValue(kManageUsersTitle);
  frame[key("left")] = EncodableValue(int64_t(0));
  frame[key("top")] = EncodableValue(int64_t(0));
  frame[key("width")] = EncodableValue(int64_t(kManageUsersWidth));
  frame[key("height")] = EncodableValue(int64_t(kManageUsersHeight));
  // The order matters to the eye: title, size and position are set before "show", so the window
  // does not appear at its default place and then jump.
  const std::pair<const char*, EncodableValue> steps[] = {{"setTitle", forWindow(id, titled)},
                                                          {"setFrame", forWindow(id, frame)},
                                                          {"center", forWindow(id)},
                                                          {"show", forWindow(id)},
                                                          {"focus", forWindow(id)}};
  for (const auto& [method, arguments] : steps) {
    const engine::MethodReply reply = co_await ChannelCall(_instance.multiWindow(), method, arguments);
    if (self.expired()) co_return std::nullopt;
    if (!succeeded(reply)) {
      // A half-prepared window is removed before the error is returned, so that the next open()
      // starts afresh.
      co_await close();
      co_return stepError(reply);
    }
  }
  co_return std::nullopt;
}

// The id is taken out before anything is sent. A second close() finds none and does nothing, and
// messages from the closing window are refused from this moment.
QCoro::Task<void> TarnwickManageUsersWindow::close() {
  const std::optional<int> id = std::exchange(_windowId, std::nullopt);
  if (!id) co_return;
  EncodableMap unprevented;
  unprevented[key("preventClose")] = EncodableValue(false);
  // Failures are of no interest: the window may be gone already.
  _instance.multiWindow().invokeMethod("setPreventClose", forWindow(*id, std::move(unprevented)));
  const engine::MethodReply closed = co_await ChannelCall(_instance.multiWindow(), "close", forWindow(*id));
  (void)closed;
}

// Asked anew for each message. A caller is served only if it is the current window and the client
// is still allowed and has a session.
bool TarnwickManageUsersWindow::accepts(int caller) const {
  return _windowId && *_windowId == caller && _allowed && _client && _client->hasSession();
}

// Answers one message from the window with a JSON object: "ready", "ok" or "data" on success,
// "error" otherwise. Only "load" and "save" go on to the service.
QCoro::Task<base::Json> TarnwickManageUsersWindow::handle(int caller, base::Json message) {
  LifetimeToken self = _selfLifetime.token();
  if (!accepts(caller)) co_return refusal();
  if (!message.is_object()) co_return plainError(manage_users_window_text::kInvalidRequest);
  const base::Json operation = message.value("operation", base::Json());
  // Reaching this line is the answer itself: it tells the page that its window is known and the
  // sign-in holds.
  if (operation == "ready") co_return base::Json{{"ready", true}};
  if (operation == "closed") {
    // The page is about to close its window, so the id is forgotten and the next open() creates a
    // new window without asking the plugin about the old one.
    _windowId.reset();
    co_return base::Json{{"ok", true}};
  }
  if (operation != "load" && operation != "save") co_return plainError(manage_users_window_text::kInvalidRequest);
  // Stays empty for "load"; the presence of a body is what makes the request a save.
  std::optional<base::Json> body;
  if (operation == "save") {
    const base::Json sent = message.value("body", base::Json());
    if (!sent.is_object()) co_return plainError(manage_users_window_text::kInvalidChanges);
    body = sent;
  }
  // The sign-in token and window id are noted before the wait, to be compared with the state after
  // it.
  const LifetimeToken g = _signIn.token();
  const std::optional<int> id = _windowId;
  auto client = _client;
  // The path is fixed on this side and is not taken from the message, so the window can use the
  // client for this one address only.
  auto reply = co_await client->request(kAccessPath, std::move(body));
  if (self.expired()) co_return refusal();
  if (!reply) co_return base::Json{{"error", reply.error().message}, {"signedOut", reply.error().signedOut}};
  // The data is withheld if the account, the permission or the window changed during the request;
  // otherwise a new sign-in could be shown what was loaded for the previous one.
  if (g.expired() || _windowId != id || !_allowed) co_return refusal();
  if (!reply->is_object()) co_return plainError(manage_users_window_text::kNotCompleted);
  co_return base::Json{{"data", std::move(*reply)}};
}

// The relay client.

TarnwickManageUsersWindowApi::TarnwickManageUsersWindowApi(Relay relay)
    : TarnwickApi(TarnwickApiOptions{TarnwickServiceSettings::installed(), nullptr, nullptr, &base::systemClock()}),
      _relay(std::move(relay)) {}

// Replaces the network request with a message to the main window. The path argument is ignored,
// and the body alone chooses the operation: with one it is "save", without one "load".
QCoro::Task<TarnwickResult<base::Json>> TarnwickManageUsersWindowApi::request(std::string, std::optional<base::Json> body) {
  base::Json message = base::Json::object();
  message["operation"] = body ? "save" : "load";
  if (body) message["body"] = std::move(*body);
  auto relay = _relay;
  if (!relay) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kViewerWindowGone));
  // Awaited in a statement of its own: g++ 12 mishandles a co_await inside a conditional.
  QCoro::Task<std::optional<base::Json>> call = relay(std::move(message), kRelayTimeout);
  std::optional<base::Json> reply = co_await std::move(call);
  // No reply covers a timeout, a failed call and a window context that is gone; the three are not
  // told apart.
  if (!reply) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kViewerWindowGone));
  if (reply->is_object() && reply->contains("data") && (*reply)["data"].is_object()) {
    // A copy of its own: nothing of the main window's value is shared.
    auto copy = base::parseStrict(base::dumpCompact((*reply)["data"]), {.maxBytes = 64 << 20});
    // Data that cannot be read back, for instance because its text is over 64 MiB, falls through
    // to the error part. With no "error" in the reply, the general text is used there.
    if (copy) co_return std::move(*copy);
  }
  TarnwickError error;
  const base::Json said = reply->is_object() ? reply->value("error", base::Json()) : base::Json();
  error.message = said.is_string() ? said.get<std::string>() : std::string(manage_users_window_text::kViewerGone);
  // Only a JSON true counts; a missing field, a number or a string reads as not signed out.
  error.signedOut = reply->is_object() && reply->value("signedOut", base::Json()) == true;
  co_return std::unexpected(std::move(error));
}

namespace {
// A free function, so its arguments live in the coroutine's own frame for the whole call. The
// token is tested before the plain pointer is used and again after the wait.
QCoro::Task<std::optional<base::Json>> relayOnce(WindowContext* instance, LifetimeToken alive, base::Json message,
                                                 std::chrono::milliseconds timeout) {
  if (alive.expired()) co_return std::nullopt;
  EncodableMap call;
  // Addressed to window 0, the main window, with the timeout handed on in milliseconds.
  call[key("windowId")] = EncodableValue(int64_t(0));
  call[key("method")] = EncodableValue(kManageUsersMethod);
  call[key("arguments")] = encodableFromJson(message);
  call[key("timeoutMs")] = EncodableValue(static_cast<int64_t>(timeout.count()));
  const engine::MethodReply reply = co_await ChannelCall(instance->multiWindow(), "invoke", EncodableValue(std::move(call)));
  if (alive.expired() || !succeeded(reply)) co_return std::nullopt;
  co_return jsonFromEncodable(reply.result);
}
}  // namespace

TarnwickManageUsersWindowApi::Relay manageUsersRelay(WindowContext& instance) {
  // The lambda only passes its captures on and is not a coroutine itself: captures used after a
  // wait would be lost if the lambda were destroyed during it.
  return [ui = &instance, alive = instance.aliveToken()](base::Json message, std::chrono::milliseconds timeout) {
    return relayOnce(ui, alive, std::move(message), timeout);
  };
}

// The window's page.

ManageUsersNativePageState::ManageUsersNativePageState(WindowContext& instance, bool dark, TarnwickManageUsersWindowApi::Relay relay,
                                                       QWidget* parent)
    : QWidget(parent), _instance(instance), _dark(dark) {
  setObjectName("manage-users-page");
  // A relay passed in takes the place of the one over the window channel; the rest of the page
  // works the same with either.
  _client = std::make_shared<TarnwickManageUsersWindowApi>(relay ? std::move(relay) : manageUsersRelay(instance));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _spinner = new QWidget;
  auto* spinnerRow = new QHBoxLayout(_spinner);
  auto* bar = new QProgressBar;
  bar->setObjectName("manage-users-probing");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  spinnerRow->addWidget(bar, 0, Qt::AlignCenter);
  column->addWidget(_spinner, 1);
  _messageView = new QWidget;
  auto* messageColumn = new QVBoxLayout(_messageView);
  messageColumn->addStretch(1);
  auto* label = new QLabel;
  label->setObjectName("manage-users-message");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  messageColumn->addWidget(label);
  auto* closeButton = new QPushButton("Close");
  closeButton->setObjectName("manage-users-close");
  closeButton->setFlat(true);
  QObject::connect(closeButton, &QPushButton::clicked, this, [this] { closeWindow(); });
  messageColumn->addWidget(closeButton, 0, Qt::AlignCenter);
  messageColumn->addStretch(1);
  column->addWidget(_messageView, 1);

  // Calls into this window are answered with nothing.
  WindowContext::WindowCalls calls;
  calls.otherwise = [](const std::string&, const EncodableValue&, int, std::unique_ptr<engine::MethodResult> result) {
    result->success();
  };
  instance.setWindowCalls(std::move(calls));
  LifetimeToken alive = _lifetime.token();
  _listener = instance.listenWindowEvents([this, alive](const std::string& event) {
    // The token is tested before the page is used, as an event may still arrive while the page is
    // being taken down.
    if (!alive.expired() && event == "close") onWindowClose();
  });
  // Shows the spinner first, then starts probing; prepare() runs at once up to its first wait and
  // may change the view itself.
  rebuild();
  prepare();
}

ManageUsersNativePageState::~ManageUsersNativePageState() {
  // Expired before anything else, so that coroutines and the listener see the page as gone while
  // its parts are still being released.
  _lifetime.expire();
  _instance.unlistenWindowEvents(_listener);
  // Closed explicitly because others may still share the client: the editor is a child widget and
  // is deleted only after this body has run.
  _client->close();
}

// Repeats the "ready" question because the page can be running before the main window has stored
// its id, and until then the probes are refused. Each failed try is followed by a pause.
QCoro::Task<void> ManageUsersNativePageState::prepare() {
  LifetimeToken alive = _lifetime.token();
  auto relay = _client->relay();
  for (int attempt = 0; attempt < kReadyProbes; ++attempt) {
    if (alive.expired()) co_return;
    base::Json probe = base::Json{{"operation", "ready"}};
    std::optional<base::Json> reply = co_await guarded(alive, relay(std::move(probe), kReadyProbeTimeout));
    if (reply && reply->is_object() && reply->value("ready", base::Json()) == true) {
      // Set before rebuild(), which creates the editor as soon as it sees the flag.
      _ready = true;
      rebuild();
      co_return;
    }
    Future<Unit> pause = _instance.timers().delay(kReadyProbePause);
    co_await pause;
  }
  if (alive.expired()) co_return;
  // Reached only after all probes have failed; the message and a Close button then replace the
  // spinner.
  _message = std::string(manage_users_window_text::kSignInToViewer);
  rebuild();
}

// The flag makes a second request, such as another click during the wait, do nothing.
QCoro::Task<void> ManageUsersNativePageState::closeWindow() {
  if (_closing) co_return;
  _closing = true;
  LifetimeToken alive = _lifetime.token();
  // The page may be destroyed during the wait, so what follows uses this local pointer and is
  // guarded by the window's token instead of the page's.
  WindowContext* instance = &_instance;
  LifetimeToken window = instance->aliveToken();
  auto relay = _client->relay();
  base::Json notice = base::Json{{"operation", "closed"}};
  (void)co_await guarded(window, relay(std::move(notice), kClosedNoticeTimeout));
  // Without this the close below would come back to the page as another close event instead of
  // closing the window.
  instance->callOwnWindow("setPreventClose", {{EncodableValue("preventClose"), EncodableValue(false)}});
  instance->callOwnWindow("close");
}

// With an editor the decision is left to it, since it refuses while a save is running. Before
// there is one, nothing can be lost and the window closes directly.
void ManageUsersNativePageState::onWindowClose() {
  if (_editor) _editor->requestClose();
  else closeWindow();
}

void ManageUsersNativePageState::rebuild() {
  // The editor is created once and starts loading in its constructor. Its close callback leads
  // back to closeWindow(), so Cancel and a completed save end the same way.
  if (_ready && !_editor) {
    const ThemeData theme = _dark ? darkThemeData() : lightThemeData();
    _editor = new TarnwickManageUsersState(_client, [this] { closeWindow(); }, theme, this);
    layout()->addWidget(_editor);
  }
  // Gives one of three views: the spinner while probing, the message after the probes failed, or
  // the editor once ready.
  _spinner->setVisible(!_ready && !_message);
  _messageView->setVisible(!_ready && _message.has_value());
  if (auto* label = _messageView->findChild<QLabel*>("manage-users-message")) label->setText(QString::fromStdString(_message.value_or("")));
}

}  // namespace tarnwick::app
