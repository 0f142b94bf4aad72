/*
 * Runs escape sequences through the guard that stands before the terminal's parser and compares
 * the bytes that come out. The first two tests use guarded(), which feeds one guard in small
 * writes and joins what its sink receives, so a result that depends on where a write ends shows as
 * a mismatch. The others write such bytes to a whole Terminal and read back its grid and cursor.
 */
#include "app/models/terminal/terminal_input_guard.h"

#include <string>

#include <gtest/gtest.h>

#include "app/models/terminal/terminal.h"

namespace tarnwick::app {
namespace {

// Separators stand only between arguments: a count of 3 gives "1;1;1", and 0 gives an empty
// string.
std::string arguments(int count, const std::string& separator = ";") {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? separator : "") + "1";
  return out;
}

// What reaches the parser when `bytes` arrive in writes of `piece` bytes.
std::string guarded(const std::string& bytes, size_t piece) {
  // One guard takes all the pieces, since its state has to carry over between writes; a new one
  // for each call keeps the cases apart.
  TerminalInputGuard guard;
  std::string out;
  const TerminalInputGuard::Sink sink = [&](std::string_view run) { out.append(run); };
  for (size_t at = 0; at < bytes.size(); at += piece) guard.filter(std::string_view(bytes).substr(at, piece), sink);
  return out;
}

// In "mixed separators" 38:2:1:2:3 uses five of the sixteen places, so 11 of the 20 that follow
// stay. In "controls inside run" the line end does not close the second argument: the first of the
// 20 joins it, and only 15 of them fit after the leading one. A repeat has its final b replaced by
// CAN (0x18), and the repeated characters follow as plain text.
TEST(TerminalInputGuardTest, KeepsAtMostSixteenArgumentsPerSequenceHoweverItIsSplit) {
  const std::string sixteen = arguments(16);
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"sixteen pass", "\x1b[" + sixteen + "mX", "\x1b[" + sixteen + "mX"},
      {"the seventeenth goes", "\x1b[" + arguments(17) + "mX", "\x1b[" + sixteen + "mX"},
      {"a huge one goes with its separator", "\x1b[" + sixteen + ";279275880769mX", "\x1b[" + sixteen + "mX"},
      {"sub-arguments count alike", "\x1b[" + arguments(100, ":") + "mX", "\x1b[" + arguments(16, ":") + "mX"},
      {"mixed separators", "\x1b[38:2:1:2:3;" + arguments(20) + "HX", "\x1b[38:2:1:2:3;" + arguments(11) + "HX"},
      {"a private leader stays", "\x1b[?" + arguments(30) + "h", "\x1b[?" + sixteen + "h"},
      {"the next sequence counts anew", "\x1b[" + arguments(20) + "m\x1b[" + sixteen + "m",
       "\x1b[" + sixteen + "m\x1b[" + sixteen + "m"},
      {"an ESC inside starts a new one", "\x1b[1;1\x1b[" + sixteen + "m", "\x1b[1;1\x1b[" + sixteen + "m"},
      {"controls inside run", "\x1b[1;1\r\n" + arguments(20) + "m", "\x1b[1;1\r\n" + arguments(15) + "m"},
      {"after intermediates and 8-bit bytes", "\x1b#\xc4\x7f[" + arguments(17) + "m", "\x1b#\xc4\x7f[" + sixteen + "m"},
      {"an ESC in a string begins a sequence", "\x1b]0;t\x1b[" + arguments(17) + "m", "\x1b]0;t\x1b[" + sixteen + "m"},
      {"text after CAN is text", "\x1b[1\x18" + arguments(20), "\x1b[1\x18" + arguments(20)},
      {"separators in text and strings", arguments(40) + "\x1b]0;" + arguments(40) + "\x07\x1bP" + arguments(40) + "\x1b\\",
       arguments(40) + "\x1b]0;" + arguments(40) + "\x07\x1bP" + arguments(40) + "\x1b\\"},
      {"UTF-8 with a 0x9b byte is text", "\xc4\x9b" + arguments(40), "\xc4\x9b" + arguments(40)},
      {"a control after ESC in a string goes", "\x1b]0;title\x1b\x19\\after", "\x1b]0;title\x1b\\after"},
      {"so do several, in DCS too", std::string("\x1bPabc\x1b\x00\x05\\after", 14), "\x1bPabc\x1b\\after"},
      {"outside strings it runs", "\x1b\x19[1m", "\x1b\x19[1m"},
      // REP is cancelled and carried out here, with the last character of the text.
      {"a repeat", "ab\x1b[3bc", "ab\x1b[3\x18" "bbbc"},
      {"of a wide character, once by default", "\xe4\xb8\xad\r\n\x1b[31m\x1b[b", "\xe4\xb8\xad\r\n\x1b[31m\x1b[\x18\xe4\xb8\xad"},
      {"DEL inside is skipped", "a\x1b[2\x7f" "b", "a\x1b[2\x7f\x18" "aa"},
      {"with nothing to repeat", "\x1b[5bX", "\x1b[5\x18X"},
      {"nor after a C1 control", "a\xc2\x81\x1b[5b", "a\xc2\x81\x1b[5\x18"},
      {"nor after a broken character", "a\xe4\xb8\x1b[5b", "a\xe4\xb8\x1b[5\x18"},
      {"a screenful at most", "a\x1b[99999999999999b", "a\x1b[99999999999999\x18" + std::string(80 * 24, 'a')},
      {"other sequences ending in b stay", "a\x1b[?5b\x1b[5 b", "a\x1b[?5b\x1b[5 b"},
  };
  for (const auto& c : cases) {
    // In writes of one byte a boundary falls between any two bytes, also inside an argument or a
    // UTF-8 character.
    for (size_t piece : {c.in.size(), size_t{1}, size_t{2}, size_t{5}}) {
      EXPECT_EQ(guarded(c.in, piece), c.out) << c.what << ", in writes of " << piece;
    }
  }
}

