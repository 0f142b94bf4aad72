// The port-forward window against the stand-in core, whose forwards are real loopback
// listeners: the port filter, the add row's rules, the table read back from the peer record,
// RDP mode, one tab per peer, bytes through a forward, and a screenshot.
#include <gtest/gtest.h>
#include <cstdlib>
#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/entry/app_root.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/pages/session/port_forward_page.h"
#include "app/kinds/port_forward_window.h"
#include "app/pages/session/port_forward_tab_page.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/ffi.h"
#include "app/models/tests/session_fixture.h"
#include "engine/plugins/multi_window.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::port_forward_window_test {
namespace {

using testing::SessionWindow;
using Json = base::Json;

constexpr const char* kForwardPeer = "223344556";

struct PortForwardWindow {
  SessionWindow w{DesktopType::portForward};
  PortForwardTabPageState* state = nullptr;
  explicit PortForwardWindow(Json start = Json{{"type", 4}, {"id", kForwardPeer}, {"isRDP", false}, {"windowId", 1}}) {
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::portForward;
    decision.windowId = 1;
    decision.start = std::move(start);
    // The assets' folder and the size are set before the window is built, so the page finds its
    // images and has the same layout in each run.
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    w.host.rootWidget()->resize(820, 420);
    buildPortForwardWindow(*w.root, decision);
    w.host.rootWidget()->show();
    // The state belongs to the root, and this is a borrowed pointer. The destructor checks it for
    // null in case the page was not built.
    state = w.root->pageForTesting<PortForwardTabPageState>();
    w.pumpUntil([] { return true; });
  }
  ~PortForwardWindow() {
    // Clearing the tabs ends their sessions, and the wait lets that reach the core while `w` is
    // still alive, since members are destroyed after this body. One recorded close is enough to
    // end the wait, however many tabs there were.
    if (state) state->tabController().clear();
    w.pumpUntil([&] { return !w.callsOf("session_close").empty(); });
  }
  PortForwardPage* page(const std::string& id = kForwardPeer) { return state->page(id); }
  // Types into a field key by key, as a person would.
  void type(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }
  void fill(const QString& local, const QString& host, const QString& remote) {
    page()->localPortField()->setText(local);
    page()->remoteHostField()->setText(host);
    page()->remotePortField()->setText(remote);
  }
  // Waits until the add has finished, so a test can check the calls and the table on its next
  // line.
  void add() { QCoro::waitFor(page()->addForward()); }
  // The table is read back from the peer's record, so the number of these calls tells whether it
  // was read again.
  size_t recordReads() { return w.callsOf("main_get_peer_sync").size(); }
  // A call of another window, as the multi-window plugin hands it over.
  void call(const std::string& method, const std::string& argument) {
    auto& handlers = w.host.recorder().handlers;
    auto it = handlers.find(engine::plugins::kMultiWindowPluginChannel);
    // A failed ASSERT returns from the current function, so it can stand here because call()
    // returns void. It leaves this helper and not the test that called it.
    ASSERT_NE(it, handlers.end());
    engine::EncodableMap m;
    m[engine::EncodableValue("method")] = engine::EncodableValue(method);
    m[engine::EncodableValue("fromWindowId")] = engine::EncodableValue(int64_t(0));
    m[engine::EncodableValue("arguments")] = engine::EncodableValue(argument);
    const engine::Bytes bytes = engine::StandardMethodCodec::encodeMethodCall(
        engine::MethodCall{engine::plugins::kWindowCallMethod, engine::EncodableValue(std::move(m))});
    // The handler takes the encoded message as raw bytes, which live until this function returns.
    // The reply is dropped, so tests look at the tabs and the log instead.
    it->second(bytes.data(), bytes.size(), [](const uint8_t*, size_t) {});
  }
};

// A loopback listener of the test: the forward's target.
struct Target {
  int fd = -1;
  int port = 0;
  Target() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zeroed struct, so the system picks a free one and runs side by
    // side do not clash. getsockname then tells which it was, in network byte order.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // These are EXPECT and not ASSERT because ASSERT contains a return statement that a
    // constructor does not allow.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
  }
  ~Target() { ::close(fd); }
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // A refused connection gives -1, which one test relies on to show that a listener is gone. The
  // socket is closed here on failure; otherwise closing it is up to the caller.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `size` bytes came, the peer closed, or 20 s passed.
std::string readSome(int fd, size_t size) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < size && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 100 ms, so the 20 s limit is looked at again even when nothing
    // arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means the other end closed and a negative value is an error; both return what came so far.
    // The result can also be longer than `size`, since one recv takes up to 256 bytes.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

int acceptWithin20s(int listener) {
  pollfd p{listener, POLLIN, 0};
  // The wait has a limit, so a forward that never reaches the target fails the test with -1
  // instead of hanging it in accept().
  if (::poll(&p, 1, 20000) <= 0) return -1;
  return ::accept(listener, nullptr, nullptr);
}

TEST(PortForwardWindowTest, PortFieldsTakeOnlyPortNumbersWithoutLeadingZeros) {
  struct Case {
    const char* text;
    bool admitted;
  };
  // 0 and 65535 are the ends of the range. The empty text is admitted too, because a field must be
  // able to be cleared while typing.
  for (const Case& c : {Case{"0", true}, Case{"65535", true}, Case{"", true}, Case{"8080", true}, Case{"65536", false},
                        Case{"08", false}, Case{"00", false}, Case{"-1", false}, Case{"80a", false}, Case{"655350", false}})
    EXPECT_EQ(portFieldAdmits(c.text), c.admitted) << c.text;
  PortForwardWindow t;
  t.type(t.page()->localPortField(), "65536");
  EXPECT_EQ(t.page()->localPortField()->text(), "6553");  // the last key was refused
  t.type(t.page()->remotePortField(), "08");
  // The "0" is fine on its own, but adding the 8 would make "08", which has a leading zero, so the
  // field stays at "0".
  EXPECT_EQ(t.page()->remotePortField()->text(), "0");
  // Each field shows where it is: its frame stands out from the row around it.
  QApplication::processEvents();
  for (QLineEdit* field : {t.page()->localPortField(), t.page()->remoteHostField(), t.page()->remotePortField()}) {
    const QImage drawn = field->grab().toImage();
    const QColor edge = drawn.pixelColor(0, drawn.height() / 2);
    // The field's left frame is sampled at x = 0, halfway down, and the row 3 pixels to the left
    // of it at the same height. Their lightness, from 0 to 255, must differ by more than 40 either
    // way.
    const QPoint beside = field->geometry().topLeft() + QPoint(-3, field->height() / 2);
    const QColor row = field->parentWidget()->grab(QRect(beside, QSize(1, 1))).toImage().pixelColor(0, 0);
    EXPECT_GT(std::abs(edge.lightness() - row.lightness()), 40) << field->objectName().toStdString();
  }
}

TEST(PortForwardWindowTest, TheHostIsSentTrimmedLocalhostWhenEmptyAndNothingWhenBlank) {
  PortForwardWindow t;
  struct Case {
    QString host;
    std::optional<std::string> sent;
  };
  for (const Case& c : {Case{"", "localhost"}, Case{"   ", std::nullopt}, Case{"  127.0.0.1 ", "127.0.0.1"}}) {
    t.w.callsOf("session_add_port_forward");
    const size_t before = t.w.callsOf("session_add_port_forward").size();
    // Local port 0 leaves the choice to the core. The call must carry the 0 as typed, while the
    // table later shows the real port.
    t.fill("0", c.host, "9");
    t.add();
    const auto calls = t.w.callsOf("session_add_port_forward");
    if (!c.sent) {
      // A host of blanks is not the same as an empty one: it does not become localhost, no call is
      // made, and the text stays in the field.
      EXPECT_EQ(calls.size(), before);
      EXPECT_EQ(t.page()->remoteHostField()->text(), c.host);  // nothing happened
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back()["remoteHost"], *c.sent);
    EXPECT_EQ(calls.back()["localPort"], 0);
    EXPECT_TRUE(t.page()->localPortField()->text().isEmpty());
  }
  // Each rule the core accepted is in the table, with the port the core listens on.
  ASSERT_EQ(t.page()->tunnels().size(), 2u);
  EXPECT_NE(t.page()->tunnels()[0].localPort, 0);
  EXPECT_EQ(t.page()->tunnels()[1].remoteHost, "127.0.0.1");
  // An empty port field sends nothing.
  const size_t before = t.w.callsOf("session_add_port_forward").size();
  t.fill("", "localhost", "9");
  t.add();
  EXPECT_EQ(t.w.callsOf("session_add_port_forward").size(), before);
}

TEST(PortForwardWindowTest, AFailedAddKeepsTheFieldsAndDoesNotReadTheTableAgain) {
  PortForwardWindow t;
  // The stand-in's peer reaches only loopback hosts.
  t.fill("0", "example.com", "80");
  // The reads are counted after the page has made its first ones, so that a later rise could only
  // come from the add.
  const size_t reads = t.recordReads();
  t.add();
  // The call did go out, so the refusal came from the core and not from the page's own checks.
  // What was typed stays in place to be corrected.
  EXPECT_EQ(t.w.callsOf("session_add_port_forward").size(), 1u);
  EXPECT_EQ(t.recordReads(), reads);
  EXPECT_EQ(t.page()->localPortField()->text(), "0");
  EXPECT_EQ(t.page()->remoteHostField()->text(), "example.com");
  EXPECT_EQ(t.page()->remotePortField()->text(), "80");
  EXPECT_TRUE(t.page()->tunnels().empty());
  EXPECT_FALSE(t.page()->banner()->isVisible());
}

TEST(PortForwardWindowTest, BytesSentThroughAForwardArriveAtTheLoopbackTargetAndBack) {
  PortForwardWindow t;
  Target target;
  t.fill("0", "localhost", QString::number(target.port));
  t.add();
  ASSERT_EQ(t.page()->tunnels().size(), 1u);
  // The add asked for port 0, so the port to connect to has to come from the table.
  const int local = t.page()->tunnels()[0].localPort;
  EXPECT_TRUE(t.page()->banner()->isVisible());

  const int client = connectTo(local);
  ASSERT_GE(client, 0);
  const std::string hello = "hello through the tunnel";
  // The bytes are sent before the target accepts, so the test works whether the forward dials the
  // target on connecting or on the first data.
  ASSERT_EQ(::send(client, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
  const int server = acceptWithin20s(target.fd);
  ASSERT_GE(server, 0);
  EXPECT_EQ(readSome(server, hello.size()), hello);
  const std::string reply = "and back";
  ASSERT_EQ(::send(server, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(readSome(client, reply.size()), reply);
  ::close(server);
  EXPECT_EQ(readSome(client, 1), "");  // the target's end reaches the client
  ::close(client);

  // Removing the rule stops the listener and re-reads the table.
  QCoro::waitFor(t.page()->removeForward(local));
  EXPECT_TRUE(t.page()->tunnels().empty());
  EXPECT_EQ(connectTo(local), -1);
}

TEST(PortForwardWindowTest, RdpModeNeverReadsTheTableAndOpensRdpOnRequest) {
  PortForwardWindow t(Json{{"type", 4}, {"id", kForwardPeer}, {"isRDP", true}, {"windowId", 1}});
  ASSERT_TRUE(t.page());
  EXPECT_TRUE(t.page()->params().isRDP);
  EXPECT_EQ(t.recordReads(), 0u);
  EXPECT_TRUE(t.page()->banner()->isVisible());
  // RDP mode has no add row, so fill() and add() cannot be used in this test: they would go
  // through a null field.
  EXPECT_EQ(t.page()->localPortField(), nullptr);
  auto* button = t.page()->findChild<QPushButton*>("new-rdp");
  ASSERT_TRUE(button);
  button->click();
  EXPECT_TRUE(t.w.pumpUntil([&] { return t.w.callsOf("session_new_rdp").size() == 1; }));
  EXPECT_EQ(t.recordReads(), 0u);
  const auto adds = t.w.callsOf("session_add_sync");
  ASSERT_FALSE(adds.empty());
  EXPECT_EQ(adds.back()["isPortForward"], true);
  EXPECT_EQ(adds.back()["isRdp"], true);
}

TEST(PortForwardWindowTest, ATunnelRequestForAPeerWithAnRdpTabKeepsTheOneRdpTab) {
  PortForwardWindow t(Json{{"type", 4}, {"id", kForwardPeer}, {"isRDP", true}, {"windowId", 1}});
  // The request differs from the open tab in its mode alone. The peer decides whether a tab
  // exists, so no second one is made and the first keeps its RDP mode.
  t.call("new_port_forward", Json{{"type", 4}, {"id", kForwardPeer}, {"isRDP", false}}.dump());
  EXPECT_EQ(t.state->tabController().length(), 1);
  EXPECT_TRUE(t.page()->params().isRDP);
  EXPECT_TRUE(t.w.logged("port forward " + std::string(kForwardPeer) + " exists"));
  // Another peer gets its own tab in its own mode.
  t.call("new_port_forward", Json{{"type", 4}, {"id", "998877665"}, {"isRDP", false}}.dump());
  ASSERT_EQ(t.state->tabController().length(), 2);
  EXPECT_FALSE(t.page("998877665")->params().isRDP);
  EXPECT_TRUE(t.w.logged("[Port Forward] window event received"));
  // The close button takes every tab at once.
  t.state->handleWindowCloseButton();
  EXPECT_EQ(t.state->tabController().length(), 0);
}

// The arrows of the add row read on the page in the theme it was built in and after each switch.
TEST(PortForwardWindowTest, TheArrowsReadInBothThemesAcrossSwitches) {
  PortForwardWindow t;
  // The root every window has, which redraws it when the theme changes.
  t.w.root->setAppRoot(std::make_unique<AppRoot>(*t.w.window, false));
  // Light comes twice so that the arrows are measured after a switch in each direction.
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::light}) {
    t.w.shell().theme().mode().set(mode);
    t.w.pumpUntil([] { return true; });
    QApplication::processEvents();
    QWidget* root = t.w.host.rootWidget();
    const QImage shot = root->grab().toImage();
    // The arrow is looked up again in each round, because a theme change redraws the page and an
    // earlier pointer might be stale.
    auto* arrow = t.page()->findChild<QLabel*>("arrow");
    ASSERT_TRUE(arrow && arrow->isVisible());
    // The label's corner, one pixel in, is taken as ground beside the drawn arrow. A grey value
    // under 128 counts as dark, so the contrast below is measured against the right theme.
    const QPoint at = arrow->mapTo(root, QPoint(1, 1));
    EXPECT_EQ(qGray(shot.pixel(at)) < 128, mode == ThemeMode::dark) << "the page lies on the theme's ground";
    EXPECT_GE(testing::drawnContrast(shot, QRect(arrow->mapTo(root, QPoint(0, 0)), arrow->size())), 3.0)
        << (mode == ThemeMode::dark ? "dark" : "light");
  }
}

TEST(PortForwardWindowTest, Screenshot) {
  PortForwardWindow t;
  Target target;
  // Both rules lead to the same target under different host names, and with local port 0 each gets
  // its own listener.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    t.fill("0", host, QString::number(target.port));
    t.add();
  }
  ASSERT_EQ(t.page()->dataRowsForTesting().size(), 2u);
  // Rows are shaded in turn, beginning with the first.
  EXPECT_TRUE(t.page()->dataRowsForTesting()[0]->property("shaded").toBool());
  EXPECT_FALSE(t.page()->dataRowsForTesting()[1]->property("shaded").toBool());
  // This rule is typed but not added, so the picture shows a filled add row, with the host left
  // empty, above or below the two rows of the table.
  t.fill("8080", "", "80");
  QApplication::processEvents();
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/port_forward_window.png"));
}

}  // namespace
}  // namespace tarnwick::app::port_forward_window_test
