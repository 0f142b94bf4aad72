// The terminal model against the stand-in core: events, both buffers, the permission, and
// a real shell on the stand-in peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/models/ffi.h"
#include "app/models/terminal_model.h"
#include "app/models/tests/session_fixture.h"
#include "base/encoding/base64.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;
using Json = base::Json;

// Feeds terminal events to a model and compares what the emulated screen shows and what goes back
// to the core. Events travel through the session's routing by terminal id, so the fixture
// registers its model under id 1 before any event is sent. Output and typed input each wait in a
// buffer of their own: output until the view is laid out, input until the terminal has opened.
// Time on the window moves by hand, while the last test also waits for a real shell process.
struct TerminalFixture {
  SessionWindow w;
  std::shared_ptr<FFI> ffi = FFI::create(*w.window, std::string(testing::kSessionId));
  std::shared_ptr<TerminalModel> model = std::make_shared<TerminalModel>(ffi->weakRef(), 1);
  TerminalFixture() { ffi->registerTerminalModel(1, model); }

  // Fills in the name, and id 1 unless the test chose another, so an event for a different or
  // unreadable id can be sent the same way.
  void event(Json e) {
    e["name"] = "terminal_response";
    if (!e.contains("terminal_id")) e["terminal_id"] = 1;
    ffi->routeTerminalResponse(e);
  }
  void data(const std::string& text) { event(Json{{"type", "data"}, {"data", base::base64Encode(text)}}); }
  // Lays the view out: the ready check runs after the frame, on the window's timers.
  void layOut(int columns = 80, int rows = 24) {
    model->terminal().resize(columns, rows, 8, 16);
    // The ready check sits on a timer that does not run by itself; without this step the buffered
    // output would stay hidden.
    w.advance(std::chrono::milliseconds(1));
  }
  // Joins the lines without breaks, so 8192 characters wrapped at 80 columns still compare equal
  // to one unbroken text.
  std::string screen() {
    std::string all;
    for (int i = 0; i < model->terminal().lineCount(); ++i) all += model->terminal().lineText(i);
    return all;
  }
  // Reading does not use the list up: conditions polled in waitFor and the comparison after them
  // see the same texts again.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& c : w.callsOf("session_send_terminal_input")) out.push_back(c["data"].get<std::string>());
    return out;
  }
  // A real shell answers at its own pace: wait for it by the wall clock, within 20 s.
  bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Three things have to move on together: events from the core, the window's timers, and the
      // shell, which needs real time.
      w.env.pump();
      w.advance(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks once more, so a condition that came true just as the time ran out still counts.
    return done();
  }
};

std::string repeated(char c, size_t n) { return std::string(n, c); }

// The buffer holds 8192 characters. A single chunk of 10000 is cut to its last 8192, but with
// several chunks whole ones are dropped from the front: 5000 and 5000 leave the second alone, and
// 3000 three times leaves 6000, with no part of the oldest kept.
TEST(TerminalModelTest, OutputBeforeTheFirstLayoutKeepsOnlyTheNewestWholeChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::string shown;
  } cases[] = {
      {{repeated('a', 1808) + repeated('b', 8192)}, repeated('b', 8192)},
      {{repeated('a', 5000), repeated('b', 5000)}, repeated('b', 5000)},
      {{repeated('a', 3000), repeated('b', 3000), repeated('c', 3000)}, repeated('b', 3000) + repeated('c', 3000)},
      {{"first ", "second"}, "first second"},
  };
  for (const auto& c : cases) {
    TerminalFixture f;
    for (const auto& chunk : c.chunks) f.data(chunk);
    EXPECT_LE(f.model->bufferedCharactersForTesting(), TerminalModel::kMaxBufferedOutput);
    // Before the layout the text is held by the model and has not reached the screen.
    EXPECT_EQ(f.screen(), "");
    f.layOut();
    EXPECT_TRUE(f.model->isViewReady());
    EXPECT_EQ(f.screen(), c.shown);
  }
}

