// The emulator against the one it replaced (libvterm's screen behind the same interface):
// the same output of remote programs goes into both, and cells, cursor, modes and the bytes
// sent back must agree wherever libvterm's behaviour is the one kept.
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/models/terminal/terminal.h"
#include "app/models/terminal/tests/vterm_oracle.h"

namespace tarnwick::app {
namespace {

std::string describe(const TerminalCell& c) {
  std::ostringstream out;
  out << "U+" << std::hex << static_cast<uint32_t>(c.ch);
  for (char32_t m : c.marks)
    if (m != 0) out << "+" << static_cast<uint32_t>(m);
  out << std::dec << " w" << int(c.width) << (c.bold ? " bold" : "")
      << (c.italic ? " italic" : "") << (c.underline ? " underline" : "") << (c.reverse ? " reverse" : "") << (c.strike ? " strike" : "")
      << " fg" << int(c.fg.kind) << ":" << int(c.fg.index) << ":" << c.fg.rgb << " bg" << int(c.bg.kind) << ":" << int(c.bg.index) << ":"
      << c.bg.rgb;
  return out.str();
}

// Shows what the bytes hold, escapes readable.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) out += "\\e";
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out.push_back(static_cast<char>(c));
  }
  return out;
}

// Whether the two show the same; the first difference is reported.
::testing::AssertionResult same(const Terminal& ours, const VtermTerminal& theirs) {
  if (ours.viewWidth() != theirs.viewWidth() || ours.viewHeight() != theirs.viewHeight())
    return ::testing::AssertionFailure() << "grid " << ours.viewWidth() << "x" << ours.viewHeight() << " against " << theirs.viewWidth() << "x"
                                         << theirs.viewHeight();
  if (ours.isUsingAltBuffer() != theirs.isUsingAltBuffer()) return ::testing::AssertionFailure() << "alternate screen " << ours.isUsingAltBuffer();
  if (ours.scrollbackLines() != theirs.scrollbackLines())
    return ::testing::AssertionFailure() << "scrollback " << ours.scrollbackLines() << " lines against " << theirs.scrollbackLines();
  if (ours.cursor() != theirs.cursor())
    return ::testing::AssertionFailure() << "cursor " << ours.cursor().x << "," << ours.cursor().y << " against " << theirs.cursor().x << ","
                                         << theirs.cursor().y;
  if (ours.cursorVisibleMode() != theirs.cursorVisibleMode()) return ::testing::AssertionFailure() << "cursor visible " << ours.cursorVisibleMode();
  if (ours.mouseMode() != theirs.mouseMode()) return ::testing::AssertionFailure() << "mouse mode " << int(ours.mouseMode());
  if (ours.mouseReportMode() != theirs.mouseReportMode()) return ::testing::AssertionFailure() << "report mode " << int(ours.mouseReportMode());
  for (int y = 0; y < ours.lineCount(); ++y) {
    const auto a = ours.line(y), b = theirs.line(y);
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "line " << y << " has " << a.size() << " cells against " << b.size();
    for (size_t x = 0; x < a.size(); ++x)
      if (!(a[x] == b[x]))
        return ::testing::AssertionFailure() << "line " << y << " cell " << x << ": " << describe(a[x]) << " against " << describe(b[x]) << "\n  ours:   \""
                                             << ours.lineText(y) << "\"\n  theirs: \"" << theirs.lineText(y) << "\"";
  }
  return ::testing::AssertionSuccess();
}

struct Pair {
  Terminal ours;
  VtermTerminal theirs;
  std::string oursSent, theirsSent;
  Pair(int rows, int columns) : ours(rows, columns), theirs(rows, columns) {
    ours.onOutput = [this](const std::string& s) { oursSent += s; };
    theirs.onOutput = [this](const std::string& s) { theirsSent += s; };
  }
  void write(const std::string& bytes) {
    ours.write(bytes);
    theirs.write(bytes);
  }
  void resize(int columns, int rows) {
    ours.resize(columns, rows);
    theirs.resize(columns, rows);
  }
};

