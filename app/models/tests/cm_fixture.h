#pragma once
// A connection-manager window on the stand-in core: the window bound as the `--cm` process is,
// its global aggregate listening to the app-wide events, the window moves registered, and the
// stand-in's simulated incoming clients.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/shell_context.h"
#include "app/window/cm_window.h"
#include "app/models/chat_model.h"
#include "app/models/cm_file_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/server_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::testing {

struct CmControls {
  bool (*connect)(const char*) = nullptr;
  void (*authorize)(int32_t) = nullptr;
  void (*disconnect)(int32_t, bool) = nullptr;
  void (*chat)(int32_t, const char*) = nullptr;
  bool (*fileLog)(const char*, const char*) = nullptr;
  void (*voiceCall)(int32_t, bool) = nullptr;
  void (*showElevation)(bool) = nullptr;
  void (*remoteInput)() = nullptr;
};

struct CmSession {
  SessionWindow w{DesktopType::cm};
  std::shared_ptr<models::FFI> ffi;
  CmControls cm;

  CmSession() {
    w.window->windowId.reset();  // the connection manager is its process's own window
    resolve(cm.connect, "corvexa_standin_cm_connect");
    resolve(cm.authorize, "corvexa_standin_cm_authorize");
    resolve(cm.disconnect, "corvexa_standin_cm_disconnect");
    resolve(cm.chat, "corvexa_standin_cm_chat");
    resolve(cm.fileLog, "corvexa_standin_cm_file_log");
    resolve(cm.voiceCall, "corvexa_standin_cm_voice_call");
    resolve(cm.showElevation, "corvexa_standin_cm_show_elevation");
    resolve(cm.remoteInput, "corvexa_standin_cm_remote_input");
    // The window's own global aggregate, as in the connection-manager process.
    ffi = dynamic_cast<models::FFI&>(w.shell().globalFFI()).shared_from_this();
    ffi->ffiModel().updateEventListener(ffi->sessionId(), "");
    if (CmWindow* window = installCmWindow(*w.window)) window->show(/*startUp=*/true);
    ffi->chatModel().inConnectionManager = true;
  }
  ~CmSession() {
    ffi->serverModel().close();
    ffi.reset();
  }
  models::ServerModel& server() { return ffi->serverModel(); }
  models::ChatModel& chat() { return ffi->chatModel(); }
  models::CmFileModel& files() { return ffi->cmFileModel(); }

  // A client record as the stand-in sends it, with the given members over its defaults.
  void connect(const nlohmann::json& client) { ASSERT_TRUE(cm.connect(client.dump().c_str())); }
  bool listed(size_t count) {
    return w.pumpUntil([&] { return server().clients.size() == count; });
  }
  // Window moves of this window since the start, by name.
  int windowCalls(const std::string& method) const {
    int n = 0;
    for (const auto& c : w.host.recorderConst().calls)
      if (c.method == method) ++n;
    return n;
  }

 private:
  template <typename Fn>
  void resolve(Fn& fn, const char* symbol) {
    auto address = w.env.library()->lookup(symbol);
    if (!address) ADD_FAILURE() << address.error();
    else fn = reinterpret_cast<Fn>(*address);
  }
};

}  // namespace tarnwick::app::testing
