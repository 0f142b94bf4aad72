/*
 * Creates extra top-level windows, each with its own engine, and carries method calls and window
 * events between them. One MultiWindowHub, owned by the main window's plugin, holds the windows,
 * the plugin attached for each id and the calls still waiting; sub-window plugins only point to
 * it. A call goes from the caller's plugin through the hub to the target's channel, and its reply,
 * its time-out or the end of the target comes back through the hub to the caller. Teardown relies
 * on order: plugins detach while the hub still exists, and closing a window is put off to a later
 * event-loop turn.
 */
#include "engine/plugins/multi_window.h"

#include <QMetaObject>
#include <QObject>
#include <QVBoxLayout>
#include <QWidget>
#include <expected>
#include <map>
#include <memory>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/custom_cursor.h"
#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/url_launch.h"
#include "engine/plugins/window_size.h"
#include "engine/view_controller.h"
#include "platform/gui/window.h"

namespace tarnwick::engine::plugins {
namespace {


// One per process: sub-windows of every engine are made the same way.
MultiWindowCreatedCallback windowCreated = nullptr;

constexpr size_t kMaxStartText = 1 << 20;
constexpr size_t kMaxMethodName = 1024;
constexpr int kNewWindowWidth = 1280;
constexpr int kNewWindowHeight = 720;

class MultiWindowHub;

// Every window's engine gets one of these, and all offer the same methods on the same hub, so a
// sub-window can create, call and control its siblings. The constructors and the destructor are
// defined below the hub because ownedHub_ needs its complete type.
class MultiWindowPlugin final : public ChannelPlugin {
 public:
  // The main window's plugin; it owns the windows.
  explicit MultiWindowPlugin(PluginRegistrar& registrar);
  // The plugin of sub-window `id`.
  MultiWindowPlugin(PluginRegistrar& registrar, MultiWindowHub& hub, int64_t id);
  ~MultiWindowPlugin() override;

  MultiWindowHub& hub() { return *hub_; }

 private:
  void addMethods();

  // Set only in the main window's plugin, null in the others. It stands before hub_ because hub_
  // is initialized from it.
  std::unique_ptr<MultiWindowHub> ownedHub_;
  MultiWindowHub* hub_;
  int64_t id_;
};

// One sub-window: the outer frame, the engine with its view inside that frame, and the controller
// that acts on the view. destroy() takes them down in a fixed order.
struct SubWindow {
  platform::gui::WindowHandle frame;
  std::unique_ptr<ViewController> controller;
  std::unique_ptr<WindowController> window;
};

// The windows of one main window and the calls between them. The main window's
// plugin owns it; sub-windows are destroyed with it, so their plugins never outlive it.
class MultiWindowHub {
 public:
  explicit MultiWindowHub(Engine& main) : main_(main) {}

  ~MultiWindowHub() {
    context_.reset();  // drops deferred closes
    // Moved out first, because destroying an engine calls back into detach(); windows_ is then
    // already empty, and lookups by id find nothing half destroyed.
    auto windows = std::move(windows_);
    for (auto& [id, window] : windows) destroy(*window);
    for (auto& [callId, call] : calls_) call.timers->cancel(call.timer);
  }

  void attach(int64_t id, MultiWindowPlugin* plugin) { plugins_[id] = plugin; }

  // Runs while a window's plugin is being destroyed and settles the calls it takes part in. Calls
  // it made are dropped and calls made to it are answered with an error. A window calling itself
  // matches the first branch, so that call ends without an answer.
  void detach(int64_t id) {
    plugins_.erase(id);
    for (auto it = calls_.begin(); it != calls_.end();) {
      auto& call = it->second;
      if (call.from == id) {
        call.timers->cancel(call.timer);  // the caller is gone; nobody waits for the answer
        it = calls_.erase(it);
      } else if (call.to == id) {
        // The timer belongs to the caller's engine, which still exists here: had the caller gone
        // first, its own detach would have removed this entry.
        call.timers->cancel(call.timer);
        auto result = std::move(call.result);
        it = calls_.erase(it);
        result->error(kNoSuchWindow, "window " + std::to_string(id) + " went away before it answered");
      } else {
        ++it;
      }
    }
  }