TEST(TerminalModelTest, EventsAreReadWhateverTheKindOfTheirFields) {
  TerminalFixture f;
  f.layOut();
  // Terminal ids as text reach their terminal; text that is no number is 0.
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(Json{{"terminal_id", "7"}}), 7);
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(Json{{"terminal_id", "x7"}}), 0);
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json::object()), 0);
  // The unreadable id becomes 0, under which no terminal is registered, so the text does not
  // appear on this screen.
  f.event(Json{{"terminal_id", "x7"}, {"type", "data"}, {"data", base::base64Encode("lost")}});
  EXPECT_TRUE(f.w.logged("[TerminalModel] Failed to parse terminal_id as integer: x7. Expected a numeric string."));
  // A number is not accepted as success, not even 1, so this is read as a failure and its message
  // is printed. The text "TRUE" below does count, whatever its case.
  f.event(Json{{"type", "opened"}, {"success", 1}, {"message", "no shell"}});
  EXPECT_FALSE(f.model->isOpened());
  EXPECT_EQ(f.model->terminal().lineText(0), "Failed to open terminal: no shell");
  f.event(Json{{"type", "opened"}, {"success", "TRUE"}});
  EXPECT_TRUE(f.model->isOpened());

  // Data may also come as a list of byte values; 104 and 105 are "hi".
  f.event(Json{{"type", "data"}, {"data", Json::array({104, 105})}});
  f.data(" b64");
  // Text that does not decode as base64 is shown as it stands, not dropped.
  f.event(Json{{"type", "data"}, {"data", "not*base64"}});
  // The byte 0xff cannot occur in UTF-8, so one replacement character takes its place and the "!"
  // after it survives.
  f.event(Json{{"type", "data"}, {"data", base::base64Encode("\xff!")}});
  f.event(Json{{"type", "data"}, {"data", 5}});
  // None of the pieces had a line break, so they stand on one line in the order of the events. The
  // number 5 added nothing but the log entry.
  EXPECT_EQ(f.model->terminal().lineText(1), "hi b64not*base64\xef\xbf\xbd!");
  EXPECT_TRUE(f.w.logged("[TerminalModel] Unknown data type: int"));

  int closed = 0;
  f.model->onTerminalClosed = [&] { ++closed; };
  f.event(Json{{"type", "closed"}});
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(f.model->isOpened());
  // The event carried no exit code, which reads as 0.
  EXPECT_EQ(f.model->terminal().lineText(2), "Terminal closed with exit code: 0");
}

// CJK output arrives in chunks cut anywhere: a character split between two events shows
// whole; bytes that can no longer complete show one replacement each sequence.
TEST(TerminalModelTest, ACharacterSplitBetweenOutputEventsShowsWhole) {
  const std::string text = "\xe4\xb8\xad \xf0\x9f\x98\x80 \xe5\xad\x97\xe7\xac\xa6";  // 中 😀 字符
  // The text has 15 bytes, so this makes 14 cuts, each leaving something on both sides, whether
  // between two characters or inside one.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    TerminalFixture f;
    f.layOut();
    f.data(text.substr(0, cut));
    // An event without bytes must not make the model give up the part of a character it is
    // holding.
    f.event(Json{{"type", "data"}, {"data", Json::array()}});  // an empty event between
    std::vector<int> rest;
    // Going through unsigned char keeps bytes from 0x80 up positive; a signed char would put
    // negative numbers into the list.
    for (unsigned char c : text.substr(cut)) rest.push_back(c);
    f.event(Json{{"type", "data"}, {"data", rest}});  // the same bytes as a list
    EXPECT_EQ(f.screen(), text);
  }
  struct Case {
    std::vector<std::string> events;
    std::string shown;
  };
  const std::string bad = "\xef\xbf\xbd";
  // Bytes are held back just as long as they can still become a character. E4 B8 lacks one byte
  // and waits, until "b" shows that it will not come. E0 80 cannot start any valid character, so
  // both bytes are replaced at once, one mark each. In the last case two of four bytes have
  // arrived, and nothing is shown for them yet.
  for (const Case& c : {Case{{"a\xe4\xb8", "b"}, "a" + bad + "b"},           // broke off: one replacement
                        Case{{"\xe4", "\xb8", "\xad!"}, "\xe4\xb8\xad!"},   // over three events
                        Case{{"\xe0\x80", "x"}, bad + bad + "x"},            // overlong: never held
                        Case{{"\xed\xa0", "\x80"}, bad + bad + bad},        // a surrogate half
                        Case{{"ok\xf0\x9f"}, "ok"}}) {                      // still waiting
    TerminalFixture f;
    f.layOut();
    for (const auto& e : c.events) f.data(e);
    EXPECT_EQ(f.screen(), c.shown);
  }
  // A shell that ends mid-character leaves one replacement before the closing line.
  TerminalFixture f;
  f.layOut();
  f.data("z\xe5\xad");
  f.event(Json{{"type", "closed"}});
  EXPECT_EQ(f.model->terminal().lineText(0), "z" + bad);
}

