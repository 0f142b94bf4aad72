// What the stand-in core answers, as the UI relies on it: stores, peer lists, toggles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include <chrono>
#include <QTemporaryDir>
#include <thread>

#include "app/native/platform_ffi.h"
#include "base/encoding/base64.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app::testing {
namespace {

using nlohmann::json;

// Drives the core through the calls the UI makes and checks both their direct answers and the
// events that follow. The fixture starts the FFI layer first, then hands its bound implementation
// to the tests, which call it for stores, sessions, terminals, file jobs and installs. Results of
// calls are awaited; events reach handlers or a session's stream separately, so tests pump the
// loop until they arrive. The control surface stands for the outside world: it resets memory, sets
// built-in options, scripts downloads and steps file jobs. Tests that work on a session must add
// it first, and those that read its events must also start its stream.
class StandinCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binding is taken after init has succeeded. A fatal failure in SetUp makes gtest skip the
    // test body, so no test runs with a null impl.
    auto result = await(ffi.init({"main"}));
    ASSERT_TRUE(result);
    impl = ffi.ffiBind();
    ASSERT_NE(impl, nullptr);
  }
  // Declared before ffi, so it is built first and destroyed after it: the bridge environment made
  // for ffi on the next line is created while env already exists.
  BridgeEnvironmentForTesting env;
  PlatformFFI ffi{makeSystemBridgeEnvironment(), [](const std::string&) {}};
  // Borrowed from ffi in SetUp; the fixture never deletes it.
  CorvexaImpl* impl = nullptr;
};

// Writes one value to each kind of store, then repeats the reads after a reset, when memory can no
// longer supply them.
TEST_F(StandinCoreTest, StoresAnswerWhatWasWrittenAndKeepItOnDisk) {
  // A key that was never written reads as a successful empty string, not as an error.
  EXPECT_EQ(impl->mainGetLocalOption("never-written").value(), "");
  ASSERT_TRUE(await(impl->mainSetOption("access-mode", "full")));
  ASSERT_TRUE(await(impl->mainSetLocalOption("theme", "dark")));
  ASSERT_TRUE(await(impl->mainSetUserDefaultOption("view_style", "adaptive")));
  ASSERT_TRUE(await(impl->setLocalUiOption("peer-tab-index", "2")));
  ASSERT_TRUE(await(impl->mainSetPeerOption("p1", "alias", "Reception")));
  ASSERT_TRUE(impl->mainSetPeerUiOptionSync("p1", "frame", "{\"x\":1}"));
  // Sync and async readers of one store agree.
  EXPECT_EQ(await(impl->mainGetOption("access-mode")).value(), "full");
  EXPECT_EQ(impl->mainGetOptionSync("access-mode").value(), "full");
  // The whole store comes back as one JSON object in text, so it is parsed before the key is
  // looked up.
  EXPECT_EQ(json::parse(await(impl->mainGetOptions()).value())["access-mode"], "full");

  env.control().reset(false);  // forget memory, read the saved state back
  EXPECT_EQ(impl->mainGetOptionSync("access-mode").value(), "full");
  EXPECT_EQ(impl->mainGetLocalOption("theme").value(), "dark");
  EXPECT_EQ(impl->mainGetUserDefaultOption("view_style").value(), "adaptive");
  EXPECT_EQ(impl->getLocalUiOption("peer-tab-index").value(), "2");
  EXPECT_EQ(impl->mainGetPeerOptionSync("p1", "alias").value(), "Reception");
  // The value happens to be JSON, but it is compared as text: the store must return the same
  // characters and not a reformatted object.
  EXPECT_EQ(impl->mainGetPeerUiOptionSync("p1", "frame").value(), "{\"x\":1}");
}

// Settings made through the control surface show up in the next read, without starting ffi again:
// the same key reads empty before and "Y" after.
TEST_F(StandinCoreTest, BuiltInOptionsAndTheAppNameComeFromTheControlSurface) {
  EXPECT_EQ(impl->mainGetBuildinOption("hide-help-cards").value(), "");
  env.control().setBuildinOption("hide-help-cards", "Y");
  env.control().setBuildinOption("is_incoming_only", "Y");
  env.control().setAppName("TarnwickHost");
  EXPECT_EQ(impl->mainGetBuildinOption("hide-help-cards").value(), "Y");
  EXPECT_TRUE(impl->isIncomingOnly().value());
  EXPECT_EQ(impl->mainGetAppNameSync().value(), "TarnwickHost");
  EXPECT_EQ(await(impl->mainGetAppName()).value(), "TarnwickHost");
}