TEST(TerminalInputGuardTest, LongStringsAreCutAndStillEnd) {
  const std::string title(TerminalInputGuard::kMaxStringBytes + 1000, 'a');
  const std::string kept(TerminalInputGuard::kMaxStringBytes, 'a');
  // Both ends of a string, BEL and ST, have to come through after the cut, and the sequence behind
  // it is counted as usual.
  for (const char* end : {"\x07", "\x1b\\"}) {
    const std::string in = "\x1b]0;" + title + end + "\x1b[" + arguments(20) + "m";
    // The code and its separator count as string bytes too.
    const std::string out = "\x1b]" + ("0;" + kept).substr(0, TerminalInputGuard::kMaxStringBytes) + end + "\x1b[" + arguments(16) + "m";
    EXPECT_EQ(guarded(in, in.size()), out);
    EXPECT_EQ(guarded(in, 4093), out);
  }
}

TEST(TerminalInputGuardTest, OutputThatOnceBrokeTheEmulatorShowsWhatItMeans) {
  Terminal t(24, 80);
  t.write("\x1b[" + arguments(17) + "mbold\x1b[0m");
  EXPECT_TRUE(t.line(0)[0].bold);
  EXPECT_EQ(t.lineText(0), "bold");
  // CUP with a hundred arguments moves to the first two.
  t.write("\x1b[5;10;" + arguments(98) + "HX");
  EXPECT_EQ(t.line(4)[9].ch, U'X');
  // A million arguments, and a 17th whose value would be taken for an address, split at every byte.
  t.write("\x1b[" + arguments(1000000) + "m");
  const std::string steer = "\x1b[" + arguments(16) + ";279275880769m";
  for (char c : steer) t.write(std::string(1, c));
  t.write("\x1b]0;t\x1b\x19\\\x1b[" + arguments(40, ":") + "m");
  // A title too long for the parser's stack.
  t.write("\x1b]0;" + std::string(12 * 1024 * 1024, 'a') + "\x07");
  t.write("\x1b[2J\x1b[Hstill here");
  EXPECT_EQ(t.lineText(0), "still here");
}

TEST(TerminalInputGuardTest, RepeatsEndAndRepeatTheLastCharacter) {
  // Each of these once made the emulator loop for ever.
  for (const char* first : {"\x1b[5b", "\x07\x1b[b", "\xcc\x81\x1b[3b", "\x1b]0;t\x07\x1b[1b", "a\xc2\x81\x1b[5b"}) {
    // A new terminal for each start, so no character from the previous one is there to repeat.
    Terminal t(4, 10);
    t.write(std::string(first) + "X");
    EXPECT_NE(t.lineText(0).find('X'), std::string::npos) << first;
  }
  Terminal t(4, 10);
  // Three repeats follow the b already printed, which makes four.
  t.write("ab\x1b[3bZ");
  EXPECT_EQ(t.lineText(0), "abbbbZ");
}

TEST(TerminalInputGuardTest, FewerRowsKeepTheCursorOnTheGrid) {
  // Text on the last row and the cursor at the top: the rows given up take the cursor along.
  Terminal t(24, 80);
  t.write("\x1b[24Hbottom\x1b[H");
  // resize() takes columns first, the constructor rows first. 14 of the 24 rows go, and a cursor
  // on row 0 moved up by as many has to stop at 0.
  t.resize(80, 10);
  EXPECT_EQ(t.cursor(), (CellOffset{0, 0}));
  // Insert mode shifts cells and ECH blanks five of them, both in the cursor's row, so a cursor
  // off the grid would show here.
  t.write("\x1b[4hab\x1b[5X");
  EXPECT_EQ(t.lineText(t.scrollbackLines()), "ab");
  EXPECT_EQ(t.lineText(t.scrollbackLines() + 9), "bottom");
}

TEST(TerminalInputGuardTest, AWideCharacterFitsTheNarrowestGrid) {
  Terminal t(5, 1);
  EXPECT_EQ(t.viewWidth(), Terminal::kMinColumns);
  t.write("\xe4\xb8\xad");
  EXPECT_EQ(t.line(0)[0].ch, U'\u4e2d');
  t.resize(1, 5);
  EXPECT_EQ(t.viewWidth(), Terminal::kMinColumns);
  // Nothing is read back afterwards: it is enough that two wide characters in a row can be written
  // at this width.
  t.write("\xe4\xb8\xad\xe4\xb8\xad");
}

}  // namespace
}  // namespace tarnwick::app
