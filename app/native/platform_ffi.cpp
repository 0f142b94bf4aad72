/*
 * Connects the UI to the core library: init opens it, and bind finds the frame reader, creates the
 * binding, starts the global event stream and runs the core's setup calls in order. Events arrive
 * as JSON text and go to the handlers registered under their name, or to the fallback when there
 * are none. Frame and texture calls go to the core directly and yield an error or nothing while
 * their part of the setup is absent. Waiting work tests a token of _lifetime before it touches the
 * instance again.
 */
#include "app/native/platform_ffi.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/bridge/receive_port.h"

namespace tarnwick::app {

namespace {

// Events come from the core; a text beyond this is not an event of ours.
constexpr size_t kMaxEventText = 16 * 1024 * 1024;

// The window id follows a comma: window 3 gives "remote,3", no id gives "remote,".
std::string streamIdFor(const PlatformFFI::InitOptions& options) {
  if (options.appType == "remote") return "remote," + (options.windowId ? std::to_string(*options.windowId) : std::string());
  return options.appType;
}

}  // namespace

PlatformFFI::PlatformFFI(std::unique_ptr<BridgeEnvironment> environment, DebugLog log)
    : _environment(std::move(environment)), _log(std::move(log)) {}

PlatformFFI::~PlatformFFI() = default;

void PlatformFFI::debug(const std::string& line) const {
  if (_log) _log(line);
  else qDebug().noquote() << QString::fromStdString(line);
}

QCoro::Task<std::expected<void, std::string>> PlatformFFI::init(InitOptions options) {
  _appType = options.appType;
  auto library = CoreLibrary::open(options.libraryName);
  debug("initializing FFI " + _appType);
  if (!library) co_return std::unexpected(library.error());
  _library = *library;
  LifetimeToken alive = _lifetime.token();
  // Bind logs its own failures, so init's error covers only opening the library, and success does
  // not imply that _ffiBind is set. The reference to options stays valid across the waits because
  // init holds its own copy.
  co_await bind(options);
  if (alive.alive()) _uiVersion = co_await getVersion();
  co_return std::expected<void, std::string>{};
}

QCoro::Task<void> PlatformFFI::bind(const InitOptions& options) {
  auto fail = [this](const std::string& error) { debug("initialize failed: " + error); };
  auto reader = _library->lookup("session_get_rgba");
  if (!reader) co_return fail(reader.error());
  _frameReader = reinterpret_cast<CorvexaWire::session_get_rgba_fn>(*reader);

  auto documents = _environment->documentsFolder();
  // A missing folder is not fatal: it is logged and the setup goes on with _documentsFolder
  // unchanged.
  if (documents) _documentsFolder = *documents;
  else debug("Failed to get documents directory: " + documents.error());

  auto impl = CorvexaImpl::create(_library, _scope, options.postFunction ? options.postFunction : engine::nativePostFunction());
  if (!impl) co_return fail(impl.error().toString());
  _ffiBind = std::move(*impl);
  // Listening begins before the setup calls, so that events raised while they run already have a
  // listener.
  startGlobalEventStream(options);

  std::string computerName = "unknown";
  auto build = _environment->windowsBuildNumber();
  // The name is asked for only after the build number was read; if either fails, one line is
  // logged and "unknown" stays.
  auto name = build ? _environment->computerName() : std::expected<std::string, std::string>(std::unexpected(build.error()));
  if (build) _windowsBuildNumber = *build;
  if (name) computerName = *name;
  else debug("get windows device info failed: " + name.error());
  debug("_appType:" + _appType + ",info1-id:" + computerName + ",info2-name:" + computerName + ",dir:" + _documentsFolder);

  LifetimeToken alive = _lifetime.token();
  // The token is tested first because fail uses the instance. False ends the setup, whether the
  // owner is gone or the core reported an error.
  auto check = [&](const BridgeResult<void>& r) {
    if (alive.expired()) return false;  // the instance went away while the core answered
    if (!r) fail(r.error().toString());
    return r.has_value();
  };
  // The short circuit keeps cmInit from being called in other processes.
  if (options.connectionManagerProcess && !check(co_await _ffiBind->cmInit())) co_return;
  if (!check(co_await _ffiBind->mainDeviceId(computerName))) co_return;
  if (!check(co_await _ffiBind->mainDeviceName(computerName))) co_return;
  if (!check(co_await _ffiBind->mainSetHomeDir(_homeFolder))) co_return;
  check(co_await _ffiBind->mainInit(_documentsFolder, ""));
}

void PlatformFFI::startGlobalEventStream(const InitOptions& options) {
  auto stream = _ffiBind->startGlobalEventStream(streamIdFor(options));
  // Each event runs on its own; a handler that waits lets later events begin.
  _eventStream = stream.listen(bindToLifetime(_lifetime.token(), [this](std::string text) { handleEventText(std::move(text)); }));
}

QCoro::Task<void> PlatformFFI::handleEventText(std::string text) {
  LifetimeToken alive = _lifetime.token();
  try {
    auto event = base::parseStrict(text, {.maxBytes = kMaxEventText, .allowBom = false, .requireObject = true});
    // Thrown so that a parse error reaches the same catch as an exception from a handler; the log
    // line therefore reads the same for both.
    if (!event) throw std::runtime_error(event.error().message);
    // If the instance goes during this wait, the coroutine ends here and _fallback is never read
    // from a dead object.
    const bool handled = co_await guarded(alive, tryHandle(*event));
    if (!handled && _fallback) {
      // The copy keeps the function alive across the wait even if _fallback is replaced meanwhile.
      auto fallback = _fallback;
      co_await fallback(*event);
    }
  } catch (const std::exception& e) {
    // The fallback is awaited without a guard, so its exception can arrive after the instance has
    // gone.
    if (alive.alive()) debug(std::string("json.decode fail(): ") + e.what());
  }
}

// True means that handlers were registered and all ran, whatever they did with the event. A
// missing or non-text name, an unknown name or an emptied handler list gives false, which lets the
// caller try the fallback.
QCoro::Task<bool> PlatformFFI::tryHandle(const CoreEvent& event) {
  auto name = event.find("name");
  if (name == event.end() || !name->is_string()) co_return false;
  auto entry = std::find_if(_handlers.begin(), _handlers.end(), [&](const auto& e) { return e.first == name->get<std::string>(); });
  if (entry == _handlers.end() || entry->second.empty()) co_return false;
  // A copy: handlers may register and unregister while the run waits.
  auto handlers = entry->second;
  // Handlers run one after another in registration order; an exception skips the remaining ones
  // and reaches handleEventText.
  for (const auto& registration : handlers) co_await registration.handler(event);
  co_return true;
}

// A handler is identified by event name plus handler name. Registering the same pair again returns
// false and keeps the first function, unless replace is set; then the function is swapped in place
// and keeps its position in the run order.
bool PlatformFFI::registerEventHandler(const std::string& eventName, const std::string& handlerName, CoreEventHandler handler,
                                       bool replace) {
  debug("registerEventHandler " + eventName + " " + handlerName);
  auto entry = std::find_if(_handlers.begin(), _handlers.end(), [&](const auto& e) { return e.first == eventName; });
  if (entry == _handlers.end()) {
    _handlers.push_back({eventName, {{handlerName, std::move(handler)}}});
    return true;
  }
  auto existing = std::find_if(entry->second.begin(), entry->second.end(), [&](const auto& r) { return r.handlerName == handlerName; });
  if (existing != entry->second.end()) {
    if (!replace) return false;
    existing->handler = std::move(handler);
    return true;
  }
  entry->second.push_back({handlerName, std::move(handler)});
  return true;
}

void PlatformFFI::unregisterEventHandler(const std::string& eventName, const std::string& handlerName) {
  debug("unregisterEventHandler " + eventName + " " + handlerName);
  auto entry = std::find_if(_handlers.begin(), _handlers.end(), [&](const auto& e) { return e.first == eventName; });
  if (entry == _handlers.end()) return;
  // The event's entry may stay behind with an empty list, which tryHandle treats as unhandled.
  std::erase_if(entry->second, [&](const auto& r) { return r.handlerName == handlerName; });
}

QCoro::Task<bool> PlatformFFI::invokeMethod(const std::string&, const std::string&) { co_return false; }

BridgeResult<std::string> PlatformFFI::translate(const std::string& name, const std::string& locale) {
  if (!_ffiBind) return std::unexpected(BridgeError::of(BridgeError::Kind::MissingExport, "the core binding is not set up"));
  return _ffiBind->translate(name, locale);
}

QCoro::Task<std::string> PlatformFFI::getVersion() { co_return _environment->packageVersion(); }

// The span borrows the memory the core returned, without copying it, and its length is the
// caller's figure, not one reported by the reader.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const std::string& sessionId, int32_t display, size_t length) {
  if (!_frameReader) return std::nullopt;
  // The core reads the id as a C text from the native allocator.
  auto* text = static_cast<char*>(std::malloc(sessionId.size() + 1));
  if (!text) return std::nullopt;
  // The extra byte carries the terminating zero: a 36-character id takes 37 bytes.
  std::memcpy(text, sessionId.c_str(), sessionId.size() + 1);
  const uint8_t* frame = _frameReader(text, display);
  // This side allocated the text and frees it once the reader has returned, before the frame is
  // tested, so both outcomes release it.
  std::free(text);
  if (!frame) return std::nullopt;
  return std::span<const uint8_t>(frame, length);
}

