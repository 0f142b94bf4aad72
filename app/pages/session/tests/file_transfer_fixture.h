#pragma once
// A file-transfer window built over a window bound to the stand-in core, with this
// computer's Windows tree and the peer's files in the stand-in's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QPushButton>

#include "app/shell/images.h"
#include "app/shell/theme.h"
#include "app/pages/session/file_manager_page.h"
#include "app/kinds/file_transfer_window.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/native/corvexa_impl.h"
#include "engine/plugins/multi_window.h"
#include "engine/testing/ui_harness.h"
#include "platform/fs/known_folders.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::testing {

namespace fs = std::filesystem;
using Json = base::Json;

constexpr const char* kPeer = "223344556";
// The technician app's peer string carries the server key and route token after "?".
constexpr const char* kKeyedPeer = "223344556?key=SERVERKEY-secret&token=route-7";

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is closed and complete when the call returns.
inline void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

struct FileTransferWindow {
  // Declared first and so destroyed last; the destructor below still pumps it.
  SessionWindow w{DesktopType::fileTransfer};
  FileManagerTabPageState* state = nullptr;
  fs::path system;

  explicit FileTransferWindow(Json start = Json{{"type", 2}, {"id", kPeer}, {"windowId", 1}}, const char* appName = nullptr,
                              std::optional<ThemeMode> theme = std::nullopt) {
    system = fs::path(w.env.folder().toStdString()) / "system";
    // The folder behind the local C: drive has to exist before the panes first list it.
    fs::create_directories(system / "C");
    // Peer description, app name, assets and theme are set before the window is built, so that its
    // first connection and first drawing already use them.
    w.standin().setPeerDescription(R"({"version":"1.4.0","platform":"Windows","hostname":"front-desk"})");
    if (appName) w.standin().setAppName(appName);
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
    if (theme) w.shell().theme().mode().set(*theme);
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::fileTransfer;
    // Matches the windowId in the default start parameters.
    decision.windowId = 1;
    decision.start = std::move(start);
    // The panes take their starting column widths from the window, so the size must be set before
    // they are built.
    w.host.rootWidget()->resize(1200, 640);
    buildFileTransferWindow(*w.root, decision);
    w.host.rootWidget()->show();
    state = w.root->pageForTesting<FileManagerTabPageState>();
    w.pumpUntil([] { return true; });
  }
  // Clearing the tabs starts the closing, and the wait runs until there are as many closes as
  // sessions added. With no session both counts are 0 and it ends at once.
  ~FileTransferWindow() {
    if (state && state->tabController().length() > 0) state->tabController().clear();
    // Every session closes (after its panes saved their folders) before the window goes.
    w.pumpUntil([&] { return w.callsOf("session_close").size() >= w.callsOf("session_add_sync").size(); });
  }
  DesktopTabController& tabs() { return state->tabController(); }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& t : tabs().state().tabs) out.push_back(t.key);
    return out;
  }
  FileManagerPage* page(const std::string& id = kPeer) { return state->page(id); }
  // Both panes show their first folders.
  bool ready(const std::string& id = kPeer) {
    return w.pumpUntil([&] {
      auto* p = page(id);
      return p && p->model().localController().directory.path.ends_with("\\Downloads") &&
             p->model().remoteController().directory.path.ends_with("\\Downloads");
    });
  }
  fs::path localHost(const std::string& rel) {
    const auto profile = platform::fs::userProfileFolder();
    // The user name is what follows the last backslash: a profile of C:\Users\ann gives
    // system/C/Users/ann plus rel.
    return system / "C" / "Users" / profile.substr(profile.rfind('\\') + 1) / rel;
  }
  fs::path peerHost(const std::string& rel) {
    return fs::path(w.env.folder().toStdString()) / "peer_files" / "C" / "Users" / "standin" / rel;
  }
  // A call of another window, as the multi-window plugin hands it over; true when answered
  // without an error.
  bool call(const std::string& method, const std::string& argument) {
    auto& handlers = w.host.recorder().handlers;
    auto it = handlers.find(engine::plugins::kMultiWindowPluginChannel);
    EXPECT_NE(it, handlers.end());
    if (it == handlers.end()) return false;
    engine::EncodableMap m;
    m[engine::EncodableValue("method")] = engine::EncodableValue(method);
    m[engine::EncodableValue("fromWindowId")] = engine::EncodableValue(int64_t(0));
    m[engine::EncodableValue("arguments")] = engine::EncodableValue(argument);
    // The real method goes inside the arguments of one fixed window call, encoded as bytes, so the
    // page's own decoding is tested too.
    const engine::Bytes bytes = engine::StandardMethodCodec::encodeMethodCall(
        engine::MethodCall{engine::plugins::kWindowCallMethod, engine::EncodableValue(std::move(m))});
    bool ok = false;
    it->second(bytes.data(), bytes.size(), [&ok](const uint8_t* data, size_t size) {
      auto reply = engine::StandardMethodCodec::decodeEnvelope(data, size);
      // An error envelope or a reply that cannot be decoded leaves the result false.
      ok = reply && reply->kind == engine::MethodReply::Kind::Success;
    });
    return ok;
  }
  int ownCalls(const std::string& method) {
    int n = 0;
    for (const auto& c : w.host.recorder().calls)
      if (c.method == method) ++n;
    return n;
  }
  // Titles in the order they were set. Calls whose arguments have another shape are skipped.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& c : w.host.recorder().calls)
      if (c.method == "setTitle")
        if (const auto* map = c.arguments.getIf<engine::EncodableMap>())
          if (auto it = map->find(engine::EncodableValue("title")); it != map->end())
            if (const auto* text = it->second.getIf<std::string>()) out.push_back(*text);
    return out;
  }
  // Events run first so that a dialog just asked for is on screen. The last visible frame is
  // searched, which is the newest when dialogs are stacked. Null means no dialog or no such
  // button, so tests can poll it.
  QPushButton* dialogButton(const std::string& label) {
    QApplication::processEvents();
    QWidget* last = nullptr;
    for (auto* frame : w.host.rootWidget()->findChildren<QWidget*>("dialogFrame"))
      if (frame->isVisible()) last = frame;
    return last ? qobject_cast<QPushButton*>(engine::testing::findByKey(last, QString::fromStdString("button-" + label))) : nullptr;
  }
  void setLocalOption(const std::string& key, const std::string& value) {
    // A failed assertion leaves just this helper; the calling test is marked failed but goes on.
    ASSERT_TRUE(QCoro::waitFor(w.window->platformFFI().ffiBind()->mainSetLocalOption(key, value)));
  }
};

}  // namespace tarnwick::app::testing
