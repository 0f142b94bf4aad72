// Binding a window to the core, and the app-wide event registry.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app::testing {
namespace {

using nlohmann::json;

// Answers with fixed values, so the tests can expect exact ids, paths and versions whatever
// machine they run on.
class FakeEnvironment : public BridgeEnvironment {
 public:
  // Set before the object is handed to PlatformFFI, which owns it from then on.
  bool deviceInfoFails = false;
  std::expected<std::string, std::string> documentsFolder() override { return std::string("/docs/of/user"); }
  std::expected<int64_t, std::string> windowsBuildNumber() override { return 19045; }
  std::expected<std::string, std::string> computerName() override {
    if (deviceInfoFails) return std::unexpected(std::string("no device information"));
    return std::string("FRONT-DESK");
  }
  std::string packageVersion() override { return "2.3.4"; }
};

// Collects the lines PlatformFFI logs, since several failures show up only there. The log callback
// captures the fixture, so a PlatformFFI made here must not outlive it; the tests keep theirs in
// locals.
class WindowBindingTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlatformFFI> makeFfi(bool deviceInfoFails = false) {
    auto environment = std::make_unique<FakeEnvironment>();
    environment->deviceInfoFails = deviceInfoFails;
    return std::make_unique<PlatformFFI>(std::move(environment), [this](const std::string& line) { log.push_back(line); });
  }
  // A failed ASSERT in a helper leaves only the helper, not the test that called it, though the
  // test is still marked as failed.
  void bind(PlatformFFI& ffi, PlatformFFI::InitOptions options) {
    auto result = await(ffi.init(std::move(options)));
    ASSERT_TRUE(result) << result.error();
    ASSERT_NE(ffi.ffiBind(), nullptr);
  }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  BridgeEnvironmentForTesting env;
  std::vector<std::string> log;
};

std::vector<std::string> callNames(const json& calls) {
  std::vector<std::string> names;
  for (const auto& c : calls) names.push_back(c["call"]);
  return names;
}

// Init opens the event stream first and then sends the identity calls in a fixed order. The
// computer name serves as both device id and device name, and the documents folder becomes appDir.
TEST_F(WindowBindingTest, InitTellsTheCoreWhoThisComputerIs) {
  struct Case {
    std::string appType;
    std::optional<int64_t> windowId;
    bool cm;
    std::string streamId;
  };
  // Only the "remote" window adds its window id to the stream name, giving "remote,3". The file
  // transfer window has id 4 and still listens on its plain type.
  const Case cases[] = {
      {"remote", 3, false, "remote,3"},
      {"file transfer", 4, false, "file transfer"},
      {"cm", std::nullopt, true, "cm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appType);
    // Drops the calls of the previous case, so index 0 below is this window's stream.
    env.control().calls();
    auto ffi = makeFfi();
    bind(*ffi, {c.appType, c.windowId, c.cm});
    env.pump();
    const auto calls = env.control().calls();
    std::vector<std::string> expected = {"start_global_event_stream", "main_device_id", "main_device_name", "main_set_home_dir",
                                         "main_init"};
    if (c.cm) expected.insert(expected.begin() + 1, "cm_init");
    EXPECT_EQ(callNames(calls), expected);
    EXPECT_EQ(calls[0]["args"]["appType"], c.streamId);
    // With cm set, cm_init takes index 1 and moves the rest by one. The device id is then at 2 and
    // main_init at 2 + 3 = 5; otherwise they are at 1 and 4.
    const size_t id = c.cm ? 2 : 1;
    EXPECT_EQ(calls[id]["args"]["id"], "FRONT-DESK");
    EXPECT_EQ(calls[id + 1]["args"]["name"], "FRONT-DESK");
    EXPECT_EQ(calls[id + 2]["args"]["home"], "");
    EXPECT_EQ(calls[id + 3]["args"], (json{{"appDir", "/docs/of/user"}, {"customClientConfig", ""}}));
    EXPECT_EQ(ffi->windowsBuildNumber(), 19045);
    EXPECT_EQ(ffi->uiVersion(), "2.3.4");
  }
  EXPECT_TRUE(logged("_appType:remote,info1-id:FRONT-DESK,info2-name:FRONT-DESK,dir:/docs/of/user"));
}

// The identity calls form one guarded block: the first that fails ends it, and the version
// is still read.
// The system environment reads the Windows build from the system version (the registry's
// CurrentVersion key), not from the kernel this runs on.
TEST(SystemBridgeEnvironmentTest, TheWindowsBuildIsTheSystemVersions) {
  char folder[] = "/tmp/build-number-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "registry");
  // The platform layer reads its registry from a file under this folder, so the test can decide
  // what the key contains.
  setenv("TARNWICK_SYSTEM_ROOT", folder, 1);
  auto environment = makeSystemBridgeEnvironment();
  // No CurrentVersion key: the platform layer's own Windows 10.
  EXPECT_EQ(environment->windowsBuildNumber(), 19045);
  // The registry keeps the build as text, "22631", and it must come back as a number. The same
  // environment object answered 19045 a moment ago, so the value is read on each call and not
  // kept.
  std::ofstream(root / "registry" / "HKLM64.json") << R"({"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion": {
      "CurrentMajorVersionNumber": {"type": 4, "number": 10}, "CurrentMinorVersionNumber": {"type": 4, "number": 0},
      "CurrentBuildNumber": {"type": 1, "text": "22631"}}})";
  EXPECT_EQ(environment->windowsBuildNumber(), 22631);
  // The variable belongs to the whole process. Left set, it would point later tests at the folder
  // removed next.
  unsetenv("TARNWICK_SYSTEM_ROOT");
  std::filesystem::remove_all(root);
}