TEST(TerminalModelTest, KeysBeforeOpeningAreSentInOrderAfterItAndHeldWithinALimit) {
  TerminalFixture f;
  f.layOut();
  f.model->terminal().charInput(U'l');
  f.model->terminal().charInput(U's');
  f.model->terminal().keyInput(TerminalKey::enter);
  // Each key press is an item of its own, and the items go out singly, not joined into one text.
  EXPECT_EQ(f.model->bufferedInputItemsForTesting(), 3u);
  EXPECT_TRUE(f.sent().empty());
  // Opening releases the held input; Enter arrives as a carriage return.
  f.event(Json{{"type", "opened"}, {"success", true}});
  ASSERT_TRUE(f.waitFor([&] { return f.sent().size() == 3; }));
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"l", "s", "\r"}));

  // A terminal that is not open does not collect input without end.
  TerminalFixture g;
  const std::string paste(40 * 1024, 'x');
  g.model->terminal().paste(paste);
  g.model->terminal().paste(paste);
  // One paste of 40 KiB fits and two together do not. The second is refused whole, so no half of a
  // paste can reach the shell later.
  EXPECT_EQ(g.model->bufferedInputItemsForTesting(), 1u);
  EXPECT_TRUE(g.w.logged("[TerminalModel] Input buffer full, dropping input until the terminal is open"));
}

TEST(TerminalModelTest, ReplayedOutputIsNotAnsweredAgain) {
  TerminalFixture f;
  f.layOut();
  f.event(Json{{"type", "opened"}, {"success", true}, {"replay_terminal_output", true}});
  f.data("\x1b[c");  // device attributes, already answered when it was first written
  // The replay covers one output event, so this second query is live and gets the single answer.
  // Answering the first as well would type a stray reply into the shell.
  f.data("\x1b[c");
  ASSERT_TRUE(f.waitFor([&] { return f.sent().size() == 1; }));
  EXPECT_TRUE(f.sent()[0].starts_with("\x1b[?"));
}