namespace {
BridgeError unbound() { return BridgeError::of(BridgeError::Kind::MissingExport, "the core binding is not set up"); }
}  // namespace

// Like the calls below, this needs the binding that bind creates; before that it returns an error
// instead of dereferencing null.
BridgeResult<void> PlatformFFI::nextRgba(const std::string& sessionId, uintptr_t display) {
  if (!_ffiBind) return std::unexpected(unbound());
  return _ffiBind->sessionNextRgba(sessionId, display);
}

BridgeResult<uint64_t> PlatformFFI::getRgbaSize(const std::string& sessionId, uintptr_t display) {
  if (!_ffiBind) return std::unexpected(unbound());
  return _ffiBind->sessionGetRgbaSize(sessionId, display);
}

BridgeResult<void> PlatformFFI::registerGpuTexture(const std::string& sessionId, uintptr_t display, uintptr_t output) {
  if (!_ffiBind) return std::unexpected(unbound());
  return _ffiBind->sessionRegisterGpuTexture(sessionId, display, output);
}

BridgeResult<void> PlatformFFI::registerPixelbufferTexture(const std::string& sessionId, uintptr_t display, uintptr_t pointer) {
  if (!_ffiBind) return std::unexpected(unbound());
  return _ffiBind->sessionRegisterPixelbufferTexture(sessionId, display, pointer);
}

}  // namespace tarnwick::app
