/*
 * Drives the desktop plugins from the UI's end: a test sends a method call over a plugin's
 * channel, then checks the reply, the window state or the events that come back. The fixture gives
 * each of its tests a fresh world over a temporary system tree and two fixed monitors, so Windows
 * paths and screen positions have known answers. Replies to plain calls are checked directly,
 * while events and dialog answers are waited for with pumpUntil. The link tests at the end build
 * their own worlds, because the program arguments are part of what they vary.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "engine/plugins/screens.h"
#include "engine/testing/plugin_driver.h"
#include "engine/tests/plugin_test_support.h"
#include "platform/gui/cursor.h"
#include "platform/gui/monitors.h"

namespace tarnwick::engine {
namespace {

// Rectangles are given as left, top, right and bottom, so the second screen is 4480 - 1920 = 2560
// wide. The work areas end 40 above the bottom of their screens. The dots per inch become a scale
// factor against 96, so 144 is reported as 1.5.
const std::vector<platform::gui::MonitorInfo> kTwoScreens = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
    {{1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, 144, false},
};

// A main window over a system tree of its own, on two known screens.
class DesktopPluginsTest : public ::testing::Test {
 protected:
  // The system root and the monitors are set before the world is built, so the engine and its
  // plugins start with them in place.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ::setenv("TARNWICK_SYSTEM_ROOT", root.path().toUtf8().constData(), 1);
    platform::gui::setMonitorsForTesting(kTwoScreens);
    world = std::make_unique<testing::PluginWorld>();
  }
  void TearDown() override {
    // The world goes first, while the monitors and the system root it was built on still hold.
    world.reset();
    platform::gui::setMonitorsForTesting(std::nullopt);
    ::unsetenv("TARNWICK_SYSTEM_ROOT");
  }
  Engine& main() { return world->main(); }

  // A file under the system tree, given by its Windows path; answers its host path.
  QString makeFile(const std::string& drive, const std::string& relative) {
    // The drive letter is a plain folder under the root, so drive "C" with "Backups/old.zip"
    // becomes C/Backups/old.zip below the temporary folder.
    std::filesystem::path host = std::filesystem::path(root.path().toStdString()) / drive / relative;
    std::filesystem::create_directories(host.parent_path());
    QFile file(QString::fromStdString(host.string()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return QString::fromStdString(host.string());
  }

  QTemporaryDir root;
  std::unique_ptr<testing::PluginWorld> world;
};

// The cases share one window and run in order, so later ones rely on state left by earlier ones,
// and the checks after the loop read what the whole table left behind.
TEST_F(DesktopPluginsTest, WindowManagementDrivesTheEnginesOwnWindow) {
  const char* channel = plugins::kWindowManagementPluginChannel;
  struct Case {
    const char* method;
    EncodableValue arguments;
    std::function<bool(const plugins::WindowFlags&)> holds;
  };
  // Centring uses the work area of the first screen and not its full height: a 1360 by 900 window
  // in 1920 by 1040 lands at (1920 - 1360) / 2 = 280 and (1040 - 900) / 2 = 70. It needs the size
  // set by the case before it. Opacity is sent once as a double and once as an integer, and both
  // are accepted.
  const std::vector<Case> cases = {
      {"setTitle", testing::args({{"title", EncodableValue("Tarnwick Viewer")}}), [](const auto& f) { return f.title == "Tarnwick Viewer"; }},
      {"setFrame", testing::args({{"left", EncodableValue(10)}, {"top", EncodableValue(20)}, {"width", EncodableValue(1360)}, {"height", EncodableValue(900)}}),
       [](const auto& f) { return f.frame == QRect(10, 20, 1360, 900); }},
      {"center", EncodableValue(), [](const auto& f) { return f.frame == QRect(280, 70, 1360, 900); }},
      {"show", EncodableValue(), [](const auto& f) { return f.visible; }},
      {"setOpacity", testing::args({{"opacity", EncodableValue(0.0)}}), [](const auto& f) { return f.opacity == 0.0; }},
      {"setOpacity", testing::args({{"opacity", EncodableValue(1)}}), [](const auto& f) { return f.opacity == 1.0; }},
      {"setAlwaysOnTop", testing::args({{"alwaysOnTop", EncodableValue(true)}}), [](const auto& f) { return f.alwaysOnTop && f.visible; }},
      {"setSkipTaskbar", testing::args({{"skip", EncodableValue(true)}}), [](const auto& f) { return f.skipTaskbar; }},
      {"setResizable", testing::args({{"resizable", EncodableValue(false)}}), [](const auto& f) { return !f.resizable; }},
      // The program still sizes a window the user may not resize (the connection manager's side page).
      {"setFrame", testing::args({{"left", EncodableValue(40)}, {"top", EncodableValue(0)}, {"width", EncodableValue(700)}, {"height", EncodableValue(490)}}),
       [](const auto& f) { return f.frame == QRect(40, 0, 700, 490) && !f.resizable; }},
      {"setPreventClose", testing::args({{"preventClose", EncodableValue(true)}}), [](const auto& f) { return f.preventClose; }},
      {"minimize", EncodableValue(), [](const auto& f) { return f.minimized; }},
      {"restore", EncodableValue(), [](const auto& f) { return !f.minimized && f.visible; }},
      {"hide", EncodableValue(), [](const auto& f) { return !f.visible; }},
  };
  for (const auto& c : cases) {
    testing::success(main(), channel, c.method, c.arguments);
    // Lets the window's queued events settle before its state is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.holds(testing::windowFlags(main()))) << c.method;
  }
  EXPECT_FALSE(platform::gui::hasTaskbarButton(world->top));
  EXPECT_EQ(testing::success(main(), channel, "getTitle"), EncodableValue("Tarnwick Viewer"));
  // The opacity was last set with the integer 1 and is read back as a double.
  EXPECT_EQ(testing::success(main(), channel, "getOpacity"), EncodableValue(1.0));
  EXPECT_EQ(testing::success(main(), channel, "isResizable"), EncodableValue(false));
  // A number sent as a string is refused, although an integer is taken in place of a double.
  EXPECT_EQ(testing::call(main(), channel, "setOpacity", testing::args({{"opacity", EncodableValue("1")}})).error.code, plugins::kBadArguments);
  EXPECT_EQ(testing::call(main(), channel, "setPreventClose").error.code, plugins::kBadArguments);
}

TEST_F(DesktopPluginsTest, PreventedCloseOfTheMainWindowIsAnEvent) {
  // The recording end has to exist before the close is asked for, or the event would have nobody
  // to receive it.
  testing::UiEnd ui(main(), plugins::kWindowManagementPluginChannel);
  testing::success(main(), plugins::kWindowManagementPluginChannel, "setPreventClose", testing::args({{"preventClose", EncodableValue(true)}}));
  testing::success(main(), plugins::kWindowManagementPluginChannel, "show");
  // The call itself succeeds even though the window stays: the refusal shows up as a "close"
  // event, leaving it to the UI to decide what happens next.
  testing::success(main(), plugins::kWindowManagementPluginChannel, "close");
  ASSERT_TRUE(testing::pumpUntil([&] {
    auto events = ui.of(plugins::kWindowEventMethod);
    return std::find(events.begin(), events.end(), testing::args({{"event", EncodableValue("close")}})) != events.end();
  }));
  // Both the handle and the visibility are checked, since a close that merely hid the window would
  // still leave a valid handle.
  EXPECT_TRUE(platform::gui::isWindow(world->top));
  EXPECT_TRUE(testing::windowFlags(main()).visible);
}

TEST_F(DesktopPluginsTest, TheWorkAreaUnderThePointer) {
  // x = 2000 lies past the first screen's right edge at 1920, so the second screen's work area is
  // expected, with a height of 1400 and not the full 1440.
  ASSERT_TRUE(platform::gui::setCursorPosition({2000, 300}));
  EXPECT_EQ(testing::success(main(), plugins::kWindowManagementPluginChannel, "getWorkAreaAtPointer"),
            testing::args({{"left", EncodableValue(1920.0)}, {"top", EncodableValue(0.0)}, {"width", EncodableValue(2560.0)}, {"height", EncodableValue(1400.0)}}));
}

// Two channels report the same screens, so the list read from one serves as the expected value for
// the other, and both have to announce a change.
TEST_F(DesktopPluginsTest, ScreensCarryFramesWorkAreasAndScalesAndFollowChanges) {
  testing::UiEnd sizeUi(main(), plugins::kWindowSizePluginChannel);
  testing::UiEnd listUi(main(), plugins::kScreenListPluginChannel);
  auto screens = testing::success(main(), plugins::kWindowSizePluginChannel, "getScreenList");
  // This points into `screens`, which therefore has to stay alive and unchanged for the rest of
  // the test.
  auto* list = screens.getIf<EncodableList>();
  ASSERT_TRUE(list && list->size() == 2);
  EXPECT_EQ((*list)[1], testing::args({{"frame", testing::args({{"left", EncodableValue(1920.0)}, {"top", EncodableValue(0.0)},
                                               {"width", EncodableValue(2560.0)}, {"height", EncodableValue(1440.0)}})},
                              {"visibleFrame", testing::args({{"left", EncodableValue(1920.0)}, {"top", EncodableValue(0.0)},
                                                     {"width", EncodableValue(2560.0)}, {"height", EncodableValue(1400.0)}})},
                              {"scaleFactor", EncodableValue(1.5)},
                              {"primary", EncodableValue(false)}}));
  EXPECT_EQ(testing::success(main(), plugins::kScreenListPluginChannel, "getScreens"), screens);
  EXPECT_EQ(testing::success(main(), plugins::kScreenListPluginChannel, "getPrimaryScreen"), (*list)[0]);

  // From x = 2000 to 2800 and y = 100 to 700 the window lies wholly on the second screen, so there
  // is no doubt about which screen it belongs to.
  testing::success(main(), plugins::kWindowManagementPluginChannel, "setFrame",
          testing::args({{"left", EncodableValue(2000)}, {"top", EncodableValue(100)}, {"width", EncodableValue(800)}, {"height", EncodableValue(600)}}));
  auto info = testing::success(main(), plugins::kWindowSizePluginChannel, "getWindowInfo");
  EXPECT_EQ(*plugins::field(info, "screen"), (*list)[1]);
  EXPECT_EQ(*plugins::rectField(info, "frame"), QRect(2000, 100, 800, 600));

  // Unplugs the second screen by replacing the whole monitor list with its first entry.
  platform::gui::setMonitorsForTesting(std::vector<platform::gui::MonitorInfo>{kTwoScreens[0]});
  ASSERT_TRUE(testing::pumpUntil([&] { return !sizeUi.of(plugins::kScreensChangedMethod).empty() && !listUi.of(plugins::kScreensChangedMethod).empty(); }));
  // The event carries the complete new list and not just the difference, so one entry is left,
  // equal to the first one read earlier.
  EXPECT_EQ(sizeUi.of(plugins::kScreensChangedMethod).back(), EncodableValue(EncodableList{(*list)[0]}));
}

TEST_F(DesktopPluginsTest, UrlLaunchOpensAddressesThroughTheOpener) {
  // Records the addresses handed to the opener, so the test can tell a refused address from one
  // that was passed on.
  testing::UrlLaunchRecorder recorder(main());
  const char* channel = plugins::kUrlLaunchPluginChannel;
  EXPECT_EQ(testing::success(main(), channel, "launch", testing::args({{"url", EncodableValue("https://tarnwick.example/privacy")}})), EncodableValue(true));
  EXPECT_EQ(recorder.last(), "https://tarnwick.example/privacy");
  EXPECT_EQ(testing::success(main(), channel, "launch", testing::args({{"url", EncodableValue("file:///C:/Users/Tech/Downloads")}})), EncodableValue(true));
  // A file address with a drive is translated into the system tree before it is opened:
  // C:/Users/Tech/Downloads becomes C/Users/Tech/Downloads below the temporary root.
  EXPECT_EQ(recorder.last(), QUrl::fromLocalFile(root.path() + "/C/Users/Tech/Downloads").toString().toStdString());
  // Unusable strings get a successful reply holding false, not an error. They cover empty text,
  // text without a scheme, a bare Windows path, a file address that climbs out of its drive with
  // "..", and a relative path.
  for (const char* bad : {"", "not a url", "C:\\Users", "file:///C:/../etc", "relative/path"}) {
    EXPECT_EQ(testing::success(main(), channel, "launch", testing::args({{"url", EncodableValue(bad)}})), EncodableValue(false)) << bad;
    EXPECT_EQ(testing::success(main(), channel, "canLaunch", testing::args({{"url", EncodableValue(bad)}})), EncodableValue(false)) << bad;
  }
  // Still the two good addresses, so none of the bad ones reached the opener.
  EXPECT_EQ(recorder.opened().size(), 2u);
  // Each window opens through its own plugin.
  Engine& sub = *testing::subWindowEngine(main(), world->newWindow());
  // With false the address is still recorded but the launch answers false, which shows that the
  // opener's own outcome is passed back to the caller.
  testing::UrlLaunchRecorder subRecorder(sub, false);
  EXPECT_EQ(testing::success(sub, channel, "launch", testing::args({{"url", EncodableValue("mailto:help@tarnwick.example")}})), EncodableValue(false));
  EXPECT_EQ(subRecorder.last(), "mailto:help@tarnwick.example");
  EXPECT_EQ(recorder.opened().size(), 2u);
  // A value of the wrong type is an argument error, unlike a string that merely cannot be opened.
  EXPECT_EQ(testing::call(main(), channel, "launch", testing::args({{"url", EncodableValue(5)}})).error.code, plugins::kBadArguments);
}

TEST_F(DesktopPluginsTest, FileDialogsAnswerWindowsPaths) {
  const char* channel = plugins::kFileSelectionPluginChannel;
  // Gives the open dialog an existing file to pick and creates the Backups folder the other
  // requests use.
  makeFile("C", "Backups/old.zip");
  // Starts a request and returns once its dialog is open, without waiting for the reply, which
  // comes after the dialog is answered. The reply slot is shared with the callback because it has
  // to outlive this call.
  auto ask = [&](const char* method, EncodableValue arguments) {
    auto reply = std::make_shared<std::optional<MethodReply>>();
    MethodChannel(main().messenger(), channel).invokeMethod(method, arguments, [reply](const MethodReply& r) { *reply = r; });
    EXPECT_TRUE(testing::pumpUntil([&] { return testing::fileDialogOpen(main()); })) << method;
    return reply;
  };

  auto saved = ask("saveFile", testing::args({{"title", EncodableValue("Save Dunmere backup")}, {"suggestedName", EncodableValue("backup-7.zip")},
                                     {"initialDirectory", EncodableValue("C:\\Backups")}, {"allowedExtensions", EncodableValue(EncodableList{EncodableValue("zip")})}}));
  // A second request during an open dialog is turned down at once and not queued, and the first
  // dialog remains usable.
  EXPECT_EQ(testing::call(main(), channel, "openFile").error.code, "DIALOG_OPEN");
  ASSERT_TRUE(testing::answerFileDialog(main(), "C:\\Backups\\backup-7.zip"));
  ASSERT_TRUE(testing::pumpUntil([&] { return saved->has_value(); }));
  // The chosen file does not exist yet, which is fine for saving.
  EXPECT_EQ((*saved)->result, EncodableValue("C:\\Backups\\backup-7.zip"));

  auto opened = ask("openFile", testing::args({{"multiple", EncodableValue(true)}}));
  ASSERT_TRUE(testing::answerFileDialog(main(), "C:\\Backups\\old.zip"));
  ASSERT_TRUE(testing::pumpUntil([&] { return opened->has_value(); }));
  // With "multiple" set the result is a list even when one file was picked; the save and folder
  // requests answer with a plain string.
  EXPECT_EQ((*opened)->result, EncodableValue(EncodableList{EncodableValue("C:\\Backups\\old.zip")}));

  auto folder = ask("getDirectory", EncodableValue());
  ASSERT_TRUE(testing::answerFileDialog(main(), "C:\\Backups"));
  ASSERT_TRUE(testing::pumpUntil([&] { return folder->has_value(); }));
  EXPECT_EQ((*folder)->result, EncodableValue("C:\\Backups"));

  auto cancelled = ask("getDirectory", EncodableValue());
  ASSERT_TRUE(testing::cancelFileDialog(main()));
  ASSERT_TRUE(testing::pumpUntil([&] { return cancelled->has_value(); }));
  // Cancelling is a normal outcome: a success with a null result, not an error.
  EXPECT_EQ((*cancelled)->kind, MethodReply::Kind::Success);
  EXPECT_TRUE((*cancelled)->result.isNull());

  // Extensions must be a list of bare names, so "zip" inside a list is accepted above while
  // "*.zip" or a lone string is not. The title has to be a string.
  for (const auto& bad : {testing::args({{"allowedExtensions", EncodableValue(EncodableList{EncodableValue("*.zip")})}}),
                          testing::args({{"allowedExtensions", EncodableValue("zip")}}), testing::args({{"title", EncodableValue(3)}})})
    EXPECT_EQ(testing::call(main(), channel, "saveFile", bad).error.code, plugins::kBadArguments);
}

TEST_F(DesktopPluginsTest, DroppedFilesArriveAsWindowsPaths) {
  testing::UiEnd ui(main(), plugins::kFileDropPluginChannel);
  // Two drives and a capital letter in a name show that the drive is taken from the tree and the
  // case of names is kept.
  const QStringList files = {makeFile("C", "Users/Tech/a.txt"), makeFile("C", "Users/Tech/B.pdf"), makeFile("D", "Logs/c.log")};
  QTemporaryDir outside;
  // The fourth path lies outside the system tree and so has no Windows form; the drop still goes
  // through with the other three.
  testing::dropFiles(main(), files + QStringList{outside.path() + "/elsewhere.txt"}, {5, 5}, {40, 30});
  ASSERT_TRUE(testing::pumpUntil([&] { return !ui.of("dropped").empty(); }));
  std::vector<std::string> methods;
  for (const auto& c : ui.calls) methods.push_back(c.method);
  // The drag passes two points, giving one update for each between the entry and the drop.
  EXPECT_EQ(methods, (std::vector<std::string>{"entered", "updated", "updated", "dropped"}));
  // The position is that of the second point, where the files were let go, and the paths keep the
  // order in which they were dragged.
  EXPECT_EQ(ui.of("dropped").front(),
            testing::args({{"x", EncodableValue(40.0)}, {"y", EncodableValue(30.0)},
                  {"paths", EncodableValue(EncodableList{EncodableValue("C:\\Users\\Tech\\a.txt"), EncodableValue("C:\\Users\\Tech\\B.pdf"),
                                                         EncodableValue("D:\\Logs\\c.log")})}}));
  // A sub-window with the program's file-drop plugin gets the drops made on it alone.
  MultiWindowPluginSetWindowCreatedCallback([](UiEngineViewControllerRef controller) {
    // Registration happens inside the window-created callback, so the new window's engine has the
    // plugin before the test starts listening on it.
    RegisterFileDropPlugin(UiEngineGetPluginRegistrar(UiEngineViewControllerGetEngine(controller), plugins::kFileDropPluginName));
  });
  Engine& sub = *testing::subWindowEngine(main(), world->newWindow());
  // The callback is shared by the process, so it is taken back before another test creates a
  // window.
  MultiWindowPluginSetWindowCreatedCallback(nullptr);
  testing::UiEnd subUi(sub, plugins::kFileDropPluginChannel);
  // Emptied so that the later check for no calls covers just the drop on the sub-window.
  ui.calls.clear();
  testing::dropFiles(sub, {files[0]}, {1, 1}, {2, 2});
  ASSERT_TRUE(testing::pumpUntil([&] { return !subUi.of("dropped").empty(); }));
  EXPECT_EQ(*plugins::field(subUi.of("dropped").front(), "paths"), EncodableValue(EncodableList{EncodableValue("C:\\Users\\Tech\\a.txt")}));
  EXPECT_TRUE(ui.calls.empty());

  testing::dragFilesThrough(main(), files, {3, 4});
  ASSERT_TRUE(testing::pumpUntil([&] { return !ui.of("exited").empty(); }));
  // The record was empty before this drag, so the count covers it alone. Leaving without a drop
  // ends in "exited", and no paths are handed over.
  EXPECT_EQ(ui.calls.size(), 3u);
  EXPECT_TRUE(ui.of("dropped").empty());
}

TEST_F(DesktopPluginsTest, CustomCursorsAreCachedPerWindowAndShownOverItsView) {
  const char* channel = plugins::kCustomCursorPluginChannel;
  // A 2 by 3 image at four bytes per pixel, so 24 bytes.
  const std::vector<uint8_t> bgra(2 * 3 * 4, 0x80);
  auto cursor = [&](const char* key, EncodableValue buffer, int w, int h, double hx, double hy) {
    return testing::args({{"key", EncodableValue(key)}, {"buffer", std::move(buffer)}, {"width", EncodableValue(w)}, {"height", EncodableValue(h)},
                 {"hotX", EncodableValue(hx)}, {"hotY", EncodableValue(hy)}});
  };
  testing::success(main(), channel, "registerCursor", cursor("peer_7_1", EncodableValue(bgra), 2, 3, 1, 2));
  // A cursor has to be registered before it can be set, so an unknown key is an error and does not
  // fall back to the arrow.
  EXPECT_EQ(testing::call(main(), channel, "setCursor", testing::args({{"key", EncodableValue("unknown")}})).error.code, "NO_SUCH_CURSOR");
  testing::success(main(), channel, "setCursor", testing::args({{"key", EncodableValue("peer_7_1")}}));
  EXPECT_EQ(testing::shownCursorKey(main()), "peer_7_1");
  // The key alone would not prove that anything is shown, so the view's real Qt cursor is checked
  // too, including its hot spot.
  EXPECT_EQ(main().rootWidget()->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(main().rootWidget()->cursor().hotSpot(), QPoint(1, 2));

  const int64_t sub = world->newWindow();
  // The same key was registered in the main window, yet the sub-window does not know it, because
  // each window keeps its own cursors.
  EXPECT_EQ(testing::call(*testing::subWindowEngine(main(), sub), channel, "setCursor", testing::args({{"key", EncodableValue("peer_7_1")}})).error.code, "NO_SUCH_CURSOR");

  // Deleting the cursor on display also takes it off the view, which goes back to the arrow.
  EXPECT_EQ(testing::success(main(), channel, "deleteCursor", testing::args({{"key", EncodableValue("peer_7_1")}})), EncodableValue(true));
  EXPECT_EQ(testing::shownCursorKey(main()), "");
  EXPECT_EQ(main().rootWidget()->cursor().shape(), Qt::ArrowCursor);
  // Deleting a key that is already gone is no error; the reply is false.
  EXPECT_EQ(testing::success(main(), channel, "deleteCursor", testing::args({{"key", EncodableValue("peer_7_1")}})), EncodableValue(false));

  // Each entry is meant to break one rule while the rest stays valid. The zero side comes with an
  // empty buffer and the 513 side with 513 * 4 bytes, so their pixel counts match and the side
  // itself is what gets refused. A hot spot at x = 2 is outside because a width of 2 allows 0 and
  // 1, whereas 10 bytes fall short of the 24 that 2 by 3 needs.
  const std::vector<std::pair<const char*, EncodableValue>> bad = {
      {"pixels of another size", cursor("k", EncodableValue(std::vector<uint8_t>(10)), 2, 3, 0, 0)},
      {"no pixels", cursor("k", EncodableValue("text"), 2, 3, 0, 0)},
      {"zero side", cursor("k", EncodableValue(std::vector<uint8_t>{}), 0, 3, 0, 0)},
      {"side too long", cursor("k", EncodableValue(std::vector<uint8_t>(513 * 4)), 513, 1, 0, 0)},
      {"hot spot outside", cursor("k", EncodableValue(bgra), 2, 3, 2, 0)},
      {"empty key", cursor("", EncodableValue(bgra), 2, 3, 0, 0)},
  };
  for (const auto& [name, arguments] : bad) EXPECT_EQ(testing::call(main(), channel, "registerCursor", arguments).error.code, plugins::kBadArguments) << name;
}

TEST(LinkPluginTest, TheInitialLinkIsTheFirstArgumentWhenItIsALink) {
  // Position matters: a link behind "--connect" is not an initial link, and neither is a file path
  // in first place. Without a link, or without arguments, the answer is a null value and not an
  // error. The link is returned whole, query included.
  const std::vector<std::pair<std::vector<std::string>, EncodableValue>> cases = {
      {{"tarnwicktechnician://123456789/r@host:21216?key=k", "--x"}, EncodableValue("tarnwicktechnician://123456789/r@host:21216?key=k")},
      {{"--connect", "tarnwicktechnician://1"}, EncodableValue()},
      {{"C:\\Users\\a.txt"}, EncodableValue()},
      {{}, EncodableValue()},
  };
  for (const auto& [arguments, link] : cases) {
    // The arguments are fixed when the world is built, so each case needs a world of its own.
    testing::PluginWorld world(arguments);
    EXPECT_EQ(testing::success(world.main(), plugins::kLinkPluginChannel, "getInitialLink"), link) << (arguments.empty() ? "" : arguments[0]);
  }
}

TEST(LinkPluginTest, ForwardedCommandLinesArriveWholeAndALinkAlsoAlone) {
  testing::PluginWorld world;
  testing::UiEnd ui(world.main(), plugins::kLinkPluginChannel);
  for (const auto& forwarded : {std::vector<std::string>{"tarnwicktechnician://123"}, std::vector<std::string>{"--connect", "123"}}) {
    const std::string data = plugins::encodeForwardedArguments(forwarded);
    auto message = platform::gui::copyDataMessage(plugins::kLinkForwardTag, data);
    // A value here means the message was recognised and consumed, and an empty result would mean
    // it was left for others.
    ASSERT_TRUE(world.main().handleTopLevelMessage(world.top, message).has_value());
  }
  // Waits for both command lines, so the check on lone links below is not made after the first one
  // alone.
  ASSERT_TRUE(testing::pumpUntil([&] { return ui.of(plugins::kLinkReceivedMethod).size() == 2; }));
  EXPECT_EQ(ui.of(plugins::kLinkReceivedMethod)[1],
            EncodableValue(EncodableList{EncodableValue("--connect"), EncodableValue("123")}));
  // Only the command line that carries a link is also handed over as that link.
  EXPECT_EQ(ui.of(plugins::kLinkMethod), (std::vector<EncodableValue>{EncodableValue("tarnwicktechnician://123")}));
}

}  // namespace
}  // namespace tarnwick::engine