// A refused device id ends the identity calls: the name, the home folder and main_init are not
// sent. The window is still bound and its version is still read, so init as a whole succeeds.
TEST_F(WindowBindingTest, AFailingDeviceIdSkipsTheRestOfTheBinding) {
  env.control().answer("main_device_id", {{"error", {{"code", "E_ID"}, {"message", "refused"}, {"details", nullptr}}}});
  env.control().calls();
  auto ffi = makeFfi();
  bind(*ffi, {"main"});
  env.pump();
  EXPECT_EQ(callNames(env.control().calls()), (std::vector<std::string>{"start_global_event_stream", "main_device_id"}));
  EXPECT_TRUE(logged("initialize failed: E_ID: refused"));
  EXPECT_EQ(ffi->uiVersion(), "2.3.4");
}

// A computer name that cannot be read does not stop the binding. The error is logged and "unknown"
// is sent in its place.
TEST_F(WindowBindingTest, UnreadableDeviceInformationMeansUnknown) {
  auto ffi = makeFfi(true);
  env.control().calls();
  bind(*ffi, {"main"});
  env.pump();
  const auto calls = env.control().calls();
  // Index 0 is the event stream, so index 1 is main_device_id.
  EXPECT_EQ(calls[1]["args"]["id"], "unknown");
  EXPECT_TRUE(logged("get windows device info failed: no device information"));
}

// The two failures end differently. A library that cannot be loaded makes init return an error,
// while one that loads without the needed exports lets init complete, with no binding and a line
// in the log.
TEST_F(WindowBindingTest, AMissingLibraryFailsInitAndAMissingFrameReaderLeavesItUnbound) {
  auto ffi = makeFfi();
  PlatformFFI::InitOptions missing{"main"};
  missing.libraryName = "libcorvexa-not-here.so";
  EXPECT_FALSE(await(ffi->init(missing)));

  auto partial = makeFfi();
  // The frame reader is looked up first; without it nothing is bound and init still completes.
  PlatformFFI::InitOptions options{"main"};
  // A real library that loads but has none of the core's exports.
  options.libraryName = "libQt6Core.so.6";
  EXPECT_TRUE(await(partial->init(options)));
  EXPECT_EQ(partial->ffiBind(), nullptr);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("initialize failed: "); }));
}

