#pragma once
// The UI engine's C interface, as the runner uses it. Every view controller runs one
// engine instance: its own UI module entry, messenger, plugins and timers. All calls
// are made on the UI thread.
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define UI_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define UI_ENGINE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UiEngineProjectState* UiEngineProjectRef;
typedef struct UiEngineViewControllerState* UiEngineViewControllerRef;
typedef struct UiEngineState* UiEngineRef;
typedef struct UiEngineViewState* UiEngineViewRef;
typedef struct UiEngineMessengerState* UiEngineMessengerRef;
typedef struct UiEnginePluginRegistrarState* UiEnginePluginRegistrarRef;
typedef struct UiEngineResponseHandleState UiEngineResponseHandle;

typedef struct {
  // Paths relative to the program's folder unless absolute.
  const char* assets_path;
  const char* icu_data_path;
  const char* aot_library_path;
  int entry_argument_count;
  const char** entry_arguments;
} UiEngineProjectProperties;

// A copy of the properties; NULL when a path is missing.
UI_ENGINE_EXPORT UiEngineProjectRef UiEngineProjectCreate(const UiEngineProjectProperties* properties);
UI_ENGINE_EXPORT void UiEngineProjectDestroy(UiEngineProjectRef project);

// Creates a view of the size and starts an engine on the project's UI module (the
// project is copied). The returned controller has no engine when the module cannot
// be loaded or lacks its entry. Destroy with UiEngineViewControllerDestroy.
UI_ENGINE_EXPORT UiEngineViewControllerRef UiEngineViewControllerCreate(int width, int height, UiEngineProjectRef project);
UI_ENGINE_EXPORT void UiEngineViewControllerDestroy(UiEngineViewControllerRef controller);
UI_ENGINE_EXPORT UiEngineRef UiEngineViewControllerGetEngine(UiEngineViewControllerRef controller);
UI_ENGINE_EXPORT UiEngineViewRef UiEngineViewControllerGetView(UiEngineViewControllerRef controller);
// Draws the view again at once (only a visible view draws).
UI_ENGINE_EXPORT void UiEngineViewControllerForceRedraw(UiEngineViewControllerRef controller);

// A window message in the form the engine's top-level hook takes.
typedef struct {
  int kind;  // tarnwick::platform::gui::MessageKind
  uint64_t wparam;
  int64_t lparam;
  const char* data;
  size_t data_size;
} UiEngineWindowMessage;

// Offers a message of the top-level window to the engine and its plugins. True when
// one of them handled it; `result` then holds the answer.
UI_ENGINE_EXPORT bool UiEngineViewControllerHandleTopLevelWindowProc(UiEngineViewControllerRef controller, uint64_t window,
                                                                     const UiEngineWindowMessage* message, intptr_t* result);

// The native window of the view (a platform window handle value).
UI_ENGINE_EXPORT uint64_t UiEngineViewGetWindow(UiEngineViewRef view);

typedef void (*UiEngineFrameCallback)(void* user_data);
// Calls `callback` once, after the next frame has been drawn.
UI_ENGINE_EXPORT void UiEngineSetNextFrameCallback(UiEngineRef engine, UiEngineFrameCallback callback, void* user_data);
UI_ENGINE_EXPORT void UiEngineReloadSystemFonts(UiEngineRef engine);
UI_ENGINE_EXPORT UiEngineMessengerRef UiEngineGetMessenger(UiEngineRef engine);
// The registrar of the named plugin in this engine (made on first request).
UI_ENGINE_EXPORT UiEnginePluginRegistrarRef UiEngineGetPluginRegistrar(UiEngineRef engine, const char* plugin_name);

UI_ENGINE_EXPORT UiEngineMessengerRef UiEnginePluginRegistrarGetMessenger(UiEnginePluginRegistrarRef registrar);
UI_ENGINE_EXPORT UiEngineViewRef UiEnginePluginRegistrarGetView(UiEnginePluginRegistrarRef registrar);

// DPI of a monitor (a platform monitor handle value); 96 when it is unknown.
UI_ENGINE_EXPORT uint32_t UiEngineGetDpiForMonitor(uint32_t monitor);

// Messages on named channels between the runner and plugins (this end) and the UI
// module (the other end).
typedef struct {
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const UiEngineResponseHandle* response_handle;
} UiEngineMessage;

typedef void (*UiEngineMessageCallback)(UiEngineMessengerRef messenger, const UiEngineMessage* message, void* user_data);
// `reply` gets NULL and 0 when no handler took the message.
typedef void (*UiEngineBinaryReply)(const uint8_t* reply, size_t reply_size, void* user_data);

// Delivers on the UI thread's next turn; false for a null messenger or channel.
UI_ENGINE_EXPORT bool UiEngineMessengerSend(UiEngineMessengerRef messenger, const char* channel, const uint8_t* message,
                                            size_t message_size, UiEngineBinaryReply reply, void* user_data);
// Every message must be answered once, possibly later; NULL data answers "no reply".
UI_ENGINE_EXPORT bool UiEngineMessengerSendResponse(UiEngineMessengerRef messenger, const UiEngineResponseHandle* handle,
                                                    const uint8_t* data, size_t data_size);
// NULL callback removes the handler.
UI_ENGINE_EXPORT void UiEngineMessengerSetCallback(UiEngineMessengerRef messenger, const char* channel,
                                                   UiEngineMessageCallback callback, void* user_data);

#ifdef __cplusplus
}
#endif
