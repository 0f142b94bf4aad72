// The C interface over the engine's C++ classes.
#include "engine/ui_engine.h"

#include "engine/engine_instance.h"
#include "engine/view_controller.h"
#include "platform/gui/monitors.h"
#include "platform/gui/window.h"

using tarnwick::engine::BinaryMessenger;
using tarnwick::engine::BinaryReply;
using tarnwick::engine::Engine;
using tarnwick::engine::PluginRegistrar;
using tarnwick::engine::Project;
using tarnwick::engine::ViewController;

// One unanswered message. It is allocated when a message reaches a C callback and freed by
// UiEngineMessengerSendResponse.
struct UiEngineResponseHandleState {
  BinaryReply reply;
};

struct UiEngineViewState {
  tarnwick::platform::gui::WindowHandle window;
};

namespace {

// A messenger ref is the object's own address and owns nothing. Because refOf takes a
// BinaryMessenger reference, the address is already that of the base part, which is what this cast
// back needs.
BinaryMessenger* messengerOf(UiEngineMessengerRef ref) { return reinterpret_cast<BinaryMessenger*>(ref); }
UiEngineMessengerRef refOf(BinaryMessenger& messenger) { return reinterpret_cast<UiEngineMessengerRef>(&messenger); }

// Views are addressed by a record that lives as long as its window is known here.
UiEngineViewRef viewRecord(tarnwick::platform::gui::WindowHandle window) {
  // Shared by all engines in the process and not locked, which holds because calls come on the UI
  // thread alone.
  static std::map<uint64_t, std::unique_ptr<UiEngineViewState>> records;
  for (auto it = records.begin(); it != records.end();) {
    // Records of closed windows are freed on the next lookup of any view, so a view ref must not
    // be used once its window is gone.
    if (!tarnwick::platform::gui::isWindow(it->second->window))
      it = records.erase(it);
    else
      ++it;
  }
  if (!window) return nullptr;
  // Asking again for the same window gives the same pointer, and it stays valid while other
  // records come and go, since the map holds the records by pointer.
  auto& record = records[window.value];
  if (!record) record = std::make_unique<UiEngineViewState>(UiEngineViewState{window});
  return record.get();
}

}  // namespace