// A handler is identified by event name and handler name together. The same pair again is refused
// with false unless the replace flag is given; another handler name for the same event is simply
// added.
TEST_F(WindowBindingTest, EventsGoToHandlersByNameInRegistrationOrder) {
  auto ffi = makeFfi();
  bind(*ffi, {"main"});
  std::vector<std::string> ran;
  auto handler = [&](std::string tag) {
    // The tag is captured by value because the returned lambda outlives this call.
    return [&ran, tag](const CoreEvent& e) -> QCoro::Task<void> {
      ran.push_back(tag + ":" + e["peers"].get<std::string>());
      co_return;
    };
  };
  EXPECT_TRUE(ffi->registerEventHandler("load_recent_peers", "recent peer", handler("first")));
  EXPECT_TRUE(ffi->registerEventHandler("load_recent_peers", "other", handler("other")));
  EXPECT_FALSE(ffi->registerEventHandler("load_recent_peers", "recent peer", handler("second")));
  EXPECT_TRUE(logged("registerEventHandler load_recent_peers recent peer"));

  env.control().emitEvent("", R"({"name":"load_recent_peers","peers":"[]"})");
  ASSERT_TRUE(env.pumpUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first:[]", "other:[]"}));

  ran.clear();
  EXPECT_TRUE(ffi->registerEventHandler("load_recent_peers", "recent peer", handler("second"), true));
  // Handing the event over directly skips the stream. The result is true because a handler took
  // it.
  EXPECT_TRUE(await(ffi->tryHandle(json{{"name", "load_recent_peers"}, {"peers", "x"}})));
  EXPECT_EQ(ran, (std::vector<std::string>{"second:x", "other:x"}));  // the replacement keeps its place
}

// Four items, two ways out. The unregistered "theme" and the object without a name are valid
// objects that no handler takes, so they reach the fallback; the list and the broken text are
// logged and dropped.
TEST_F(WindowBindingTest, UntakenEventsGoToTheFallbackAndBadItemsAreDropped) {
  auto ffi = makeFfi();
  bind(*ffi, {"main"});
  std::vector<json> fallback;
  ffi->setEventCallback([&](const CoreEvent& e) -> QCoro::Task<void> {
    fallback.push_back(e);
    co_return;
  });
  ffi->registerEventHandler("theme", "theme", [](const CoreEvent&) -> QCoro::Task<void> { co_return; });
  ffi->unregisterEventHandler("theme", "theme");
  EXPECT_TRUE(logged("unregisterEventHandler theme theme"));

  env.control().emitEvent("", R"({"name":"theme","dark":"dark"})");
  env.control().emitEvent("", R"({"no_name":1})");
  env.control().emitEvent("", R"([1,2])");
  env.control().emitEvent("", "not json");
  ASSERT_TRUE(env.pumpUntil([&] { return fallback.size() == 2; }));
  // The two bad items were sent last, so they may still be waiting when the fallback has its
  // second event. Pumping again lets them reach the log before it is counted.
  env.pump();
  EXPECT_EQ(fallback[0]["name"], "theme");
  EXPECT_EQ(fallback[1], (json{{"no_name", 1}}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("json.decode fail(): "); }), 2);
}

// An exception from a handler must stay with its event. It is logged under the same prefix as a
// decoding failure, and the next event is still handled.
TEST_F(WindowBindingTest, AFailingHandlerIsLoggedAndTheStreamGoesOn) {
  auto ffi = makeFfi();
  bind(*ffi, {"main"});
  int good = 0;
  ffi->registerEventHandler("boom", "h", [](const CoreEvent&) -> QCoro::Task<void> {
    throw std::runtime_error("handler broke");
    // Never reached, but it makes the lambda a coroutine, so the exception is stored in the task
    // and comes out when that is awaited, not at the call.
    co_return;
  });
  ffi->registerEventHandler("fine", "h", [&](const CoreEvent&) -> QCoro::Task<void> {
    ++good;
    co_return;
  });
  env.control().emitEvent("", R"({"name":"boom"})");
  env.control().emitEvent("", R"({"name":"fine"})");
  // "boom" was sent first, so once the second handler has run its failure is already logged.
  ASSERT_TRUE(env.pumpUntil([&] { return good == 1; }));
  EXPECT_TRUE(logged("json.decode fail(): handler broke"));
}

// Two windows in one process have separate bindings, streams and handler registries; an event sent
// to one stream must not run the other window's handler.
TEST_F(WindowBindingTest, EachWindowGetsItsOwnStreamAndBinding) {
  auto makeWindow = [this] {
    return std::make_unique<PlatformFFI>(std::make_unique<FakeEnvironment>(), [this](const std::string& line) { log.push_back(line); });
  };
  auto mainWindow = makeWindow();
  auto remoteWindow = makeWindow();
  PlatformFFI& main = *mainWindow;
  PlatformFFI& remote = *remoteWindow;
  bind(main, {"main"});
  // The type and the window id give the stream name "remote,7" used below.
  bind(remote, {"remote", 7});
  EXPECT_NE(main.ffiBind(), remote.ffiBind());
  int mainSeen = 0, remoteSeen = 0;
  main.registerEventHandler("ping", "h", [&](const CoreEvent&) -> QCoro::Task<void> {
    ++mainSeen;
    co_return;
  });
  // The same names in another window are another registration, not a clash.
  EXPECT_TRUE(remote.registerEventHandler("ping", "h", [&](const CoreEvent&) -> QCoro::Task<void> {
    ++remoteSeen;
    co_return;
  }));
  env.control().emitEvent("remote,7", R"({"name":"ping"})");
  ASSERT_TRUE(env.pumpUntil([&] { return remoteSeen == 1; }));
  // Leaves time for a stray delivery to the main window, so that the zero below means something.
  env.pump();
  EXPECT_EQ(mainSeen, 0);
  env.control().emitEvent("main", R"({"name":"ping"})");
  ASSERT_TRUE(env.pumpUntil([&] { return mainSeen == 1; }));
  EXPECT_EQ(remoteSeen, 1);
}

}  // namespace
}  // namespace tarnwick::app::testing
