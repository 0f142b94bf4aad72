/*
 * Feeds OSC 52 clipboard requests and other escape sequences to a CorvexaTerminal and checks where
 * each request ends up. The fixture stands in for the application: it supplies the permission and
 * the clipboard writer, and records what the terminal hands to its callbacks and its log. A test
 * sets the permission or the writer's answer first and then writes bytes, since the callbacks run
 * while the terminal parses. The last test needs no terminal and drives the clipboard completion
 * coroutine against the Qt clipboard.
 */
#include "app/models/terminal/corvexa_terminal.h"

#include <QGuiApplication>
#include <QClipboard>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/models/terminal/terminal_clipboard.h"
#include "base/encoding/base64.h"

namespace tarnwick::app {
namespace {

using Permission = TerminalClipboardWritePermission;

struct ClipboardFixture {
  Permission permission = Permission::allowed;
  bool writerWorks = true;
  std::vector<std::string> written, blocked, succeeded, logs;
  // The callbacks capture this, so a copied fixture would still record into the original. The
  // vectors are declared before the terminal, so they are built before it and outlive it.
  CorvexaTerminal terminal{[this] { return permission; }, [this](const std::string& t) { blocked.push_back(t); },
                           [this](const std::string& t) { succeeded.push_back(t); },
                           [this](const std::string& t) {
                             // Text is recorded only when the write is reported as working, so
                             // written holds successful writes alone.
                             if (writerWorks) written.push_back(t);
                             return writerWorks;
                           }};
  ClipboardFixture() {
    terminal.log = [this](const std::string& l) { logs.push_back(l); };
  }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
};

// The params carry both the selection and the payload, as in "c;" plus base64, so a case can break
// either part.
std::string osc52(const std::string& params) { return "\x1b]52;" + params + "\x07"; }
const std::string kHello = base::base64Encode("hello");

TEST(CorvexaTerminalTest, ClipboardWritesFollowThePermissionAndTheSelection) {
  struct Case {
    Permission permission;
    std::string params;
    bool written, blocked;
    // Null means that no log line is checked, not that the log must be empty.
    const char* log;
  } cases[] = {
      {Permission::allowed, "c;" + kHello, true, false, nullptr},
      {Permission::unconfigured, "c;" + kHello, false, true, "[CorvexaTerminal] Blocked OSC 52 write pending consent"},
      {Permission::denied, "c;" + kHello, false, false, "[CorvexaTerminal] Rejected unauthorized OSC 52 write"},
      {Permission::allowed, ";" + kHello, true, false, nullptr},
      {Permission::allowed, "p;" + kHello, false, false, "[CorvexaTerminal] Ignored unsupported OSC 52 selection"},
      {Permission::allowed, "pc;" + kHello, true, false, "[CorvexaTerminal] Ignored unsupported OSC 52 selections"},
      {Permission::allowed, "x;" + kHello, false, false, "[CorvexaTerminal] Rejected malformed OSC 52 command"},
      {Permission::allowed, "c;" + kHello + ";more", false, false, "[CorvexaTerminal] Rejected malformed OSC 52 command"},
      {Permission::allowed, "", false, false, "[CorvexaTerminal] Rejected malformed OSC 52 command"},
      {Permission::allowed, "c;?", false, false, "[CorvexaTerminal] Rejected OSC 52 clipboard query"},
      {Permission::allowed, "c;not base64!", false, false, "[CorvexaTerminal] Rejected malformed OSC 52 payload"},
      {Permission::allowed, "c;" + base::base64Encode("\xff\xfe bad"), false, false,
       "[CorvexaTerminal] Rejected malformed OSC 52 payload"},
      {Permission::allowed, "c;", true, false, nullptr},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps the counts below at 0 or 1.
    ClipboardFixture f;
    f.permission = c.permission;
    std::string answered;
    // Collects what the terminal sends back. It must stay empty even for the "c;?" query, whose
    // answer would hand the clipboard's text to the remote program.
    f.terminal.onOutput = [&](const std::string& s) { answered += s; };
    f.terminal.write("before" + osc52(c.params) + "after");
    SCOPED_TRACE(c.params);
    EXPECT_EQ(f.written.size(), c.written ? 1u : 0u);
    EXPECT_EQ(f.succeeded.size(), c.written ? 1u : 0u);
    EXPECT_EQ(f.blocked.size(), c.blocked ? 1u : 0u);
    // The "c;" row has an empty payload: it counts as a write, but not of "hello".
    if (c.written && c.params != "c;") {
      EXPECT_EQ(f.written[0], "hello");
    }
    if (c.blocked) {
      EXPECT_EQ(f.blocked[0], "hello");
    }
    if (c.log) {
      EXPECT_TRUE(f.logged(c.log));
    }
    EXPECT_TRUE(answered.empty());
    // The request leaves nothing on the screen, and plain text resumes right after it.
    EXPECT_EQ(f.terminal.lineText(0), "beforeafter");
  }
}

TEST(CorvexaTerminalTest, TheStringTerminatorAndSplitWritesEndARequest) {
  ClipboardFixture f;
  // The literal ends in ESC, a backslash and the letter x: the first two end the request, and the
  // x must then print as text.
  const std::string bytes = "\x1b]52;c;" + kHello + "\x1b\\x";
  for (char c : bytes) f.terminal.write(std::string_view(&c, 1));
  ASSERT_EQ(f.written.size(), 1u);
  EXPECT_EQ(f.written[0], "hello");
  EXPECT_EQ(f.terminal.lineText(0), "x");
}

TEST(CorvexaTerminalTest, AFailedWriteBecomesABlockedWrite) {
  ClipboardFixture f;
  f.writerWorks = false;
  f.terminal.write(osc52("c;" + kHello));
  EXPECT_TRUE(f.succeeded.empty());
  // The text is not dropped when the writer fails: it takes the same callback as a write awaiting
  // consent.
  ASSERT_EQ(f.blocked.size(), 1u);
  EXPECT_TRUE(f.logged("[CorvexaTerminal] OSC 52 clipboard write requires interaction"));
}

TEST(CorvexaTerminalTest, AnOversizedPayloadIsRefusedWithoutBeingHeldOrDecoded) {
  ClipboardFixture f;
  // One character past the base64 length of 16 MiB, sent in pieces as a shell would.
  const size_t length = CorvexaTerminal::kMaxOsc52Payload + 1;
  // 16 MiB is 16777216 bytes, or 5592406 groups of three when rounded up; at four characters each
  // that makes 22369624, plus one.
  EXPECT_EQ(length, 22369625u);
  f.terminal.write("\x1b]52;c;");
  const std::string piece(1 << 20, 'A');
  size_t sent = 0;
  while (sent < length) {
    // The loop makes 21 full pieces of 1048576 characters and a last one of 349529.
    const size_t n = std::min(piece.size(), length - sent);
    f.terminal.write(std::string_view(piece.data(), n));
    sent += n;
  }
  f.terminal.write("\x07ok");
  EXPECT_TRUE(f.written.empty());
  EXPECT_TRUE(f.blocked.empty());
  EXPECT_TRUE(f.logged("[CorvexaTerminal] Rejected oversized OSC 52 payload"));
  // A length of 22369625 is not a multiple of four, so decoding it would have logged a malformed
  // payload; the absence of that line shows the size was checked first.
  EXPECT_FALSE(f.logged("[CorvexaTerminal] Rejected malformed OSC 52 payload"));
  EXPECT_EQ(f.terminal.lineText(0), "ok");

  // Decoding itself refuses by length first, before any base64 is read.
  EXPECT_FALSE(f.terminal._decodeClipboardPayload(std::string(length, '!')));
  // The streamed request already logged this line, so only the newest entry can vouch for the
  // direct call.
  EXPECT_TRUE(f.logs.back() == "[CorvexaTerminal] Rejected oversized OSC 52 payload");
}

TEST(CorvexaTerminalTest, APayloadAtTheLimitIsDecoded) {
  ClipboardFixture f;
  const std::string text(CorvexaTerminal::kMaxClipboardBytes - 1, 'a');
  const std::string payload = base::base64Encode(text);
  // A payload over the limit would be refused, and the test would no longer exercise decoding.
  ASSERT_LE(payload.size(), CorvexaTerminal::kMaxOsc52Payload);
  f.terminal.write(osc52("c;" + payload));
  ASSERT_EQ(f.written.size(), 1u);
  EXPECT_EQ(f.written[0].size(), text.size());
}

TEST(CorvexaTerminalTest, EraseSavedLinesKeepsTheVisibleScreenAndTheCursor) {
  ClipboardFixture f;
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += std::to_string(i) + "\r\n";
  f.terminal.write(lines + "tail");
  const auto cursor = f.terminal.cursor();
  f.terminal.write("\x1b[3J");
  EXPECT_EQ(f.terminal.lineCount(), 24);
  // The cursor must compare equal although the lines above the screen are gone, so its row cannot
  // count from the start of the scrollback.
  EXPECT_EQ(f.terminal.cursor(), cursor);
  EXPECT_EQ(f.terminal.lineText(23), "tail");
}

TEST(CorvexaTerminalTest, CompletingAWriteRunsTheFollowUpOnlyAfterWriting) {
  int argc = 0;
  // QGuiApplication keeps a reference to argc, which therefore has to outlive it. The clipboard
  // used below needs the application object.
  QGuiApplication app(argc, nullptr);
  int followUps = 0;
  auto follow = [&]() -> QCoro::Task<std::expected<void, std::string>> {
    ++followUps;
    co_return std::expected<void, std::string>{};
  };
  auto refused = QCoro::waitFor(completeTerminalClipboardWrite([] { return false; }, "x", follow));
  // A refusal is a value of false, not an error, and the follow-up is skipped.
  EXPECT_EQ(refused, false);
  EXPECT_EQ(followUps, 0);
  auto written = QCoro::waitFor(completeTerminalClipboardWrite([] { return true; }, "copied", follow));
  EXPECT_EQ(written, true);
  EXPECT_EQ(followUps, 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copied");
  auto failing = []() -> QCoro::Task<std::expected<void, std::string>> { co_return std::unexpected(std::string("no store")); };
  auto failed = QCoro::waitFor(completeTerminalClipboardWrite([] { return true; }, "y", failing));
  // This tests for the absence of a value: the write worked, but the follow-up's error becomes the
  // result.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no store");
}

}  // namespace
}  // namespace tarnwick::app