TEST_F(StandinCoreTest, PeerListsArriveAsAppWideEvents) {
  std::vector<json> recent, favs;
  // The peers field is itself a string of JSON, so the handler parses it before keeping it.
  ffi.registerEventHandler("load_recent_peers", "recent peer", [&](const CoreEvent& e) -> QCoro::Task<void> {
    recent.push_back(json::parse(e["peers"].get<std::string>()));
    // The Task return type needs a coroutine, and this statement makes the lambda one; nothing in
    // it waits.
    co_return;
  });
  ffi.registerEventHandler("load_fav_peers", "fav peer", [&](const CoreEvent& e) -> QCoro::Task<void> {
    favs.push_back(json::parse(e["peers"].get<std::string>()));
    co_return;
  });
  // An empty string is the success answer. Adding the session is enough to put the peer on the
  // recent list: the stream is never started in this test.
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-42", false, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  ASSERT_TRUE(await(impl->mainLoadRecentPeers()));
  // The result of the load call carries no peers. They come in an event of their own, so the loop
  // has to be pumped until the handler has run.
  ASSERT_TRUE(env.pumpUntil([&] { return recent.size() == 1; }));
  ASSERT_EQ(recent[0].size(), 1u);
  EXPECT_EQ(recent[0][0]["id"], "peer-42");
  EXPECT_EQ(await(impl->mainGetLastRemoteId()).value(), "peer-42");

  // Favourites are stored as bare ids, while the load event further down delivers objects with an
  // id field.
  ASSERT_TRUE(await(impl->mainStoreFav({"peer-42"})));
  EXPECT_EQ(await(impl->mainGetFav()).value(), (std::vector<std::string>{"peer-42"}));
  ASSERT_TRUE(await(impl->mainLoadFavPeers()));
  ASSERT_TRUE(env.pumpUntil([&] { return favs.size() == 1; }));
  EXPECT_EQ(favs[0][0]["id"], "peer-42");

  ASSERT_TRUE(await(impl->mainRemovePeer("peer-42")));
  EXPECT_FALSE(await(impl->mainPeerExists("peer-42")).value());
}

TEST_F(StandinCoreTest, SessionTogglesFlipAndCommandTogglesKeepNoState) {
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", false, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  // This reader gives a plain bool, false before the first flip; the asynchronous one gives an
  // optional, which can also say that there is no state.
  EXPECT_FALSE(impl->sessionGetToggleOptionSync(kSessionId, "view-only").value());
  ASSERT_TRUE(await(impl->sessionToggleOption(kSessionId, "view-only")));
  EXPECT_TRUE(impl->sessionGetToggleOptionSync(kSessionId, "view-only").value());
  EXPECT_EQ(await(impl->sessionGetToggleOption(kSessionId, "view-only")).value(), std::optional(true));
  // A command toggle succeeds but leaves nothing to read back. The nullopt below means "no state",
  // which is not the same as a stored false.
  ASSERT_TRUE(await(impl->sessionToggleOption(kSessionId, "block-input")));
  EXPECT_EQ(await(impl->sessionGetToggleOption(kSessionId, "block-input")).value(), std::nullopt);
  // Session options: the optional reader and the text reader see one key.
  ASSERT_TRUE(await(impl->sessionPeerOption(kSessionId, "remote_dir", "C:\\Users")));
  EXPECT_EQ(await(impl->sessionGetOption(kSessionId, "remote_dir")).value(), std::optional<std::string>("C:\\Users"));
  EXPECT_EQ(await(impl->sessionGetPeerOption(kSessionId, "remote_dir")).value(), "C:\\Users");
  // Counted before the next call adds another session for the same peer, so the answer is still 1.
  EXPECT_EQ(impl->peerGetSessionsCount("peer-1", 0).value(), 1u);
  // A further session can join a peer that already has one, answered with an empty string. For a
  // peer without a session the answer is an error text inside a successful result, so callers must
  // look at the string.
  EXPECT_EQ(impl->sessionAddExistedSync("peer-1", "11111111-2222-3333-4444-555555555555", {1}, false).value(), "");
  EXPECT_NE(impl->sessionAddExistedSync("nobody", "11111111-2222-3333-4444-666666666666", {1}, false).value(), "");
}

TEST_F(StandinCoreTest, TheChangeOfIdReportsABlankWhileItRuns) {
  env.control().flush();
  ASSERT_TRUE(await(impl->mainChangeId("123456789")));
  env.control().flush();
  // An empty status goes with a change that worked: the next line reads the new id back.
  EXPECT_EQ(await(impl->mainGetAsyncStatus()).value(), "");
  EXPECT_EQ(await(impl->mainGetMyId()).value(), "123456789");
}

