// The desktop keep-awake hold against a private session bus with a recording inhibit
// service: one Inhibit per hold, the cookie given back on release, and a release asked for
// before the cookie came carried out when it comes.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include "platform/gui/keep_awake.h"
#include "platform/gui/tests/gui_test_support.h"

namespace tarnwick::platform::gui {
namespace {

// Logs each call in order before answering it. With `answer` false the reply to Inhibit is parked
// in `held`, so a test decides when the cookie reaches the client.
struct FakeScreenSaver final : QDBusVirtualObject {
  std::vector<std::pair<QString, QVariantList>> calls;
  // Raised before use: the first cookie handed out is 42, the second 43.
  uint32_t nextCookie = 41;
  bool answer = true;
  std::vector<QDBusMessage> held;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls.emplace_back(message.member(), message.arguments());
    if (message.member() == "Inhibit") {
      auto reply = message.createReply(QVariant::fromValue(++nextCookie));
      if (answer) connection.send(reply);
      else held.push_back(reply);
    } else {
      connection.send(message.createReply());
    }
    // True marks the message as handled, so Qt sends no error reply of its own.
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

// Each test runs against its own bus daemon, so the desktop's real bus and screen saver play no
// part.
struct PrivateBus : ::testing::Test {
  QProcess daemon;
  QString address;
  void SetUp() override {
    application();
    const QString program = QStandardPaths::findExecutable("dbus-daemon");
    if (program.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // The daemon prints its address on standard output, which is how the test learns it; staying
    // unforked keeps it the process that TearDown can kill.
    daemon.start(program, {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon.waitForStarted(20000));
    ASSERT_TRUE(daemon.waitForReadyRead(20000));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
  }
  void TearDown() override {
    // Qt keeps connections by name for the whole process, so they are dropped here for the next
    // test to open afresh.
    QDBusConnection::disconnectFromBus("keep-awake-service");
    QDBusConnection::disconnectFromBus("keep-awake-client");
    // TearDown also runs after a skipped SetUp, when no daemon was started.
    if (daemon.state() != QProcess::NotRunning) {
      daemon.kill();
      daemon.waitForFinished(20000);
    }
  }
  // The recording service is served from this thread, so waiting has to keep the event loop
  // turning. Gives up after 20 seconds and then reports whether the condition holds.
  static bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer wall;
    wall.start();
    while (!done() && wall.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
};

TEST_F(PrivateBus, AHoldInhibitsOnceAndItsReleaseGivesTheCookieBack) {
  auto service = QDBusConnection::connectToBus(address, "keep-awake-service");
  ASSERT_TRUE(service.isConnected());
  FakeScreenSaver saver;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));
  ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
  // A second connection, so that the calls travel over the bus instead of staying inside the
  // service's own connection.
  auto client = QDBusConnection::connectToBus(address, "keep-awake-client");
  auto hold = makeDesktopKeepAwake(client, "TarnwickTechnician", "A remote session is open");

  // The second call must send nothing. A duplicate Inhibit would turn up as the second recorded
  // call, where UnInhibit is expected.
  hold->setAwake(true);
  hold->setAwake(true);
  ASSERT_TRUE(pumpUntil([&] { return saver.calls.size() == 1; }));
  EXPECT_EQ(saver.calls[0].first, "Inhibit");
  EXPECT_EQ(saver.calls[0].second, (QVariantList{"TarnwickTechnician", "A remote session is open"}));
  QCoreApplication::processEvents();  // the cookie arrives
  hold->setAwake(false);
  ASSERT_TRUE(pumpUntil([&] { return saver.calls.size() == 2; }));
  EXPECT_EQ(saver.calls[1].first, "UnInhibit");
  EXPECT_EQ(saver.calls[1].second, QVariantList{QVariant::fromValue(uint32_t(42))});

  // Released before the cookie came: it is handed back as soon as it does.
  saver.answer = false;
  hold->setAwake(true);
  ASSERT_TRUE(pumpUntil([&] { return saver.calls.size() == 3; }));
  hold->setAwake(false);
  // The parked reply leaves only now, after the release, so cookie 43 arrives for a hold nobody
  // wants any more.
  service.send(saver.held.at(0));
  ASSERT_TRUE(pumpUntil([&] { return saver.calls.size() == 4; }));
  EXPECT_EQ(saver.calls[3].first, "UnInhibit");
  EXPECT_EQ(saver.calls[3].second, QVariantList{QVariant::fromValue(uint32_t(43))});
}

// The connection never opens, so both calls must simply return; there is no service whose calls
// could be checked.
TEST(KeepAwakeTest, WithoutABusTheHoldDoesNothing) {
  application();
  auto hold = makeDesktopKeepAwake(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "keep-awake-none"),
                                   "TarnwickTechnician", "A remote session is open");
  hold->setAwake(true);
  hold->setAwake(false);
  QDBusConnection::disconnectFromBus("keep-awake-none");
}

}  // namespace
}  // namespace tarnwick::platform::gui