std::string numbered(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

// What shells and full-screen programs send, one case a row.
const std::vector<std::pair<const char*, std::string>>& sequences() {
  static const std::vector<std::pair<const char*, std::string>> cases = {
      {"text and line ends", "hello\r\nworld\n\rx\r\n"},
      {"controls", "ab\bc\td\x0b" "e\x0c" "f\x07g\rh"},
      {"tabs and tab stops", "\tA\t\tB\x1b[3gC\x1b[1;20H\x1bH\r\tD\x1b[2IE\x1b[2ZF\x1b[0g\r\tG"},
      {"deferred wrap at the last column", std::string(80, 'x') + "\r" + std::string(80, 'y') + "z" + std::string(79, 'w') + "\x1b[A!"},
      {"wrap and backspace", std::string(80, 'a') + "\bb" + std::string(80, 'c') + "\r\nd"},
      {"no autowrap", "\x1b[?7l" + std::string(100, 'q') + "Z\x1b[?7h\r\n" + std::string(81, 'r')},
      {"cursor moves", "\x1b[5;10Ha\x1b[2Ab\x1b[3Bc\x1b[4Cd\x1b[2De\x1b[2Ef\x1b[Fg\x1b[30Gh\x1b[7di\x1b[12`j\x1b[3;3fk\x1b[2al\x1b[2em"},
      {"moves past the edges", "\x1b[999;999Ha\x1b[999Ab\x1b[999Dc\x1b[0;0Hd\x1b[999Be\x1b[999Cf"},
      {"erase in display", "\x1b[2J" + numbered(0, 30) + "\x1b[10;10H\x1b[0J" + "\x1b[5;5H\x1b[1J" + "\x1b[2J\x1b[H*"},
      {"erase in line", "abcdefghij\x1b[5G\x1b[K\r\nabcdefghij\x1b[5G\x1b[1K\r\nabcdefghij\x1b[5G\x1b[2K\r\nabcdefghij\x1b[3G\x1b[4X"},
      {"coloured erase", "\x1b[44mxx\x1b[K\r\n\x1b[41;1m\x1b[2J\x1b[0mok\x1b[45m\r\n\r\n"},
      {"insert and delete characters", "abcdefghij\x1b[3G\x1b[2@XY\x1b[8G\x1b[3P\x1b[H\x1b[200@\r\nabc\x1b[G\x1b[200P"},
      {"insert mode", "abcdef\x1b[3G\x1b[4hXYZ\x1b[4l!" + std::string(80, 'i')},
      {"insert and delete lines", numbered(0, 24) + "\x1b[5H\x1b[3L\x1b[10H\x1b[2M\x1b[H\x1b[M\x1b[30L"},
      {"scroll up and down", numbered(0, 24) + "\x1b[3S\x1b[2T\x1b[100T" + numbered(50, 3) + "\x1b[200S"},
      {"scroll region", numbered(0, 24) + "\x1b[5;10r\x1b[10H\n\n\nX\x1b[5H\x1bM\x1bMY\x1b[r\x1b[24H\n"},
      {"scroll region from the top", numbered(0, 24) + "\x1b[1;10r\x1b[10H\n\n\nX\x1b[3S\x1b[r"},
      {"origin mode", "\x1b[5;15r\x1b[?6h\x1b[Ha\x1b[20;5Hb\x1b[999Ac\x1b[?6l\x1b[Hd\x1b[r"},
      {"index, next line and reverse index", "a\x1b" "Db\x1b" "Ec\x1bMd\x1b[H\x1bM\x1bMe"},
      {"save and restore the cursor", "\x1b[5;5H\x1b[1;31m\x1b" "7\x1b[0m\x1b[10;10Hx\x1b" "8y\x1b[3;3H\x1b[s\x1b[Hz\x1b[uw"},
      {"sgr attributes", "\x1b[1ma\x1b[3mb\x1b[4mc\x1b[7md\x1b[9me\x1b[22mf\x1b[23mg\x1b[24mh\x1b[27mi\x1b[29mj\x1b[21mk\x1b[0ml\x1b[1;4;7mm\x1b[mn"},
      {"sgr colours", "\x1b[31ma\x1b[42mb\x1b[93mc\x1b[104md\x1b[39me\x1b[49mf\x1b[38;5;208mg\x1b[48;5;17mh\x1b[38;2;10;20;30mi\x1b[48;2;200;100;50mj"},
      {"sgr colours with colons", "\x1b[38:5:99ma\x1b[48:2:1:2:3mb\x1b[4:0mc\x1b[4:1md\x1b[0m\x1b[38:5:1;1me"},
      {"sgr edge cases", "\x1b[38;5mA\x1b[0m\x1b[38;2;1;2mB\x1b[0m\x1b[;1mC\x1b[1;;3mD\x1b[0m\x1b[38;5;300mE\x1b[1;38;5;2;4mF"},
      {"utf-8 text", "ünïcode — ‘x’ €100 \xf0\x9f\x98\x80? no: 𝄞"},
      {"wide characters", "界 wide 漢字テスト\r\n" + std::string(79, '.') + "界after\r\n\x1b[?7l" + std::string(79, ',') + "界\x1b[?7h"},
      {"wide characters overwritten", "界界界\x1b[2Ga\x1b[5Gb\r\n漢字\x1b[1Gx\x1b[4G\x1b[P"},
      {"combining marks", "e\xcc\x81 a\xcc\x88\xcc\x84 n\xcc\x83" + std::string(77, 'z') + "e\xcc\x81!"},
      {"malformed utf-8", "a\x80" "b\xc3(c\xe2\x82" "d\xf0\x9f\x98" "e\xc0\xaf" "f\xed\xa0\x80gh\xfe\xffi\xc3\x1b[1mj"},
      {"dec line drawing", "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B ascii \x1b)0\x0elqk\x0f after"},
      {"alternate screen 1049", numbered(0, 30) + "\x1b[1;31m\x1b[?1049h\x1b[Hfull screen\x1b[?25l\x1b[5;5H\x1b[?1049l\x1b[?25hback"},
      {"alternate screen 47 and 1047", "main\x1b[?47halt\x1b[?47l\r\nmain2\x1b[?1047halt2\x1b[?1047l"},
      {"save cursor 1048", "\x1b[5;5H\x1b[?1048h\x1b[Hx\x1b[?1048ly"},
      {"alternate screen scrolls without scrollback", "\x1b[?1049h" + numbered(0, 40) + "\x1b[?1049l"},
      {"modes", "\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b[?1h\x1b=\x1b[?25l\x1b[?1002;1005h\x1b[?1003h\x1b[?1015h\x1b[?1006l\x1b[?1000l\x1b>"},
      {"full reset", "abc\x1b[1;31m\x1b[5;10r\x1b[?25l\x1b[?1002h\x1b(0\x1b" "cq\x1b[24H\nx"},
      {"device attributes and status", "\x1b[c\x1b[0c\x1b[>c\x1b[5n\x1b[6n\x1b[10;20H\x1b[6n\x1b[?6n" + std::string(80, 'x') + "\x1b[6n"},
      {"cursor style and unknown sequences", "\x1b[2 qa\x1b[0 q\x1b[?12hb\x1b[=5hc\x1b[99xe"},
      {"titles and strings", "\x1b]0;title\x07" "a\x1b]2;other\x1b\\b\x1bPq#0;2;0;0;0\x1b\\c\x1b]8;;http://x\x07d\x1b]8;;\x1b\\e"},
      {"strings cut short", "\x1b]0;ti\x1b[1mx\x1b]2;\x18y\x1bPabc\x1az"},
      {"controls inside sequences", "\x1b[2\r;5Ha\x1b[1\x08m b\x1b\ncq\x1b[3\x1b[4mu"},
      {"many and huge arguments", "\x1b[" + std::string(200, ';') + "1mA\x1b[99999999;99999999Hb\x1b[4294967296Cc\x1b[0m"},
      {"repeat", "ab\x1b[3bc\x1b[b\r\n界\x1b[2b\r\n\x1b[99999b"},
      {"line feed in newline mode", "\x1b[20ha\nb\x1b[20l\nc"},
      {"erase saved lines", numbered(0, 40) + "\x1b[3J" + numbered(40, 5)},
  };
  return cases;
}

TEST(TerminalDifferentialTest, SequencesOfShellsAndFullScreenProgramsShowAsBefore) {
  for (const auto& [name, bytes] : sequences()) {
    for (auto [rows, columns] : {std::pair{24, 80}, std::pair{5, 13}}) {
      // On five rows the regions 5;10 and 5;15 are one row, which libvterm takes and a VT100 ignores
      // (the emulator's own table has that case).
      if ((name == std::string("scroll region") || name == std::string("origin mode")) && rows == 5) continue;
      Pair p(rows, columns);
      p.write(bytes);
      EXPECT_TRUE(same(p.ours, p.theirs)) << name << " at " << columns << "x" << rows << ": " << printable(bytes);
      EXPECT_EQ(printable(p.oursSent), printable(p.theirsSent)) << name;
    }
  }
}

TEST(TerminalDifferentialTest, TextRunsOfEveryLengthAndTheirLineEndsScrollAsBefore) {
  // Runs of text of every length from every kind of column, up to and past the line's end,
  // each ended by CR LF so that they scroll off a short screen into the scrollback; some in
  // colour (the rows that come round take the pen), some after wide characters, whole or
  // with a half written over.
  Pair p(6, 41);
  std::string out;
  int n = 0;
  for (int column : {1, 2, 6, 21, 38}) {
    for (int length = 1; length <= 45; ++length, ++n) {
      // Every third run starts where the line end left the cursor.
      if (n % 3 != 0) out += "\x1b[" + std::to_string(column) + "G";
      if (n % 7 == 0) out += "\x1b[1;33;44m";
      if (n % 11 == 0) out += "界界";
      if (n % 13 == 0) out += "界\x1b[D\x1b[Dx\x1b[C";
      for (int i = 0; i < length; ++i) out.push_back(static_cast<char>('!' + (n + i) % 94));
      out += n % 7 == 0 ? "\r\n\x1b[0m" : "\r\n";
    }
  }
  p.write(out);
  ASSERT_TRUE(same(p.ours, p.theirs));
  // The same cut into writes of every size from one byte on.
  Pair split(6, 41);
  for (size_t at = 0, size = 1; at < out.size(); at += size, size = size % 23 + 1) split.ours.write(std::string_view(out).substr(at, size));
  split.theirs.write(out);
  EXPECT_TRUE(same(split.ours, split.theirs));
}

TEST(TerminalDifferentialTest, EverySequenceSplitAtEveryByteReadsAsWhole) {
  for (const auto& [name, bytes] : sequences()) {
    Pair p(24, 80);
    for (char c : bytes) p.ours.write(std::string_view(&c, 1));
    p.theirs.write(bytes);
    EXPECT_TRUE(same(p.ours, p.theirs)) << name;
    EXPECT_EQ(printable(p.oursSent), printable(p.theirsSent)) << name;
  }
}

TEST(TerminalDifferentialTest, ResizingKeepsWhatLibvtermKept) {
  struct Step {
    int columns, rows;
  };
  const std::vector<std::pair<const char*, std::string>> screens = {
      {"a full scrollback", numbered(0, 60) + "prompt$ "},
      {"a short screen", "one\r\ntwo\r\nthree"},
      {"the cursor at the top", numbered(0, 30) + "\x1b[H"},
      {"wide characters", numbered(0, 30) + "界界界界界界界\r\n漢字テスト" + std::string(70, 'x')},
      {"the alternate screen", numbered(0, 30) + "\x1b[?1049h\x1b[Hfull\x1b[20;5Hscreen"},
  };
  const std::vector<Step> steps = {{80, 10}, {40, 10}, {40, 30}, {100, 30}, {7, 3}, {80, 24}, {3, 50}, {81, 1}, {80, 24}};
  for (const auto& [name, bytes] : screens) {
    Pair p(24, 80);
    p.write(bytes);
    for (const auto& s : steps) {
      p.resize(s.columns, s.rows);
      EXPECT_TRUE(same(p.ours, p.theirs)) << name << " at " << s.columns << "x" << s.rows;
      p.write("after\r\n");
      EXPECT_TRUE(same(p.ours, p.theirs)) << name << " written at " << s.columns << "x" << s.rows;
    }
  }
}

struct Size {
  int columns, rows;
};

// Whether the pieces written whole show the same in both at the size given, and after a
// resize when one is given.
bool agrees(const std::vector<std::string>& pieces, Size size, std::optional<Size> then) {
  Pair p(size.rows, size.columns);
  std::string all;
  for (const auto& piece : pieces) all += piece;
  p.write(all);
  if (!same(p.ours, p.theirs) || p.oursSent != p.theirsSent) return false;
  if (then) p.resize(then->columns, then->rows);
  return same(p.ours, p.theirs);
}

// The fewest pieces that still disagree, for the failure message.
std::string shortestDisagreement(std::vector<std::string> pieces, Size size, std::optional<Size> then = std::nullopt) {
  for (size_t i = pieces.size(); i-- > 1;) {  // the first piece saves the cursor
    auto fewer = pieces;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    if (!agrees(fewer, size, then)) pieces = std::move(fewer);
  }
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return printable(all);
}

TEST(TerminalDifferentialTest, RandomMixesSplitAtRandomBoundariesShowAsBefore) {
  // Pieces of what programs send; mixed at random they reach the corners the table leaves.
  // Insert mode and ICH/DCH are left to the table: libvterm inserts one cell for a wide
  // character in insert mode, losing the character after it, and does not insert or delete
  // characters on a line outside the scroll region. Combining marks too: at the last column
  // libvterm wraps the line for a mark that has no width. So is the origin mode: a VT100
  // saves it with the cursor and counts a cursor report's rows from the region's top, where
  // libvterm does neither. Screens have
  // four rows at least, so that the region 3;12 is never one row (which libvterm takes and a
  // VT100 ignores).
  const std::vector<std::string> pieces = {
      "word ", "other ", "a", "\r\n", "\r", "\n", "\t", "\b", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[H",
      "\x1b[5;7H", "\x1b[24;80H", "\x1b[A", "\x1b[3B", "\x1b[10C", "\x1b[4D", "\x1b[2E", "\x1b[F", "\x1b[15G", "\x1b[3d",
      "\x1b[2L", "\x1b[M", "\x1b[2S", "\x1b[T", "\x1b[5X", "\x1b[3;12r", "\x1b[r", "\x1b" "7", "\x1bM", "\x1b" "D", "\x1b" "E",
      "\x1b[31m", "\x1b[1;44m", "\x1b[0m", "\x1b[38;5;208m", "\x1b[48;2;1;2;3m", "\x1b[7m", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
      "\x1b[?25l", "\x1b[?25h", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1000h", "\x1b[?1006h", "\x1b[?1000l",
      "ünï", "—", "界", "漢字", "\x1b(0lqk\x1b(B", "\x1b]0;t\x07", "\x1b[2b", std::string(30, 'x'),
      std::string(81, 'y'), "\x1b[3g", "\x1bH", "\x1b[2I", "\x1b[Z",
  };
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    const int rows = 4 + static_cast<int>(rng() % 29), columns = 2 + static_cast<int>(rng() % 100);
    Pair p(rows, columns);
    // A cursor restored before any was saved has libvterm's zeroed pen (black on black in
    // colour), and in some orders of the alternate screen and the origin mode an
    // uninitialised one; ours restores the default pen. The mixes save one first and leave
    // DECRC itself to the table.
    std::vector<std::string> chosen = {"\x1b" "7"};
    for (int i = 0; i < 400; ++i) chosen.push_back(pieces[rng() % pieces.size()]);
    std::string all;
    for (const auto& piece : chosen) all += piece;
    // Ours takes the bytes in writes cut anywhere, libvterm's screen whole.
    for (size_t at = 0; at < all.size();) {
      const size_t n = 1 + rng() % 40;
      p.ours.write(std::string_view(all).substr(at, n));
      at += n;
    }
    p.theirs.write(all);
    ASSERT_TRUE(same(p.ours, p.theirs)) << "round " << round << " at " << columns << "x" << rows << ", in short: "
                                        << shortestDisagreement(chosen, {columns, rows});
    ASSERT_EQ(printable(p.oursSent), printable(p.theirsSent)) << "round " << round << ", in short: " << shortestDisagreement(chosen, {columns, rows});
    const int newColumns = 2 + static_cast<int>(rng() % 100), newRows = 1 + static_cast<int>(rng() % 30);
    p.resize(newColumns, newRows);
    ASSERT_TRUE(same(p.ours, p.theirs)) << "round " << round << " at " << columns << "x" << rows << " resized to " << newColumns << "x" << newRows << ", in short: "
                                        << shortestDisagreement(chosen, {columns, rows}, Size{newColumns, newRows});
  }
}

TEST(TerminalDifferentialTest, KeysAreSentAsBefore) {
  const TerminalKey keys[] = {TerminalKey::enter, TerminalKey::tab,    TerminalKey::backspace, TerminalKey::escape, TerminalKey::up,
                              TerminalKey::down,  TerminalKey::left,   TerminalKey::right,     TerminalKey::home,   TerminalKey::end,
                              TerminalKey::pageUp, TerminalKey::pageDown, TerminalKey::insert, TerminalKey::del,    TerminalKey::f1,
                              TerminalKey::f2,    TerminalKey::f3,     TerminalKey::f4,        TerminalKey::f5,     TerminalKey::f6,
                              TerminalKey::f7,    TerminalKey::f8,     TerminalKey::f9,        TerminalKey::f10,    TerminalKey::f11,
                              TerminalKey::f12};
  const char32_t chars[] = {U'a', U'z', U'A', U'Z', U'i', U'j', U'm', U'[', U'\\', U']', U'^', U'_', U' ', U'1', U'@', U'?', U'~', 0x7f, U'é', U'界'};
  for (const char* modes : {"", "\x1b[?1h", "\x1b[20h", "\x1b[?1h\x1b[?1l"}) {
    Pair p(24, 80);
    p.write(modes);
    for (int m = 0; m < 8; ++m) {
      const TerminalModifiers mods{(m & 1) != 0, (m & 2) != 0, (m & 4) != 0};
      for (auto key : keys) {
        p.ours.keyInput(key, mods);
        p.theirs.keyInput(key, mods);
        EXPECT_EQ(printable(p.oursSent), printable(p.theirsSent)) << "key " << int(key) << " modifiers " << m << " after " << printable(modes);
        p.oursSent.clear();
        p.theirsSent.clear();
      }
      for (auto ch : chars) {
        // Alt with a character beyond ASCII: libvterm cut the character to its lowest byte
        // (Alt+é sent ESC 0xe9, Alt+界 sent ESC L); ours sends ESC and the character.
        if (ch > 0x7f && mods.alt && !mods.ctrl) continue;
        p.ours.charInput(ch, mods);
        p.theirs.charInput(ch, mods);
        EXPECT_EQ(printable(p.oursSent), printable(p.theirsSent)) << "char U+" << std::hex << uint32_t(ch) << " modifiers " << m;
        p.oursSent.clear();
        p.theirsSent.clear();
      }
    }
    for (const char* paste : {"", "\x1b[?2004h"}) {
      p.write(paste);
      p.ours.paste("ls -l\n");
      p.theirs.paste("ls -l\n");
      EXPECT_EQ(printable(p.oursSent), printable(p.theirsSent));
      p.oursSent.clear();
      p.theirsSent.clear();
    }
  }
}

TEST(TerminalDifferentialTest, AltWithACharacterBeyondAsciiSendsEscAndTheWholeCharacter) {
  Terminal t;
  std::string sent;
  t.onOutput = [&](const std::string& s) { sent += s; };
  t.charInput(U'é', {.alt = true});
  t.charInput(U'界', {.shift = true, .alt = true});
  EXPECT_EQ(sent, "\x1b\xc3\xa9\x1b\xe7\x95\x8c");
}

}  // namespace
}  // namespace tarnwick::app
