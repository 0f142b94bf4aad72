// The events the core posts to a session window, as the window's session model handles
// them: peer information and displays, message boxes, permissions, file-transfer jobs,
// chat, cursors and the rest of the event table. One window bound to the stand-in core
// serves every input; each input gets a session of its own and is one JSON event a line.
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/tests/session_fixture.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick::app {

namespace {

std::unique_ptr<app::testing::SessionWindow> gWindow;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  gWindow = std::make_unique<app::testing::SessionWindow>();
  initSharedStates(gWindow->shell(), "peer-1");
  ConnectionTypeState::init(gWindow->shell(), "peer-1");
  // The window goes before the application does.
  std::atexit([] { gWindow.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  auto ffi = models::FFI::create(*gWindow->window);
  for (int events = 0; !in.rest().empty() && events < 32; ++events) {
    auto event = base::parseStrict(in.until('\n'));
    if (!event) continue;
    QCoro::waitFor(ffi->ffiModel().dispatch(*event, ffi->sessionId(), "peer-1"));
  }
  gWindow->env.control().flush();
  gWindow->host.clock().flush();
  return 0;
}

}  // namespace tarnwick::app
