// The plugins on a real X server (run under xvfb-run): windows that X places and
// shows, a real file dialog, drops and cursors on real windows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>
#include <filesystem>

#include "engine/testing/plugin_driver.h"
#include "engine/tests/plugin_test_support.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::engine {
namespace {

namespace fs = std::filesystem;
using plugins::kMultiWindowPluginChannel;

// Coordinates go in as integers here, while getFrame answers in doubles, as the full-screen test
// expects.
EncodableValue frameArgs(int64_t id, int left, int top, int width, int height) {
  return testing::args({{"windowId", EncodableValue(id)}, {"left", EncodableValue(left)}, {"top", EncodableValue(top)},
               {"width", EncodableValue(width)}, {"height", EncodableValue(height)}});
}

// Visibility alone is only Qt's own state. The native window handle is null until the window has
// been created, and isExposed turns true only once the window system reports it as showing, so the
// tests poll this instead of trusting "show".
bool exposed(Engine& engine) {
  QWidget* window = engine.rootWidget()->window();
  return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

class DesktopXvfbTest : public ::testing::Test {
 protected:
  // Each ASSERT here returns from SetUp, and gtest then skips the test body but still runs
  // TearDown. The system root variable is set before the world is built, so everything the world
  // starts already sees the temporary folder.
  void SetUp() override {
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    ASSERT_TRUE(root.isValid());
    ::setenv("TARNWICK_SYSTEM_ROOT", root.path().toUtf8().constData(), 1);
    world = std::make_unique<testing::PluginWorld>();
    // The main window takes x from 0 to 940, so sub-windows placed at 960 or 980 do not cover it.
    testing::success(main(), plugins::kWindowManagementPluginChannel, "setFrame",
            testing::args({{"left", EncodableValue(0)}, {"top", EncodableValue(0)}, {"width", EncodableValue(940)}, {"height", EncodableValue(600)}}));
    testing::success(main(), plugins::kWindowManagementPluginChannel, "show");
    ASSERT_TRUE(testing::pumpUntil([&] { return exposed(main()); }));
  }
  void TearDown() override {
    // The world goes while the variable is still set and the folder still exists. After a failed
    // SetUp the pointer may be empty, and reset does nothing then.
    world.reset();
    ::unsetenv("TARNWICK_SYSTEM_ROOT");
  }
  Engine& main() { return world->main(); }

  // A shown sub-window at the frame.
  Engine& shownWindow(int64_t id, int left, int top, int width, int height) {
    // The frame is set before the window is shown, so it first appears in its place. The id must
    // belong to a window that newWindow made, since the engine found for it is dereferenced
    // unchecked.
    testing::success(main(), kMultiWindowPluginChannel, "setFrame", frameArgs(id, left, top, width, height));
    testing::success(main(), kMultiWindowPluginChannel, "show", testing::args({{"windowId", EncodableValue(id)}}));
    Engine& engine = *testing::subWindowEngine(main(), id);
    // An ASSERT cannot be used in a function that returns a value, so a window that never shows is
    // recorded as a failure and the test goes on.
    EXPECT_TRUE(testing::pumpUntil([&] { return exposed(engine); }));
    return engine;
  }

  // Declared before the world, so it is destroyed after it and the files outlast the engines.
  QTemporaryDir root;
  std::unique_ptr<testing::PluginWorld> world;
};

// Builds a handler that answers with its own name and the method named inside the arguments, not
// the outer call's name. The reply therefore proves both which window got the call and that the
// inner method came through. The arguments must be a map with a "method" entry, and the name is
// kept as a bare pointer, so pass a literal.
auto echo(const char* who) {
  return [who](const MethodCall& c, std::unique_ptr<MethodResult> r) {
    r->success(testing::args({{"by", EncodableValue(who)}, {"method", EncodableValue(c.arguments.getIf<EncodableMap>()->at(EncodableValue("method")))}}));
  };
}

// Calls go main to sub-window, sub-window to main, then between two sub-windows, where the target
// closes before it answers. The caller must get an error instead of waiting for ever, and the
// other windows must stay up.
TEST_F(DesktopXvfbTest, TwoRealWindowsCallEachOtherAndOneClosesMidCall) {
  const int64_t one = world->newWindow(), two = world->newWindow();
  Engine& first = shownWindow(one, 980, 0, 900, 600);
  testing::UiEnd mainUi(main(), kMultiWindowPluginChannel, echo("main"));
  testing::UiEnd firstUi(first, kMultiWindowPluginChannel, echo("one"));
  EXPECT_EQ(testing::success(main(), kMultiWindowPluginChannel, "invoke", testing::args({{"windowId", EncodableValue(one)}, {"method", EncodableValue("get_remote_list")}})),
            testing::args({{"by", EncodableValue("one")}, {"method", EncodableValue("get_remote_list")}}));
  // Window id 0 addresses the main window, so this is the opposite direction of the call above.
  EXPECT_EQ(testing::success(first, kMultiWindowPluginChannel, "invoke", testing::args({{"windowId", EncodableValue(0)}, {"method", EncodableValue("show")}})),
            testing::args({{"by", EncodableValue("main")}, {"method", EncodableValue("show")}}));

  Engine& second = shownWindow(two, 980, 620, 600, 400);
  // Keeping the result object here leaves the call unanswered; dropping or completing it would end
  // the call before the window closes.
  std::vector<std::unique_ptr<MethodResult>> held;
  MethodChannel(second.messenger(), kMultiWindowPluginChannel)
      .setMethodCallHandler([&held](const MethodCall&, std::unique_ptr<MethodResult> r) { held.push_back(std::move(r)); });
  std::optional<MethodReply> pending;
  MethodChannel(first.messenger(), kMultiWindowPluginChannel)
      .invokeMethod("invoke", testing::args({{"windowId", EncodableValue(two)}, {"method", EncodableValue("active_session")}}),
                    [&](const MethodReply& r) { pending = r; });
  // Closing before the call has reached the second window would test a call to a missing window,
  // not one cut off halfway.
  ASSERT_TRUE(testing::pumpUntil([&] { return held.size() == 1; }));
  testing::success(main(), kMultiWindowPluginChannel, "close", testing::args({{"windowId", EncodableValue(two)}}));
  ASSERT_TRUE(testing::pumpUntil([&] { return pending.has_value(); }));
  EXPECT_EQ(pending->error.code, plugins::kNoSuchWindow);
  EXPECT_EQ(testing::subWindowIds(main()), std::vector<int64_t>{one});
  EXPECT_TRUE(exposed(first));
}

TEST_F(DesktopXvfbTest, AWindowMadeFullScreenAndBackKeepsItsFrame) {
  const int64_t id = world->newWindow();
  Engine& sub = shownWindow(id, 200, 150, 800, 500);
  QWidget* frame = sub.rootWidget()->window();
  // X places windows asynchronously, so the starting frame must have settled before full screen is
  // asked for; otherwise there is no known frame to come back to.
  ASSERT_TRUE(testing::pumpUntil([&] { return testing::subWindowFlags(main(), id).frame == QRect(200, 150, 800, 500); }));
  testing::success(main(), kMultiWindowPluginChannel, "setFullScreen", testing::args({{"windowId", EncodableValue(id)}, {"isFullScreen", EncodableValue(true)}}));
  const QRect screen = frame->screen()->geometry();
  // Both the state flag and the geometry are awaited, because the flag can change before X has
  // resized the window.
  const bool full = testing::pumpUntil([&] { return frame->isFullScreen() && frame->geometry() == screen; });
  ASSERT_TRUE(full) << frame->isFullScreen() << " " << frame->geometry().x() << "," << frame->geometry().y() << " "
                    << frame->geometry().width() << "x" << frame->geometry().height();
  testing::success(main(), kMultiWindowPluginChannel, "setFullScreen", testing::args({{"windowId", EncodableValue(id)}, {"isFullScreen", EncodableValue(false)}}));
  ASSERT_TRUE(testing::pumpUntil([&] { return !frame->isFullScreen() && testing::subWindowFlags(main(), id).frame == QRect(200, 150, 800, 500); }));
  // The same numbers were sent as integers, but the reply holds doubles, hence 200.0 and not 200.
  EXPECT_EQ(testing::success(main(), kMultiWindowPluginChannel, "getFrame", testing::args({{"windowId", EncodableValue(id)}})),
            testing::args({{"left", EncodableValue(200.0)}, {"top", EncodableValue(150.0)}, {"width", EncodableValue(800.0)}, {"height", EncodableValue(500.0)}}));
}

// Folder C under the temporary root stands for drive C:, so <root>/C/Users/Tech/Photo 1.jpg must
// arrive as C:\Users\Tech\Photo 1.jpg, with its space kept.
TEST_F(DesktopXvfbTest, ADropOfThreeFilesArrivesAsThreeWindowsPaths) {
  QStringList files;
  for (const char* name : {"report.pdf", "Photo 1.jpg", "notes.txt"}) {
    fs::create_directories(fs::path(root.path().toStdString()) / "C" / "Users" / "Tech");
    QFile file(root.path() + "/C/Users/Tech/" + name);
    // Opening for writing creates an empty file, which the destructor closes at the end of each
    // round.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    files << file.fileName();
  }
  testing::UiEnd ui(main(), plugins::kFileDropPluginChannel);
  testing::dropFiles(main(), files, {20, 20}, {300, 200});
  ASSERT_TRUE(testing::pumpUntil([&] { return !ui.of("dropped").empty(); }));
  // All three paths are expected in the first "dropped" call, in the order they were dropped.
  EXPECT_EQ(*plugins::field(ui.of("dropped").front(), "paths"),
            EncodableValue(EncodableList{EncodableValue("C:\\Users\\Tech\\report.pdf"), EncodableValue("C:\\Users\\Tech\\Photo 1.jpg"),
                                         EncodableValue("C:\\Users\\Tech\\notes.txt")}));
}

TEST_F(DesktopXvfbTest, ASaveDialogIsAnsweredByTheHarness) {
  ASSERT_TRUE(QDir().mkpath(root.path() + "/C/Backups"));
  std::optional<MethodReply> reply;
  // The reply comes only after the dialog is answered, so the call is made without waiting and the
  // reply is picked up further down.
  MethodChannel(main().messenger(), plugins::kFileSelectionPluginChannel)
      .invokeMethod("saveFile",
                    testing::args({{"title", EncodableValue("Save Dunmere backup")}, {"suggestedName", EncodableValue("backup-12.zip")},
                          {"initialDirectory", EncodableValue("C:\\Backups")}, {"allowedExtensions", EncodableValue(EncodableList{EncodableValue("zip")})}}),
                    [&](const MethodReply& r) { reply = r; });
  ASSERT_TRUE(testing::pumpUntil([&] { return testing::fileDialogOpen(main()); }));
  ASSERT_TRUE(testing::answerFileDialog(main(), "C:\\Backups\\backup-12.zip"));
  ASSERT_TRUE(testing::pumpUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->result, EncodableValue("C:\\Backups\\backup-12.zip"));
}

TEST_F(DesktopXvfbTest, ACustomCursorIsSetAndRemoved) {
  std::vector<uint8_t> bgra;
  // Each pixel is blue, green, red, alpha, so these four bytes are red. The buffer is 16 x 16 x 4
  // = 1024 bytes.
  for (int i = 0; i < 16 * 16; ++i) bgra.insert(bgra.end(), {0x00, 0x00, 0xFF, 0xFF});  // opaque red
  const char* channel = plugins::kCustomCursorPluginChannel;
  testing::success(main(), channel, "registerCursor",
          testing::args({{"key", EncodableValue("7_1_160000000_160000000")}, {"buffer", EncodableValue(bgra)}, {"width", EncodableValue(16)},
                {"height", EncodableValue(16)}, {"hotX", EncodableValue(8.0)}, {"hotY", EncodableValue(8.0)}}));
  testing::success(main(), channel, "setCursor", testing::args({{"key", EncodableValue("7_1_160000000_160000000")}}));
  QWidget* view = main().rootWidget();
  EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
  // Red and blue read in the wrong order would show here as QColor(0, 0, 255).
  EXPECT_EQ(view->cursor().pixmap().toImage().pixelColor(3, 3), QColor(255, 0, 0));
  testing::success(main(), channel, "unsetCursor");
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(testing::shownCursorKey(main()), "");
}

// Gives a window's view something to show, as the UI would.
void label(Engine& engine, const QString& text, const char* colour) {
  // The root widget owns the label and the layout. A widget holds one layout at a time, so call
  // this once per engine.
  auto* content = new QLabel(text, engine.rootWidget());
  content->setAlignment(Qt::AlignCenter);
  content->setStyleSheet(QString("background: %1; color: white; font-size: 28px;").arg(colour));
  auto* layout = new QVBoxLayout(engine.rootWidget());
  layout->addWidget(content);
  engine.rootWidget()->show();
}

TEST_F(DesktopXvfbTest, TwoWindowsSideBySide) {
  const int64_t id = world->newWindow();
  testing::success(main(), plugins::kWindowManagementPluginChannel, "setTitle", testing::args({{"title", EncodableValue("Tarnwick Viewer")}}));
  testing::success(main(), kMultiWindowPluginChannel, "setTitle", testing::args({{"windowId", EncodableValue(id)}, {"title", EncodableValue("Remote Desktop - 1")}}));
  Engine& sub = shownWindow(id, 960, 0, 940, 600);
  label(main(), "Window 0 (main)", "#0071FF");
  label(sub, QString("Window %1 (sub-window)").arg(id), "#24252B");
  QCoreApplication::processEvents();
  ASSERT_TRUE(testing::pumpUntil([&] { return exposed(main()) && exposed(sub); }));
  // An exposed window need not have painted yet; these extra turns let the labels be laid out and
  // drawn before the screen is grabbed.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  const QString path = QString(TARNWICK_SCREENSHOT_DIR) + "/two_windows_side_by_side.png";
  ASSERT_TRUE(QDir().mkpath(TARNWICK_SCREENSHOT_DIR));
  // Window 0 means the whole screen, so one picture holds both windows. It is saved before the
  // colours are checked, which leaves it to look at when they are wrong.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  ASSERT_TRUE(shot.save(path, "PNG"));
  // The main window's colour on the left, the sub-window's on the right.
  EXPECT_EQ(shot.pixelColor(470, 300), QColor("#0071FF"));
  // The sub-window starts at 960 and is 940 wide, so its middle is 960 + 470 = 1430, and 300 is
  // half its height.
  EXPECT_EQ(shot.pixelColor(1430, 300), QColor("#24252B"));
}

}  // namespace
}  // namespace tarnwick::engine