  std::expected<int64_t, std::string> createWindow(const Project& project, const std::string& startText) {
    // Counts the windows open now, not those ever made: with 256 open the next is refused, and
    // closing one makes room again.
    if (windows_.size() >= kMaxSubWindows) return std::unexpected("too many windows are open");
    // Ids are not reused, and a failed creation uses one up too. After window 1 closes, the next
    // one is 2, so a late call to 1 cannot reach a different window.
    const int64_t id = nextId_++;
    platform::gui::CreateWindowParams params;
    params.frame = {0, 0, kNewWindowWidth, kNewWindowHeight};
    auto sub = std::make_unique<SubWindow>();
    sub->frame = platform::gui::createWindow(params);
    Project windowProject = project;
    // Replaces the entry arguments of the copied project, so a window created from a sub-window
    // does not inherit that one's id or start text.
    windowProject.entryArguments = {"multi_window", std::to_string(id), startText};
    sub->controller = std::make_unique<ViewController>(kNewWindowWidth, kNewWindowHeight, windowProject);
    Engine* engine = sub->controller->engine();
    QWidget* frameWidget = platform::gui::widgetForWindow(sub->frame);
    QWidget* view = platform::gui::widgetForWindow(sub->controller->viewWindow());
    if (!engine || !frameWidget || !view) {
      // Frees the frame and whatever was started; the window is not in windows_ yet, so nothing
      // else would.
      destroy(*sub);
      return std::unexpected("the window's UI could not be started");
    }
    platform::gui::setParent(sub->controller->viewWindow(), sub->frame);
    auto* layout = new QVBoxLayout(frameWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    view->show();
    // Both callbacks carry only the id and look the window up again when they run, so one that
    // comes too late finds nothing.
    sub->window = std::make_unique<WindowController>(
        view, [this, id](const std::string& event) { sendEvent(id, event); }, [this, id] { requestDestroy(id); });
    auto* controller = sub->controller.get();
    // Entered before any plugin is registered, so that a lookup by id made during registration
    // finds the window. sub is empty from here on, which is why the controller pointer was taken
    // above.
    windows_[id] = std::move(sub);

    if (windowCreated) windowCreated(controller->ref());
    // The constructor attaches the id to the hub; calls and events reach the window from this
    // point on.
    engine->registrar(kMultiWindowPluginName)
        .addPlugin(std::make_unique<MultiWindowPlugin>(engine->registrar(kMultiWindowPluginName), *this, id));
    RegisterCustomCursorPlugin(engine->registrar(kCustomCursorPluginName).ref());
    RegisterWindowSizePlugin(engine->registrar(kWindowSizePluginName).ref());
    RegisterUrlLaunchPlugin(engine->registrar(kUrlLaunchPluginName).ref());
    return id;
  }

  // Sub-windows only: id 0 gives null, while engine() below answers it with the main engine.
  WindowController* window(int64_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second->window.get();
  }

  Engine* engine(int64_t id) {
    if (id == 0) return &main_;
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second->controller->engine();
  }

  std::vector<int64_t> ids() const {
    std::vector<int64_t> ids;
    for (const auto& [id, window] : windows_) ids.push_back(id);
    return ids;
  }

  // Ends the window on the next turn, outside the event or call that asked for it.
  void requestDestroy(int64_t id) {
    // context_ is the receiver, so deleting it discards closes still queued.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, id] {
          auto it = windows_.find(id);
          // Two requests in the same turn queue two closes; the second finds the window gone and
          // stops.
          if (it == windows_.end()) return;
          auto window = std::move(it->second);
          // Taken off the list before teardown, so that ids() and window() no longer report it
          // while its engine goes down.
          windows_.erase(it);
          destroy(*window);
        },
        Qt::QueuedConnection);
  }