TEST_F(StandinCoreTest, ThePeerAnswersTerminalsAndFolderReadsWithSessionEvents) {
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", false, false, false, false, true, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<json> events;
  // The stream's items are a variant. get_if gives null for the other kinds, so only items with
  // JSON text in field0 are parsed.
  auto subscription = impl->sessionStart(kSessionId, "peer-1").listen([&](EventToUI item) {
    if (auto* e = std::get_if<EventToUI::Event>(&item.value)) events.push_back(json::parse(e->field0));
  });
  // Returns copies, so a result stays valid when later events make the list grow and move.
  auto named = [&](const std::string& name) {
    std::vector<json> out;
    for (const auto& e : events)
      if (e["name"] == name) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(await(impl->sessionOpenTerminal(kSessionId, 1, 24, 80)));
  ASSERT_TRUE(env.pumpUntil([&] { return !named("terminal_response").empty(); }));
  EXPECT_EQ(named("terminal_response")[0]["type"], "opened");
  EXPECT_EQ(named("terminal_response")[0]["success"], true);
  ASSERT_TRUE(await(impl->sessionCloseTerminal(kSessionId, 1)));  // its exit is the shell test's

  // Both reads are accepted as calls; only the events tell them apart. The empty path is answered
  // with file_dir, the other one with job_error.
  ASSERT_TRUE(await(impl->sessionReadRemoteDir(kSessionId, "", false)));
  ASSERT_TRUE(await(impl->sessionReadRemoteDir(kSessionId, "/etc", false)));  // outside the peer's folder
  ASSERT_TRUE(env.pumpUntil([&] { return !named("file_dir").empty() && !named("job_error").empty(); }));
  // The listing is JSON inside a string field, so it needs a second parse after that of the event.
  const auto listing = json::parse(named("file_dir")[0]["value"].get<std::string>());
  // Flags and ids in these events are strings: "false" here and "0" below. A comparison with a
  // JSON boolean or number would fail.
  EXPECT_EQ(named("file_dir")[0]["is_local"], "false");
  std::set<std::string> folders;
  for (const auto& entry : listing["entries"]) folders.insert(entry["name"]);
  EXPECT_EQ(folders, (std::set<std::string>{"Desktop", "Documents", "Downloads"}));  // the peer user's home
  // The read call takes no job number, and its error carries "0".
  EXPECT_EQ(named("job_error")[0]["id"], "0");
}

// The peer's terminal is a real shell: output comes base64-encoded, the size reaches the
// shell, its exit code is reported, and with "terminal-persistent" on it outlives the session.
TEST_F(StandinCoreTest, TerminalsAreRealShellsThatCanOutliveTheirSession) {
  constexpr const char* kSecond = "11111111-2222-3333-4444-777777777777";
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "shell-peer", false, false, false, false, true, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<json> events;
  // Used for both sessions, which write to the same list; the list is therefore cleared between
  // them.
  auto listen = [&](const char* session) {
    return impl->sessionStart(session, "shell-peer").listen([&](EventToUI item) {
      if (auto* e = std::get_if<EventToUI::Event>(&item.value)) {
        // With exceptions switched off, text that is not JSON gives a discarded value. That is not
        // an object, so the check below drops it instead of the parse throwing inside the
        // listener.
        auto event = json::parse(e->field0, nullptr, false);  // the session's end is a bare "close"
        if (event.is_object() && event["name"] == "terminal_response") events.push_back(event);
      }
    });
  };
  // Decodes each chunk on its own and joins the results, so a marker that the shell's output
  // splits between two events is still found. A chunk that does not decode counts as empty.
  auto output = [&] {
    std::string text;
    for (const auto& e : events)
      if (e["type"] == "data") text += base::base64Decode(e["data"].get<std::string>()).value_or("");
    return text;
  };
  // A real shell answers at its own pace: wait for what it writes, within 20 s.
  auto waitFor = [&](const std::function<bool()>& done) {
    // The steady clock keeps the limit at 20 s even if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Pumping delivers the events that done() looks at; the short sleep leaves the shell time to
      // produce more.
      env.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a condition met just as the time ran out still counts.
    return done();
  };
  auto first = listen(kSessionId);
  ASSERT_TRUE(await(impl->sessionOpenTerminal(kSessionId, 1, 24, 80)));
  // The terminal may echo the typed line, but that holds $((40+2)) and not the sum. Finding sum=42
  // therefore proves that a shell evaluated it. The final \r acts as the Enter key.
  ASSERT_TRUE(await(impl->sessionSendTerminalInput(kSessionId, 1, "echo sum=$((40+2))\r")));
  ASSERT_TRUE(waitFor([&] { return output().find("sum=42") != std::string::npos; }));
  ASSERT_TRUE(await(impl->sessionResizeTerminal(kSessionId, 1, 30, 100)));
  // stty prints rows before columns, as the shell's own terminal reports them: 30 100 after the
  // resize, where the terminal was opened with 24 and 80.
  ASSERT_TRUE(await(impl->sessionSendTerminalInput(kSessionId, 1, "echo size=$(stty size)\r")));
  ASSERT_TRUE(waitFor([&] { return output().find("size=30 100") != std::string::npos; }));

  ASSERT_TRUE(await(impl->sessionToggleOption(kSessionId, "terminal-persistent")));
  QTemporaryDir marks;
  const auto written = marks.filePath("written").toStdString();
  // The sleep lets the session close before the shell prints "later". The last command then
  // creates an empty file, which the test can watch for on disk while no session has the terminal
  // open.
  ASSERT_TRUE(await(impl->sessionSendTerminalInput(kSessionId, 1, "sleep 0.2; echo later; : > " + written + "\r")));
  ASSERT_TRUE(await(impl->sessionClose(kSessionId)));
  // Drops what the first session received, so that output() and events[0] below speak of the
  // second session alone.
  events.clear();

  ASSERT_EQ(impl->sessionAddSync(kSecond, "shell-peer", false, false, false, false, true, "", false, "", false, std::nullopt)
                .value(),
            "");
  auto second = listen(kSecond);
  // Let the shell write while detached, so that there is output to replay.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(written); }));
  // The same terminal number under a new session id attaches to the shell that is still running.
  ASSERT_TRUE(await(impl->sessionOpenTerminal(kSecond, 1, 24, 80)));
  ASSERT_TRUE(waitFor([&] { return output().find("later") != std::string::npos; }));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["type"], "opened");
  const auto message = events[0]["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("Reconnected to existing terminal")) << message;
  // The flag and the wording must agree: it is true exactly when the message speaks of pending
  // output.
  EXPECT_EQ(events[0]["replay_terminal_output"], message == "Reconnected to existing terminal with pending output");
  // Lists terminal numbers, not session ids.
  EXPECT_EQ(events[0]["persistent_sessions"], json::array({1}));

  ASSERT_TRUE(await(impl->sessionSendTerminalInput(kSecond, 1, "exit 3\r")));
  // The closed event has to be the last in the list, so the shell's remaining output must come
  // before it.
  ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back()["type"] == "closed"; }));
  EXPECT_EQ(events.back()["exit_code"], 3);
  ASSERT_TRUE(await(impl->sessionToggleOption(kSecond, "terminal-persistent")));
}