TEST(TerminalModelTest, PersistentTerminalsNotShownAreRestoredInThisWindow) {
  TerminalFixture f;
  // Terminal 1 is already registered in this window and "3" is text, not a number, so 2 and 4 are
  // left to restore.
  f.event(Json{{"type", "opened"}, {"success", true}, {"persistent_sessions", Json::array({1, 2, "3", 4})}});
  ASSERT_TRUE(f.waitFor([&] {
    for (const auto& call : f.w.host.recorder().calls)
      if (call.method == "invoke") return true;
    return false;
  }));
  std::string argument;
  for (const auto& call : f.w.host.recorder().calls) {
    // The recorder holds other host calls too, and those have differently shaped arguments.
    if (call.method != "invoke") continue;
    const auto& map = *call.arguments.getIf<engine::EncodableMap>();
    EXPECT_EQ(*map.at(engine::EncodableValue("method")).getIf<std::string>(), "restore_terminal_sessions");
    argument = *map.at(engine::EncodableValue("arguments")).getIf<std::string>();
  }
  // The argument is itself JSON in a text and has to be parsed before comparing. The peer id is
  // empty because this session was not started.
  EXPECT_EQ(Json::parse(argument), (Json{{"peer_id", ""}, {"persistent_sessions", {2, 4}}}));
}

TEST(TerminalModelTest, TheClipboardPermissionFollowsTheOptionAndThePeer) {
  using P = TerminalClipboardWritePermission;
  // The first argument is the stored option. "Y" allows and "N" denies, while the second argument
  // matters for an unset option, separating unconfigured from denied. A false third argument
  // denies even a "Y".
  EXPECT_EQ(terminalClipboardWritePermission("Y", false, true), P::allowed);
  EXPECT_EQ(terminalClipboardWritePermission("", true, true), P::unconfigured);
  EXPECT_EQ(terminalClipboardWritePermission("", false, true), P::denied);
  EXPECT_EQ(terminalClipboardWritePermission("N", true, true), P::denied);
  EXPECT_EQ(terminalClipboardWritePermission("Y", true, false), P::denied);
  // The flag lets a request through while the option is unset; with "Y" the flag is not needed.
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, "Y"));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, ""));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, ""));
}

TEST(TerminalModelTest, ARealShellOnThePeerRunsWhatIsTypedResizesAndExits) {
  SessionWindow w;
  auto ffi = FFI::create(*w.window);
  StartOptions options;
  options.isTerminal = true;
  auto model = std::make_shared<TerminalModel>(ffi->weakRef(), 1);
  // Registered before the start, so the "opened" event finds its model.
  ffi->registerTerminalModel(1, model);
  ffi->start("shell-peer", options);
  int closed = 0;
  model->onTerminalClosed = [&] { ++closed; };
  model->terminal().resize(80, 24, 8, 16);
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      w.env.pump();
      w.advance(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // Compares whole lines, so "hi" matches the output of the command but not the line on which
  // "echo hi" was typed.
  auto shows = [&](const std::string& text) {
    auto& t = model->terminal();
    for (int i = 0; i < t.lineCount(); ++i)
      if (t.lineText(i) == text) return true;
    return false;
  };
  // The peer description opens the terminal; "opened" comes back from the shell's start.
  ASSERT_TRUE(waitFor([&] { return model->isOpened(); }));
  for (char c : std::string("echo hi")) model->terminal().charInput(static_cast<char32_t>(c));
  model->terminal().keyInput(TerminalKey::enter);
  ASSERT_TRUE(waitFor([&] { return shows("hi"); }));

  model->terminal().resize(100, 30, 8, 16);
  for (char c : std::string("stty size")) model->terminal().charInput(static_cast<char32_t>(c));
  model->terminal().keyInput(TerminalKey::enter);
  // stty prints rows before columns, so 100 columns by 30 rows reads "30 100". This shows that the
  // new size reached the shell's terminal and not just the view.
  ASSERT_TRUE(waitFor([&] { return shows("30 100"); }));

  for (char c : std::string("exit 4")) model->terminal().charInput(static_cast<char32_t>(c));
  model->terminal().keyInput(TerminalKey::enter);
  ASSERT_TRUE(waitFor([&] { return closed == 1; }));
  // The code comes from the shell's own exit, unlike the default 0 of an event without one.
  EXPECT_TRUE(shows("Terminal closed with exit code: 4"));
  QCoro::waitFor(ffi->close());
}

}  // namespace
}  // namespace tarnwick::app::models