extern "C" {

UiEngineProjectRef UiEngineProjectCreate(const UiEngineProjectProperties* properties) {
  if (!properties || !properties->assets_path || !properties->icu_data_path || !properties->aot_library_path) return nullptr;
  auto* project = new Project{properties->assets_path, properties->icu_data_path, properties->aot_library_path, {}};
  // A null argument becomes an empty string instead of being left out, so later arguments keep
  // their positions. With a count above zero, entry_arguments must point to that many entries.
  for (int i = 0; i < properties->entry_argument_count; ++i)
    project->entryArguments.emplace_back(properties->entry_arguments[i] ? properties->entry_arguments[i] : "");
  return reinterpret_cast<UiEngineProjectRef>(project);
}

void UiEngineProjectDestroy(UiEngineProjectRef project) { delete reinterpret_cast<Project*>(project); }

UiEngineViewControllerRef UiEngineViewControllerCreate(int width, int height, UiEngineProjectRef project) {
  if (!project) return nullptr;
  // The caller owns the controller, even when its engine could not start; a null result here means
  // only a null project.
  return (new ViewController(width, height, *reinterpret_cast<Project*>(project)))->ref();
}

void UiEngineViewControllerDestroy(UiEngineViewControllerRef controller) { delete ViewController::fromRef(controller); }

UiEngineRef UiEngineViewControllerGetEngine(UiEngineViewControllerRef controller) {
  if (!controller) return nullptr;
  // The controller exists without an engine when the UI module could not start, so callers must
  // expect null.
  auto* engine = ViewController::fromRef(controller)->engine();
  return engine ? engine->ref() : nullptr;
}

UiEngineViewRef UiEngineViewControllerGetView(UiEngineViewControllerRef controller) {
  if (!controller) return nullptr;
  return viewRecord(ViewController::fromRef(controller)->viewWindow());
}

void UiEngineViewControllerForceRedraw(UiEngineViewControllerRef controller) {
  if (controller) ViewController::fromRef(controller)->forceRedraw();
}

// Rebuilds the platform's message from the C struct and offers it to the engine. When nobody
// handles it, *result is left untouched, so the caller must look at the return value first.
bool UiEngineViewControllerHandleTopLevelWindowProc(UiEngineViewControllerRef controller, uint64_t window,
                                                    const UiEngineWindowMessage* message, intptr_t* result) {
  if (!controller || !message) return false;
  auto* engine = ViewController::fromRef(controller)->engine();
  if (!engine) return false;
  auto m = tarnwick::platform::gui::makeMessage(static_cast<tarnwick::platform::gui::MessageKind>(message->kind), message->wparam, message->lparam);
  // Taken by length, so the data needs no terminating zero.
  if (message->data) m.data.assign(message->data, message->data_size);
  auto handled = engine->handleTopLevelMessage(tarnwick::platform::gui::WindowHandle{window}, m);
  if (!handled) return false;
  // The caller may pass a null result when only whether the message was handled matters.
  if (result) *result = *handled;
  return true;
}

uint64_t UiEngineViewGetWindow(UiEngineViewRef view) { return view ? view->window.value : 0; }

void UiEngineSetNextFrameCallback(UiEngineRef engine, UiEngineFrameCallback callback, void* user_data) {
  if (!engine) return;
  // A null callback is passed on as an empty function, not wrapped in a lambda that would later
  // call through null. user_data must stay valid until the frame callback has run.
  Engine::fromRef(engine)->setNextFrameCallback(callback ? std::function<void()>([callback, user_data] { callback(user_data); })
                                                         : std::function<void()>());
}

void UiEngineReloadSystemFonts(UiEngineRef engine) {
  if (engine) Engine::fromRef(engine)->reloadSystemFonts();
}

UiEngineMessengerRef UiEngineGetMessenger(UiEngineRef engine) {
  return engine ? refOf(Engine::fromRef(engine)->platformMessenger()) : nullptr;
}

UiEnginePluginRegistrarRef UiEngineGetPluginRegistrar(UiEngineRef engine, const char* plugin_name) {
  if (!engine || !plugin_name) return nullptr;
  return Engine::fromRef(engine)->registrar(plugin_name).ref();
}

UiEngineMessengerRef UiEnginePluginRegistrarGetMessenger(UiEnginePluginRegistrarRef registrar) {
  return registrar ? refOf(PluginRegistrar::fromRef(registrar)->messenger()) : nullptr;
}

UiEngineViewRef UiEnginePluginRegistrarGetView(UiEnginePluginRegistrarRef registrar) {
  return registrar ? viewRecord(PluginRegistrar::fromRef(registrar)->viewWindow()) : nullptr;
}

uint32_t UiEngineGetDpiForMonitor(uint32_t monitor) {
  auto info = tarnwick::platform::gui::monitorInfo(tarnwick::platform::gui::MonitorHandle{monitor});
  // Covers both an unknown monitor and one that reports a DPI of 0.
  return info && info->dpi ? info->dpi : 96;
}

bool UiEngineMessengerSend(UiEngineMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size,
                           UiEngineBinaryReply reply, void* user_data) {
  if (!messenger || !channel) return false;
  // Stays empty when the caller wants no reply, so the receiving side can tell that from a real
  // callback.
  BinaryReply onReply;
  if (reply) onReply = [reply, user_data](const uint8_t* data, size_t size) { reply(data, size, user_data); };
  // Null data always goes with size 0, whatever size the caller gave.
  messengerOf(messenger)->send(channel, message, message ? message_size : 0, std::move(onReply));
  return true;
}

bool UiEngineMessengerSendResponse(UiEngineMessengerRef, const UiEngineResponseHandle* handle, const uint8_t* data,
                                   size_t data_size) {
  if (!handle) return false;
  // Takes ownership of the handle and frees it on return, even when there is no reply function to
  // call. A handle is therefore good for one answer and must not be touched afterwards.
  std::unique_ptr<const UiEngineResponseHandleState> owned(handle);
  if (owned->reply) owned->reply(data, data ? data_size : 0);
  return true;
}

void UiEngineMessengerSetCallback(UiEngineMessengerRef messenger, const char* channel, UiEngineMessageCallback callback,
                                  void* user_data) {
  if (!messenger || !channel) return;
  if (!callback) {
    messengerOf(messenger)->setMessageHandler(channel, {});
    return;
  }
  std::string name(channel);
  // The handler outlives this call, so it keeps its own copy of the channel name; the caller's
  // string may be gone by the time a message comes.
  messengerOf(messenger)->setMessageHandler(
      name, [messenger, name, callback, user_data](const uint8_t* data, size_t size, BinaryReply reply) {
        // The message struct lives only during the callback, but the handle lives on until it is
        // answered, so a callback may store the handle and reply later. One that never answers
        // leaves the handle allocated.
        auto* handle = new UiEngineResponseHandleState{std::move(reply)};
        UiEngineMessage message{name.c_str(), data, size, handle};
        callback(messenger, &message, user_data);
      });
}

}  // extern "C"