TEST_F(StandinCoreTest, FileJobsOnThePeerAnswerWithTheirJobEvents) {
  namespace fs = std::filesystem;
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", true, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<json> events;
  auto subscription = impl->sessionStart(kSessionId, "peer-1").listen([&](EventToUI item) {
    if (auto* e = std::get_if<EventToUI::Event>(&item.value)) events.push_back(json::parse(e->field0));
  });
  // The session's own start-up events (its description and readiness) are not answers to a call.
  auto isAnswer = [](const json& e) { return e["name"] != "peer_info" && e["name"] != "connection_ready"; };
  // Runs one call and hands back the event it was answered with.
  auto answered = [&](QCoro::Task<BridgeResult<void>> task) {
    // Only events from this position on can be the answer. An index is kept instead of an iterator
    // because the listener's push_back may move the list's storage.
    const auto before = events.size();
    // The call succeeds even where the peer refuses the work, as the job_error rows below show;
    // the outcome is in the event's name.
    EXPECT_TRUE(await(std::move(task)));
    EXPECT_TRUE(env.pumpUntil([&] {
      return std::any_of(events.begin() + before, events.end(), isAnswer);
    }));
    for (auto i = before; i < events.size(); ++i)
      if (isAnswer(events[i])) return events[i];
    // When no answer came, a null value is returned. Looking up "name" in it gives null, so the
    // caller's comparison fails instead of crashing.
    return json();
  };
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  // The peer's home lies two folders below the environment's folder, so going up twice from it
  // reaches outside.txt, the file that must survive.
  const fs::path peer = fs::path(env.folder().toStdString()) / "peer_files" / "home";
  const fs::path local = fs::path(env.folder().toStdString()) / "local";
  write(peer / "work" / "a.txt", "a");
  write(peer / "work" / "sub" / "b.txt", "bb");
  fs::create_directories(peer / "work" / "empty" / "inner");
  write(fs::path(env.folder().toStdString()) / "outside.txt", "kept");

  auto listed = answered(impl->sessionReadDirToRemoveRecursive(kSessionId, 7, (peer / "work").string(), true, true));
  ASSERT_EQ(listed["name"], "file_dir");
  EXPECT_EQ(listed["is_local"], "false");
  const auto tree = json::parse(listed["value"].get<std::string>());
  EXPECT_EQ(tree["id"], 7);
  std::set<std::string> names;
  for (const auto& entry : tree["entries"]) names.insert(entry["name"]);
  // The recursive listing gives files by their path relative to the folder asked for. The folder
  // "empty" does not appear, as it holds no file.
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", (fs::path("sub") / "b.txt").string()}));

  auto empty = answered(impl->sessionReadRemoteEmptyDirsRecursiveSync(kSessionId, (peer / "work").string(), true));
  ASSERT_EQ(empty["name"], "empty_dirs");
  const auto dirs = json::parse(empty["value"].get<std::string>())["empty_dirs"];
  // Only the innermost folder counts: "empty" contains "inner" and so is not empty itself.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0]["path"], (peer / "work" / "empty" / "inner").string());
  // The local reader can be given the peer's path because both trees are on this disk. It answers
  // directly with a bare array, not with an event and an object around the list.
  const auto localEmpty = json::parse(await(impl->sessionReadLocalEmptyDirsRecursiveSync(kSessionId, (peer / "work").string(), true)).value());
  EXPECT_EQ(localEmpty.size(), 1u);

  // Holds a function and not a task, so each call starts only when the loop reaches its row. The
  // rows build on each other: the download relies on the rename before it.
  struct Case {
    const char* what;
    std::function<QCoro::Task<BridgeResult<void>>()> call;
    const char* event;
  };
  const Case cases[] = {
      {"remove a file", [&] { return impl->sessionRemoveFile(kSessionId, 7, (peer / "work" / "a.txt").string(), 0, true); }, "job_done"},
      {"remove beyond the peer's folder",
       [&] { return impl->sessionRemoveFile(kSessionId, 7, (peer / ".." / ".." / "outside.txt").string(), 1, true); }, "job_error"},
      {"rename to a path", [&] { return impl->sessionRenameFile(kSessionId, 8, (peer / "work" / "sub" / "b.txt").string(), "../b.txt", true); },
       "job_error"},
      {"rename", [&] { return impl->sessionRenameFile(kSessionId, 8, (peer / "work" / "sub" / "b.txt").string(), "c.txt", true); },
       "job_done"},
      {"remove empty folders", [&] { return impl->sessionRemoveAllEmptyDirs(kSessionId, 9, (peer / "work" / "empty").string(), true); },
       "job_done"},
      {"create a folder", [&] { return impl->sessionCreateDir(kSessionId, 10, (peer / "new" / "deep").string(), true); }, "job_done"},
      {"download", [&] {
         return impl->sessionSendFiles(kSessionId, 11, (peer / "work" / "sub").string(), (local / "sub").string(), 0, true, true, true);
       }, "job_done"},
      {"download what is not there",
       [&] { return impl->sessionSendFiles(kSessionId, 12, (peer / "gone.txt").string(), (local / "gone.txt").string(), 0, true, true, false); },
       "job_error"},
  };
  for (const auto& c : cases) {
    auto event = answered(c.call());
    EXPECT_EQ(event["name"], c.event) << c.what << ": " << event.dump();
  }
  // The events only report an outcome; the checks from here on confirm it on disk.
  EXPECT_FALSE(fs::exists(peer / "work" / "a.txt"));
  EXPECT_TRUE(fs::exists(fs::path(env.folder().toStdString()) / "outside.txt"));
  EXPECT_FALSE(fs::exists(peer / "b.txt"));
  EXPECT_TRUE(fs::exists(peer / "work" / "sub" / "c.txt"));
  // Once "inner" is removed its parent is empty too, and it goes as well.
  EXPECT_FALSE(fs::exists(peer / "work" / "empty"));
  EXPECT_TRUE(fs::is_directory(peer / "new" / "deep"));
  // The text was written as b.txt, renamed to c.txt on the peer and then downloaded, so this
  // checks both steps.
  std::ifstream copied(local / "sub" / "c.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "bb");

  // A folder that cannot be read is an error, not an empty listing.
  EXPECT_FALSE(await(impl->sessionReadLocalDirSync(kSessionId, (local / "missing").string(), false)));
}

TEST_F(StandinCoreTest, TheDownloaderFollowsItsScriptAndInstallRequestsAreLoggedOnDisk) {
  std::vector<json> events;
  // Three event names feed one list, so the expectations below depend on the order of arrival as
  // well as on the content.
  for (const char* name : {"download-new-version", "update-me", "check_software_update_finish"})
    ffi.registerEventHandler(name, name, [&](const CoreEvent& e) -> QCoro::Task<void> {
      events.push_back(e);
      co_return;
    });
  // Unscripted, nothing can be downloaded and no newer version is known.
  EXPECT_EQ(impl->mainGetNewVersion().value(), "");
  // The address is part of the key, after the prefix. Failure comes as text starting with "error:"
  // in a successful result, so a caller has to check the text.
  EXPECT_EQ(await(impl->mainGetCommon("verified-download-url-https://example.test/r/1")).value(),
            "error:Downloads are not available in the stand-in core");
  // Replaces the section with a script. Its progress list holds successive answers: an error, 5
  // bytes unfinished, then 10 of 10 finished.
  ASSERT_TRUE(env.control().setState(
      "downloader", json{{"release", "https://example.test/r/2"},
                         {"verified", "https://example.test/d/2.exe"},
                         {"progress", json::array({"error:busy", json{{"downloaded_size", 5}, {"finished", false}},
                                                   json{{"total_size", 10}, {"downloaded_size", 10}, {"finished", true}}})},
                         {"update", json::object()}}
                         .dump()
                         .c_str()));
  EXPECT_FALSE(env.control().setState("downloader", "[]"));  // a section keeps its type
  EXPECT_FALSE(env.control().setState("nothing-like-it", "{}"));
  EXPECT_EQ(await(impl->mainGetCommon("verified-download-url-https://example.test/r/2")).value(),
            "https://example.test/d/2.exe");
  ASSERT_TRUE(await(impl->mainGetSoftwareUpdateUrl()));
  EXPECT_EQ(impl->mainGetNewVersion().value(), "2");  // the release page's last part names the version
  ASSERT_TRUE(await(impl->mainSetCommon("download-new-version", "https://example.test/d/2.exe")));
  // The first event belongs to the version check and the second to the download, whose id the
  // later keys need.
  ASSERT_TRUE(env.pumpUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0]["url"], "https://example.test/r/2");
  const std::string id = events[1]["id"].get<std::string>();
  // The answers come in turn, and the last one repeats.
  EXPECT_EQ(impl->mainGetCommonSync("download-data-" + id).value(), "error:busy");
  // Each read moves the script on, even a failed one, so an extra read between these lines would
  // shift the values that follow.
  EXPECT_EQ(json::parse(impl->mainGetCommonSync("download-data-" + id).value())["downloaded_size"], 5);
  EXPECT_EQ(json::parse(impl->mainGetCommonSync("download-data-" + id).value())["total_size"], 10);
  EXPECT_EQ(json::parse(impl->mainGetCommonSync("download-data-" + id).value())["total_size"], 10);
  ASSERT_TRUE(await(impl->mainSetCommon("cancel-downloader", id)));
  EXPECT_EQ(impl->mainGetCommonSync("download-data-" + id).value(), "error:Downloader not found");

  ASSERT_TRUE(await(impl->mainSetCommon("update-me", "https://example.test/d/2.exe")));
  ASSERT_TRUE(env.pumpUntil([&] { return events.size() == 3; }));
  // The scripted update is an empty object, and success shows as the absence of an error key.
  EXPECT_FALSE(events[2].contains("error"));

  // In a raw string the doubled backslash reaches the JSON parser, which turns it into one. The
  // expected path below is an ordinary literal and also ends up with one.
  ASSERT_TRUE(env.control().setState("install", R"({"path": "D:\\Apps\\Tarnwick", "options": {"PRINTER": "1"},
                                                   "show_run_without_install": false})"));
  EXPECT_EQ(impl->installInstallPath().value(), "D:\\Apps\\Tarnwick");
  EXPECT_EQ(json::parse(impl->installInstallOptions().value()), json({{"PRINTER", "1"}}));
  EXPECT_FALSE(impl->installShowRunWithoutInstall().value());
  ASSERT_TRUE(await(impl->installInstallMe(" startmenu printer", "D:\\Apps\\Tarnwick")));
  ASSERT_TRUE(await(impl->installRunWithoutInstall()));
  // Reads the saved file directly, since the log has to be on disk and not just in memory.
  std::ifstream saved(std::filesystem::path(env.folder().toStdString()) / "state.json");
  const json installs = json::parse(saved)["installs"];
  // Update requests are logged with the install calls, in the order made; the options keep their
  // leading space.
  ASSERT_EQ(installs.size(), 3u);
  EXPECT_EQ(installs[0], json({{"call", "update-me"}, {"value", "https://example.test/d/2.exe"}}));
  EXPECT_EQ(installs[1], json({{"call", "install_install_me"}, {"options", " startmenu printer"}, {"path", "D:\\Apps\\Tarnwick"}}));
  EXPECT_EQ(installs[2], json({{"call", "install_run_without_install"}}));
}

}  // namespace
}  // namespace tarnwick::app::testing