  // Sends a method call to another window and keeps the caller's result until finish() or detach()
  // settles it. Both ends must be attached, since the timer runs on the caller's engine and the
  // message goes out on the target's channel.
  void invoke(int64_t from, int64_t to, const std::string& method, const EncodableValue& arguments,
              std::chrono::milliseconds timeout, std::unique_ptr<MethodResult> result) {
    auto target = plugins_.find(to);
    auto caller = plugins_.find(from);
    if (target == plugins_.end() || caller == plugins_.end())
      return result->error(kNoSuchWindow, "window " + std::to_string(to) + " does not exist");
    if (calls_.size() >= kMaxPendingCalls) return result->error("TOO_MANY_CALLS", "too many calls between windows are waiting");
    const uint64_t callId = nextCallId_++;
    auto& timers = caller->second->registrar().engine().timers();
    auto timer = timers.startOneShot(timeout, [this, callId, to] {
      finish(callId, [to](MethodResult& r) { r.error(kCallTimeout, "window " + std::to_string(to) + " did not answer in time"); });
    });
    // Stored before the message is sent, so that even a reply given during invokeMethod finds its
    // entry.
    calls_[callId] = PendingCall{from, to, std::move(result), &timers, timer};
    EncodableMap call{{EncodableValue("fromWindowId"), EncodableValue(from)},
                      {EncodableValue("method"), EncodableValue(method)},
                      {EncodableValue("arguments"), arguments}};
    // The reply may come after the hub is gone. The weak pointer has then expired, and the handler
    // returns without touching this.
    std::weak_ptr<int> alive = alive_;
    target->second->channel().invokeMethod(kWindowCallMethod, EncodableValue(std::move(call)),
                                           [this, alive, callId](const MethodReply& reply) {
                                             if (alive.expired()) return;
                                             finish(callId, [&reply](MethodResult& r) { forward(reply, r); });
                                           });
  }

  // Goes to the UI of the window the event is about. Events raised before its plugin is attached
  // are dropped.
  void sendEvent(int64_t id, const std::string& event) {
    auto plugin = plugins_.find(id);
    if (plugin == plugins_.end()) return;
    plugin->second->channel().invokeMethod(
        kSubWindowEventMethod,
        EncodableValue(EncodableMap{{EncodableValue("windowId"), EncodableValue(id)}, {EncodableValue("event"), EncodableValue(event)}}));
  }

 private:
  // A call waiting for its answer. timers belongs to the caller's engine, so the entry must be
  // gone before that engine is; detach() sees to it.
  struct PendingCall {
    int64_t from = 0;
    int64_t to = 0;
    std::unique_ptr<MethodResult> result;
    EngineTimers* timers = nullptr;
    EngineTimers::TimerId timer = 0;
  };

  static void forward(const MethodReply& reply, MethodResult& result) {
    switch (reply.kind) {
      case MethodReply::Kind::Success: return result.success(reply.result);
      case MethodReply::Kind::Error: return result.error(reply.error.code, reply.error.message, reply.error.details);
      case MethodReply::Kind::NotImplemented: return result.notImplemented();
    }
  }

  // Answers a call once: by its reply, its time-out or its target's end, whichever comes first.
  void finish(uint64_t callId, const std::function<void(MethodResult&)>& answer) {
    auto it = calls_.find(callId);
    if (it == calls_.end()) return;
    auto call = std::move(it->second);
    // Erased before answering, so that an answer which starts another call meets a consistent map,
    // and a reply arriving after the time-out finds no entry and is ignored.
    calls_.erase(it);
    call.timers->cancel(call.timer);
    answer(*call.result);
  }

  void destroy(SubWindow& window) {
    // The controller works on the view, which belongs to the view controller reset next, so it
    // goes first; the frame around them goes last.
    window.window.reset();
    window.controller.reset();  // the engine first: its plugin detaches here
    platform::gui::destroyWindow(window.frame);
  }

