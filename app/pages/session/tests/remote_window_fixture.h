#pragma once
// A remote-desktop window built as the viewer builds it, over the stand-in core: its tab of
// the stand-in's peer, the page's session, the calls of other windows, the peer's marks of
// what reached it, and keys typed as the platform reports them.
#include <QApplication>
#include <QKeyEvent>

#include "app/shell/images.h"
#include "app/pages/session/remote_page.h"
#include "app/pages/session/remote_tab_page.h"
#include "app/kinds/remote_desktop_window.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/tests/session_fixture.h"
#include "engine/key_usage.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::testing {

inline constexpr const char* kRemotePeer = "123456789";

struct RemoteWindow {
  SessionWindow w{DesktopType::remote};
  ConnectionTabPage* state = nullptr;
  // `peerDescription`: what the stand-in's peer says of itself (its platform, displays), as JSON.
  explicit RemoteWindow(base::Json start = base::Json{{"type", 0}, {"id", kRemotePeer}, {"windowId", 1}},
                        QSize size = QSize(900, 560), const char* peerDescription = nullptr) {
    if (peerDescription) {
      EXPECT_TRUE(w.standin().setPeerDescription(peerDescription));
    }
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::remoteDesktop;
    decision.windowId = 1;
    decision.start = std::move(start);
    w.host.rootWidget()->resize(size);
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
    buildRemoteDesktopWindow(*w.root, decision);
    w.host.rootWidget()->show();
    state = w.root->pageForTesting<ConnectionTabPage>();
  }
  ~RemoteWindow() {
    if (state) state->tabController().clear();
    // The pages go while their window still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.pumpUntil([] { return true; });
  }
  RemotePage* page(const std::string& id = kRemotePeer) { return state->page(id); }
  ConnectionTabPage::Answer call(const std::string& method, const std::string& argument = {}) {
    return QCoro::waitFor(state->handleCall(method, argument));
  }
  std::string text(const std::string& method, const std::string& argument = {}) {
    auto answer = call(method, argument);
    const auto* s = answer.value ? answer.value->getIf<std::string>() : nullptr;
    return s ? *s : std::string("<none>");
  }
  // Until the page's session started and its peer description arrived.
  bool described(const std::string& id = kRemotePeer) {
    return w.pumpUntil([&] { return page(id) && page(id)->ffi() && page(id)->ffi()->ffiModel().peerInfo->received.get(); });
  }
  bool firstImage(const std::string& id = kRemotePeer) {
    if (!described(id)) return false;
    w.standin().pushFrame(page(id)->sessionId().c_str(), 0);
    return w.pumpUntil([&] { return page(id)->ffi()->imageModel().image() && !page(id)->ffi()->ffiModel().waitingForFirstImage.get(); });
  }
  size_t sessionCloses(const std::string& sessionId) {
    size_t n = 0;
    for (const auto& c : w.callsOf("session_close"))
      if (c["sessionId"] == sessionId) ++n;
    return n;
  }
  std::string marks(const std::string& sessionId) {
    char* text = w.standin().controlMarks(sessionId.c_str());
    std::string out = text ? text : "";
    w.standin().freeText(text);
    return out;
  }
};

// A key press and release as the platform reports them: with the key's scan code.
inline void typeKey(QWidget* target, int qtKey, uint32_t usage, const QString& text = {}) {
  const quint32 scan = engine::nativeScanCodeForHidUsage(usage);
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, scan, 0, 0, text);
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, scan, 0, 0, text);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

}  // namespace tarnwick::app::testing
