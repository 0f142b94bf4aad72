/*
 * Exercises windows, timers, local sockets, monitors, the message loop and the runtime folder
 * against a real QApplication. Tests that open windows point TARNWICK_RUNTIME_DIR at a temporary
 * folder, so their sockets stay apart from the user's own. Where time matters they install a
 * VirtualTimerClock, which moves when advance() is called, so retries and deadlines need no real
 * waiting. These settings are shared by the whole process, so the tests undo them at their end.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/environment.h"
#include "platform/gui/instance_endpoint.h"
#include "platform/gui/instance_search.h"
#include "platform/gui/monitors.h"
#include "platform/gui/runtime_folder.h"
#include "platform/gui/timer_clock.h"
#include "platform/gui/ui_thread.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"

namespace tarnwick::platform::gui {
namespace {

// QApplication keeps references to argc and argv, so both are static. One object serves all tests
// and is not deleted.
QApplication& application() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name into its argument, so the pattern must be a writable array.
    char pattern[] = "/tmp/gui-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(VirtualTimerClockTest, FiresEachTimerAtItsOwnDueTimes) {
  VirtualTimerClock clock;
  std::vector<std::pair<char, long>> fired;
  clock.start(std::chrono::milliseconds(200), true, [&] { fired.emplace_back('p', clock.now().count()); });
  TimerId once = 0;
  once = clock.start(std::chrono::milliseconds(300), false, [&] { fired.emplace_back('o', clock.now().count()); });
  // Declared before the start call because the callback captures it by reference; it holds the
  // real id by the time advance() first fires the timer.
  TimerId stopper = 0;
  stopper = clock.start(std::chrono::milliseconds(100), true, [&] {
    fired.emplace_back('s', clock.now().count());
    clock.stop(stopper);  // a timer may stop itself
  });
  clock.advance(std::chrono::milliseconds(600));
  // The 200 ms timer repeats at 200, 400 and 600, the single one fires at 300, and the 100 ms one
  // stops itself after its first tick. The repeating one is what remains active.
  const std::vector<std::pair<char, long>> expected = {{'s', 100}, {'p', 200}, {'o', 300}, {'p', 400}, {'p', 600}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now().count(), 600);
  clock.stop(once);  // already gone: ignored
  EXPECT_EQ(clock.activeTimers(), 1u);
}

// The window's user data must point to an int before the first Timer message arrives.
intptr_t countingProcedure(WindowHandle window, const Message& message) {
  if (message.kind == MessageKind::Timer) ++*static_cast<int*>(windowUserData(window));
  return defaultWindowProcedure(window, message);
}

TEST(WindowTest, TimersDeliverTimerMessagesUntilKilled) {
  application();
  TempFolder runtime;  // windows with a class and title get their socket there
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  // Installed before the window exists, so that its timers run on the virtual clock.
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"TIMER_TEST", &countingProcedure, {}}));
  CreateWindowParams params;
  params.className = "TIMER_TEST";
  params.title = "timers";
  auto window = createWindow(params);
  ASSERT_TRUE(window);
  int ticks = 0;
  setWindowUserData(window, &ticks);
  ASSERT_TRUE(setTimer(window, 7, std::chrono::milliseconds(200)));
  clock.advance(std::chrono::milliseconds(1000));
  // 1000 ms at one tick per 200 ms makes 5.
  EXPECT_EQ(ticks, 5);
  ASSERT_TRUE(killTimer(window, 7));
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ticks, 5);
  // Left running on purpose: destroying the window must stop it.
  setTimer(window, 8, std::chrono::milliseconds(200));
  destroyWindow(window);
  EXPECT_EQ(clock.activeTimers(), 0u);
  EXPECT_FALSE(isWindow(window));
  // The clock is a local object, so it is uninstalled before it goes out of scope.
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("TIMER_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

TEST(WindowTest, FoundWindowsOfThisProcessAreLocal) {
  application();
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  ASSERT_TRUE(registerWindowClass(WindowClass{"SEARCH_TEST", &defaultWindowProcedure, {}}));
  CreateWindowParams params;
  params.className = "SEARCH_TEST";
  params.title = "Viewer";
  auto window = createWindow(params);
  auto found = findTopLevelWindow("SEARCH_TEST", "Viewer");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->local, window);
  // A title that merely begins with the window's title is no match.
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "Viewer - Connection Manager"));
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "viewer"));  // titles match exactly
  destroyWindow(window);
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "Viewer"));
  unregisterWindowClass("SEARCH_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

// A Unix stream socket bound at `path`, listening when asked; -1 on failure.
int unixSocket(const std::filesystem::path& path, bool listen) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies one byte less than fits; the zeroed address then keeps the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  int ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 8) == 0
                  : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connecting succeeds while something listens at the path; a socket file left by a dead owner
// refuses the connection, so the file's existence alone proves nothing.
bool nameIsLive(const std::filesystem::path& path) {
  int fd = unixSocket(path, false);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST(WindowTest, AWindowWhoseNameIsHeldTakesItOverOnceTheOwnerIsGone) {
  application();
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"CLAIM_TEST", &defaultWindowProcedure, {}}));
  auto path = endpointPath("CLAIM_TEST", "Viewer");
  ASSERT_TRUE(path);
  // Another process's window holds the name.
  int owner = unixSocket(*path, true);
  ASSERT_GE(owner, 0);
  CreateWindowParams params;
  params.className = "CLAIM_TEST";
  params.title = "Viewer";
  auto waiting = createWindow(params);
  auto alsoWaiting = createWindow(params);
  ASSERT_TRUE(waiting && alsoWaiting);
  // Four retry periods pass, so the windows have had several chances to take the name from a
  // living owner.
  clock.advance(kEndpointClaimRetry * 4);
  // Both still wait: the owner is alive.
  EXPECT_EQ(clock.activeTimers(), 2u);
  destroyWindow(alsoWaiting);  // a waiting window leaves no timer behind
  EXPECT_EQ(clock.activeTimers(), 1u);
  ::close(owner);  // the owner dies; its socket file stays
  EXPECT_FALSE(nameIsLive(*path));
  // One more period lets the remaining window retry; it replaces the stale file and, having the
  // name, needs no timer any more.
  clock.advance(kEndpointClaimRetry);
  EXPECT_TRUE(nameIsLive(*path));  // nothing else is listening there but our window
  EXPECT_EQ(clock.activeTimers(), 0u);
  destroyWindow(waiting);
  EXPECT_FALSE(std::filesystem::exists(*path));
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("CLAIM_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

// The user data must point to the vector of received strings before a client sends its link.
intptr_t copyDataProcedure(WindowHandle window, const Message& message) {
  if (message.kind == MessageKind::CopyData) static_cast<std::vector<std::string>*>(windowUserData(window))->push_back(message.data);
  return defaultWindowProcedure(window, message);
}

// Whether the peer has closed its end (a read gives end of file or an error at once).
bool peerClosed(int fd) {
  char byte;
  // Zero means end of file. EAGAIN or EWOULDBLOCK means that nothing has arrived yet on a
  // connection that is still open.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Local clients that connect and then send nothing, or only part of a request, must not
// hold up the window: the next client's link is delivered while they wait, and each of
// them is dropped at its own deadline.
TEST(WindowTest, IdleLocalClientsDoNotStallAForwardedLink) {
  application();
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"IDLE_TEST", &copyDataProcedure, {}}));
  CreateWindowParams params;
  params.className = "IDLE_TEST";
  params.title = "Viewer";
  auto window = createWindow(params);
  ASSERT_TRUE(window);
  std::vector<std::string> received;
  setWindowUserData(window, &received);
  auto path = endpointPath("IDLE_TEST", "Viewer");
  ASSERT_TRUE(path);

  std::vector<int> idle;
  // One of these sends part of a header below, the other two stay silent, so both kinds of stalled
  // client are covered.
  for (int i = 0; i < 3; ++i) idle.push_back(unixSocket(*path, false));
  const char partial[] = {3, 1, 0};  // a CopyData header cut short
  ASSERT_EQ(::send(idle[0], partial, sizeof(partial), MSG_NOSIGNAL), 3);
  // Turns the loop so that the window can meet the idle clients before the real one connects.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  // -1 means no result yet; it is atomic because the client thread writes it while this thread
  // polls it.
  std::atomic<int> delivered{-1};
  // The client needs a thread of its own, as this one must keep turning the loop that serves the
  // window.
  std::thread client([&] { delivered = sendCopyData(FoundWindow{{}, *path, 0}, 7, "tarnwicktechnician://123/r@x") ? 1 : 0; });
  // Real time, unlike the window's clock, so that a stalled delivery ends in a failed check
  // instead of an endless loop.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (delivered < 0 && std::chrono::steady_clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  client.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(received, std::vector<std::string>{"tarnwicktechnician://123/r@x"});
  // The virtual clock has not moved since they connected, so no deadline can have passed.
  for (int fd : idle) EXPECT_FALSE(peerClosed(fd));

  // Passes the deadline of all three at once; the partial request earns no extra time.
  clock.advance(kEndpointRequestDeadline);
  for (int fd : idle) {
    EXPECT_TRUE(peerClosed(fd));
    ::close(fd);
  }
  destroyWindow(window);
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("IDLE_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

TEST(UiThreadTest, TheFirstQuitMessageEndsTheLoopWithItsCode) {
  application();
  UiThread thread;  // the application exists already: it is used, not replaced
  // Both are posted before the loop runs, so the first has to be remembered: 3 is returned and 4
  // is dropped. The second run gives 5, which shows that 4 did not linger.
  postQuitMessage(3);
  postQuitMessage(4);
  EXPECT_EQ(thread.runMessageLoop(), 3);
  postQuitMessage(5);
  EXPECT_EQ(thread.runMessageLoop(), 5);  // each run ends with its own first quit
}

TEST(RuntimeFolderTest, RefusesAFolderOthersCanReach) {
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto made = privateRuntimeFolder("windows");
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(made->c_str(), 0770);
  // The owner is unchanged, so group access alone causes the refusal.
  EXPECT_FALSE(privateRuntimeFolder("windows"));
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

TEST(EnvironmentTest, AnEmptyAssignmentRemovesTheVariable) {
  ASSERT_TRUE(putEnvironment("TARNWICK_GUI_TEST=1"));
  EXPECT_EQ(environmentVariable("TARNWICK_GUI_TEST"), "1");
  // Nothing after the equals sign removes the variable, so the lookup gives no value rather than
  // an empty string.
  ASSERT_TRUE(putEnvironment("TARNWICK_GUI_TEST="));
  EXPECT_EQ(environmentVariable("TARNWICK_GUI_TEST"), std::nullopt);
  EXPECT_FALSE(putEnvironment("=value"));
  EXPECT_FALSE(putEnvironment("no-equals"));
}

TEST(MonitorsTest, LookupsFallBackAsAsked) {
  // Handle 1 lies left of the origin and handle 2 is primary. They meet at x = 0, which belongs to
  // handle 2.
  setMonitorsForTesting(std::vector<MonitorInfo>{
      {Rect{-1920, 0, 0, 1080}, Rect{-1920, 0, 0, 1040}, 96, false},
      {Rect{0, 0, 2560, 1440}, Rect{0, 0, 2560, 1400}, 144, true},
  });
  EXPECT_EQ(monitorFromPoint(Point{-5, 10}, MonitorFallback::None).value, 1u);
  EXPECT_EQ(monitorFromPoint(Point{5000, 10}, MonitorFallback::None).value, 0u);
  EXPECT_EQ(monitorFromPoint(Point{5000, 10}, MonitorFallback::Primary).value, 2u);
  // x = -3000 is 1080 from the first monitor and 3000 from the second.
  EXPECT_EQ(monitorFromPoint(Point{-3000, 10}, MonitorFallback::Nearest).value, 1u);
  EXPECT_EQ(monitorFromRect(Rect{0, 0, 0, 0}, MonitorFallback::Primary).value, 2u);  // empty: the corner's monitor
  // The first monitor shares 100 x 10 = 1000 pixels with the rectangle, the second 50 x 10 = 500.
  EXPECT_EQ(monitorFromRect(Rect{-100, 0, 50, 10}, MonitorFallback::None).value, 1u);  // largest overlap
  EXPECT_EQ(monitorInfo(MonitorHandle{2})->dpi, 144u);
  EXPECT_FALSE(monitorInfo(MonitorHandle{3}));
  // Gives the desktop's own monitors back to later tests.
  setMonitorsForTesting(std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform::gui