  Engine& main_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::map<int64_t, std::unique_ptr<SubWindow>> windows_;
  std::map<int64_t, MultiWindowPlugin*> plugins_;
  std::map<uint64_t, PendingCall> calls_;
  int64_t nextId_ = 1;
  uint64_t nextCallId_ = 1;
};

MultiWindowPlugin::MultiWindowPlugin(PluginRegistrar& registrar)
    : ChannelPlugin(registrar, kMultiWindowPluginChannel),
      ownedHub_(std::make_unique<MultiWindowHub>(registrar.engine())),
      hub_(ownedHub_.get()),
      id_(0) {
  hub_->attach(id_, this);
  addMethods();
}

MultiWindowPlugin::MultiWindowPlugin(PluginRegistrar& registrar, MultiWindowHub& hub, int64_t id)
    : ChannelPlugin(registrar, kMultiWindowPluginChannel), hub_(&hub), id_(id) {
  hub_->attach(id_, this);
  addMethods();
}

MultiWindowPlugin::~MultiWindowPlugin() {
  // Must come before the reset: in the main window's plugin hub_ points to the hub that ownedHub_
  // is about to free. In a sub-window the reset does nothing.
  hub_->detach(id_);
  ownedHub_.reset();
}

void MultiWindowPlugin::addMethods() {
  on("createWindow", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const EncodableValue* text = field(call.arguments, "arguments");
    if (text && !text->getIf<std::string>()) return answerBadArguments(*result, "createWindow takes a text \"arguments\"");
    const std::string startText = text ? *text->getIf<std::string>() : std::string();
    // Sizes are in bytes: 1,048,576 pass, one more is refused.
    if (startText.size() > kMaxStartText) return answerBadArguments(*result, "the start text is too long");
    auto id = hub_->createWindow(registrar().engine().project(), startText);
    if (!id) return result->error("CREATE_FAILED", id.error());
    result->success(EncodableValue(*id));
  });
  on("getAllSubWindowIds", [this](const MethodCall&, std::unique_ptr<MethodResult> result) {
    EncodableList ids;
    for (int64_t id : hub_->ids()) ids.emplace_back(id);
    result->success(EncodableValue(std::move(ids)));
  });
  on("invoke", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    auto target = intField(call.arguments, "windowId");
    auto method = textField(call.arguments, "method");
    if (!target || !method || method->empty() || method->size() > kMaxMethodName)
      return answerBadArguments(*result, "invoke needs an integer \"windowId\" and a text \"method\"");
    auto timeout = kDefaultCallTimeout;
    // Tests for the key itself, so a "timeoutMs" that is no integer is refused instead of quietly
    // getting the default. 1 and 600000 are both accepted.
    if (field(call.arguments, "timeoutMs")) {
      auto ms = intField(call.arguments, "timeoutMs");
      if (!ms || *ms < 1 || *ms > kMaxCallTimeout.count())
        return answerBadArguments(*result, "\"timeoutMs\" must be 1 to " + std::to_string(kMaxCallTimeout.count()));
      timeout = std::chrono::milliseconds(*ms);
    }
    const EncodableValue* arguments = field(call.arguments, "arguments");
    hub_->invoke(id_, *target, *method, arguments ? *arguments : EncodableValue(), timeout, std::move(result));
  });
  for (const auto& name : WindowController::methodNames())
    on(name, [this, name](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto id = intField(call.arguments, "windowId");
      if (!id) return answerBadArguments(*result, name + " needs an integer \"windowId\"");
      WindowController* window = hub_->window(*id);
      if (!window) return result->error(kNoSuchWindow, "window " + std::to_string(*id) + " does not exist");
      // The result is lent, not handed over, and dies when this handler returns, so handle() has
      // to answer before then.
      window->handle(name, call.arguments, *result);
    });
}

// Works from the main window or a sub-window alike, as all their plugins share one hub; null when
// the engine lacks this plugin.
MultiWindowHub* hubOf(Engine& engine) {
  auto* registrar = engine.findRegistrar(kMultiWindowPluginName);
  auto* plugin = registrar ? registrar->findPlugin<MultiWindowPlugin>() : nullptr;
  return plugin ? &plugin->hub() : nullptr;
}

}  // namespace

Engine* multiWindowEngineForTesting(Engine& anyWindow, int64_t id) {
  auto* hub = hubOf(anyWindow);
  return hub ? hub->engine(id) : nullptr;
}

std::vector<int64_t> multiWindowIdsForTesting(Engine& anyWindow) {
  auto* hub = hubOf(anyWindow);
  return hub ? hub->ids() : std::vector<int64_t>{};
}

WindowFlags multiWindowFlagsForTesting(Engine& anyWindow, int64_t id) {
  auto* hub = hubOf(anyWindow);
  auto* window = hub ? hub->window(id) : nullptr;
  return window ? window->flags() : WindowFlags{};
}

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterMultiWindowPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::MultiWindowPlugin>(ref);
}

// Affects windows created from now on, for every engine in the process; null turns the step off.
extern "C" void MultiWindowPluginSetWindowCreatedCallback(MultiWindowCreatedCallback callback) {
  tarnwick::engine::plugins::windowCreated = callback;
}

extern "C" MultiWindowCreatedCallback MultiWindowPluginWindowCreatedCallback(void) {
  return tarnwick::engine::plugins::windowCreated;
}