namespace tarnwick::app::testing {
namespace {

// The copies of a file-transfer session as jobs, stepped from the control surface, between
// this computer's mapped Windows tree and a Windows peer's tree.
TEST_F(StandinCoreTest, CopiesRunAsJobsWithQuestionsOnWindowsPathsOfBothSides) {
  namespace fs = std::filesystem;
  // Drives are folders on disk: C:\Users of this computer is system/C/Users, and the peer's is
  // peer_files/C/Users.
  const fs::path system = fs::path(env.folder().toStdString()) / "system";
  const fs::path peer = fs::path(env.folder().toStdString()) / "peer_files";
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", true, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<json> events;
  auto subscription = impl->sessionStart(kSessionId, "peer-1").listen([&](EventToUI item) {
    if (auto* e = std::get_if<EventToUI::Event>(&item.value)) {
      auto event = json::parse(e->field0);
      // The session's description is left out because it would upset the event counts that settle
      // waits for.
      if (event["name"] != "peer_info") events.push_back(event);
    }
  });
  auto named = [&](const char* name) {
    std::vector<json> out;
    for (const auto& e : events)
      if (e["name"] == name) out.push_back(e);
    return out;
  };
  // Counts from the last clear of the list, so each step clears it before making its call.
  auto settle = [&](size_t count) { return env.pumpUntil([&] { return events.size() >= count; }); };

  // This computer: Windows paths of the mapped tree, its drives at "/".
  const std::string home = await(impl->mainGetHomeDir()).value();
  ASSERT_TRUE(home.starts_with("C:\\Users\\")) << home;
  // "C:\Users\" is 9 characters long, so substr(9) leaves the user's folder: "C:\Users\guest"
  // gives "guest".
  write(system / "C" / "Users" / home.substr(9) / "Downloads" / "up" / "a.txt", "12345678");
  write(system / "C" / "Users" / home.substr(9) / "Downloads" / "up" / "b.txt", "xy");
  const auto drives = json::parse(await(impl->sessionReadLocalDirSync(kSessionId, "/", false)).value());
  ASSERT_EQ(drives["entries"].size(), 1u);
  EXPECT_EQ(drives["entries"][0]["name"], "C:");
  EXPECT_EQ(drives["entries"][0]["entry_type"], 3);
  const auto listed = json::parse(await(impl->sessionReadLocalDirSync(kSessionId, home + "\\Downloads\\up", false)).value());
  EXPECT_EQ(listed["path"], home + "\\Downloads\\up");
  EXPECT_EQ(listed["entries"].size(), 2u);
  // Three kinds of path fail: one that climbs with "..", one without a drive, and one with a
  // character Windows does not allow in names.
  for (const std::string& bad : {home + "\\..\\..\\Windows", std::string("relative\\x"), std::string("C:\\a<b")})
    EXPECT_FALSE(await(impl->sessionReadLocalDirSync(kSessionId, bad, false))) << bad;

  // The peer: C:\ paths below its folder; ".." and a link out of its tree are refused.
  write(peer / "C" / "Users" / "standin" / "Downloads" / "up" / "b.txt", "old");
  fs::create_directories(peer / "C" / "Users" / "standin" / "Downloads");
  // The link's own path looks harmless, as it has no "..". Refusing it takes a check of where it
  // leads.
  fs::create_directory_symlink(system, peer / "C" / "Users" / "standin" / "out");
  for (const std::string bad : {"C:\\Users\\standin\\..\\..\\..", "C:\\Users\\standin\\out", "/etc"}) {
    events.clear();
    // Unlike the local reader, which fails the call itself, a refused remote read is accepted and
    // then answered with job_error.
    ASSERT_TRUE(await(impl->sessionReadRemoteDir(kSessionId, bad, false)));
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(events[0]["name"], "job_error") << bad;
  }

  // An upload stepped one chunk at a time: the folder's count, progress, a question for the
  // file that exists, the remembered answer, the end.
  env.control().setFilePace(0, 4);
  events.clear();
  // Taken before the send, so the measured wait covers the whole copy and can only be longer than
  // the time the core had.
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(await(impl->sessionSendFiles(kSessionId, 5, home + "\\Downloads\\up", "C:\\Users\\standin\\Downloads\\up", 0,
                                           false, false, true)));
  ASSERT_TRUE(settle(1));
  ASSERT_EQ(events[0]["name"], "update_folder_files");
  const auto info = json::parse(events[0]["info"].get<std::string>());
  EXPECT_EQ(info["num_entries"], 2);
  // The sum of both files: 8 bytes in a.txt and 2 in b.txt.
  EXPECT_DOUBLE_EQ(info["total_size"].get<double>(), 10.0);
  // One step moves 4 bytes, half of a.txt. The returned 1 means that the job has not ended; 0 is
  // returned once it has.
  EXPECT_EQ(env.control().stepFileJobs(1), 1);
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(events[1]["name"], "job_progress");
  EXPECT_EQ(events[1]["finished_size"], "4");
  // The speed is a rate: the 4 bytes took no longer than the whole wait, so at least 4 bytes
  // over its length went by each second (not the size of a chunk).
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();
  // If the wait was 0.5 s, the speed must be at least 4 / 0.5 = 8 bytes per second. The factor
  // leaves a thousandth for rounding in the text.
  EXPECT_GE(std::stod(events[1]["speed"].get<std::string>()), 4.0 / waited * 0.999);
  env.control().stepFileJobs(2);  // a.txt done, then b.txt exists: a question
  ASSERT_TRUE(env.pumpUntil([&] { return !named("override_file_confirm").empty(); }));
  const auto question = named("override_file_confirm")[0];
  // Files are numbered from 0, so b.txt, the second one, is "1".
  EXPECT_EQ(question["file_num"], "1");
  EXPECT_EQ(question["is_upload"], "true");
  EXPECT_EQ(question["is_identical"], "false");
  EXPECT_EQ(env.control().stepFileJobs(3), 1);  // waits for the answer
  // Names job 5 and file 1. The first flag, true, lets the copy replace the old file; the same
  // flag is false below, where the file is skipped.
  ASSERT_TRUE(await(impl->sessionSetConfirmOverrideFile(kSessionId, 5, 1, true, true, true)));
  EXPECT_EQ(env.control().stepFileJobs(3), 0);
  ASSERT_TRUE(env.pumpUntil([&] { return !named("job_done").empty(); }));
  std::ifstream copied(peer / "C" / "Users" / "standin" / "Downloads" / "up" / "b.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "xy");

  // Skipping every file ends as "skipped"; a cancelled job says nothing more.
  events.clear();
  ASSERT_TRUE(await(impl->sessionSendFiles(kSessionId, 6, home + "\\Downloads\\up\\b.txt",
                                           "C:\\Users\\standin\\Downloads\\up\\b.txt", 0, false, false, false)));
  env.control().stepFileJobs(1);
  ASSERT_TRUE(env.pumpUntil([&] { return !named("override_file_confirm").empty(); }));
  // The earlier upload already put this content on the peer, so the question now reports identical
  // files; this step relies on that one.
  EXPECT_EQ(named("override_file_confirm")[0]["is_identical"], "true");
  ASSERT_TRUE(await(impl->sessionSetConfirmOverrideFile(kSessionId, 6, 0, false, false, true)));
  env.control().stepFileJobs(1);
  ASSERT_TRUE(env.pumpUntil([&] { return !named("job_error").empty(); }));
  // A job whose files were all skipped ends with job_error, not job_done, so a reader of the event
  // has to look at err.
  EXPECT_EQ(named("job_error")[0]["err"], "skipped");
  ASSERT_TRUE(await(impl->sessionSendFiles(kSessionId, 7, home + "\\Downloads\\up", "C:\\Users\\standin\\Downloads\\new", 0,
                                           false, false, true)));
  ASSERT_TRUE(await(impl->sessionCancelJob(kSessionId, 7)));
  // Cancelled before its first step, the job is gone from the count and has not even created its
  // target folder.
  EXPECT_EQ(env.control().stepFileJobs(5), 0);
  EXPECT_FALSE(fs::exists(peer / "C" / "Users" / "standin" / "Downloads" / "new"));

  // A job added from its file number waits until resumed; a refused direction fails at once.
  events.clear();
  ASSERT_TRUE(await(impl->sessionAddJob(kSessionId, 8, "C:\\Users\\standin\\Downloads\\up", home + "\\Downloads\\back", 1,
                                        false, true)));
  // Three steps leave the job unfinished because nothing has resumed it; after the resume the same
  // number completes it.
  EXPECT_EQ(env.control().stepFileJobs(3), 1);
  ASSERT_TRUE(await(impl->sessionResumeJob(kSessionId, 8, true)));
  EXPECT_EQ(env.control().stepFileJobs(3), 0);
  EXPECT_TRUE(fs::exists(system / "C" / "Users" / home.substr(9) / "Downloads" / "back" / "b.txt"));
  // The job started at file number 1, so a.txt, number 0, was passed over.
  EXPECT_FALSE(fs::exists(system / "C" / "Users" / home.substr(9) / "Downloads" / "back" / "a.txt"));
  // Set at the end because this value refuses uploads, and the earlier copies to the peer would
  // fail under it.
  env.control().setBuildinOption("standin-one-way-file-transfer", "upload");
  events.clear();
  ASSERT_TRUE(await(impl->sessionSendFiles(kSessionId, 9, home + "\\Downloads\\up", "C:\\x", 0, false, false, true)));
  // No step is given here: the refusal arrives without the job being run.
  ASSERT_TRUE(env.pumpUntil([&] { return !named("job_error").empty(); }));
  EXPECT_EQ(named("job_error")[0]["err"], "one-way-file-transfer-tip");
}

}  // namespace
}  // namespace tarnwick::app::testing
