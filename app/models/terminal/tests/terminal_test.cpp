#include "app/models/terminal/terminal.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding/utf8.h"

namespace tarnwick::app {
namespace {

std::string numberedLines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

TEST(TerminalTest, TextScrollsIntoTheScrollbackAndEraseSavedLinesLeavesTheScreen) {
  Terminal t(24, 80);
  t.write(numberedLines(1000));
  EXPECT_EQ(t.lineCount(), 1000 - 23 + 24);  // the cursor stands on an empty last row
  EXPECT_EQ(t.lineText(0), "line 0");
  EXPECT_EQ(t.lineText(999), "line 999");
  t.write("\x1b[3J");
  EXPECT_EQ(t.lineCount(), 24);
  EXPECT_EQ(t.scrollbackLines(), 0);
  EXPECT_EQ(t.lineText(0), "line 977");
  EXPECT_EQ(t.cursor(), (CellOffset{0, 23}));
  // The other erase requests stay the parser's own and keep the scrollback.
  t.write(numberedLines(30) + "\x1b[2J");
  EXPECT_EQ(t.scrollbackLines(), 30);
}

TEST(TerminalTest, ALineInTheScrollbackReadsBackCellForCellAtAnyWidth) {
  Terminal t(3, 12);
  // Bold red text, a blank run on a blue ground that ends the line, a wide character, and
  // a line of nothing; then enough lines to push all of them off the screen.
  const std::string shown[] = {"\x1b[1;31mhot\x1b[0m \x1b[44m   \x1b[0m", "wide 界", ""};
  std::vector<TerminalLine> before;
  for (const auto& text : shown) {
    t.write(text + "\r\n");
    before.push_back(t.line(t.scrollbackLines() + t.cursor().y - 1));  // the line just ended, still on the screen
  }
  t.write("\r\n\r\n\r\n");
  ASSERT_EQ(t.scrollbackLines(), 4);
  for (size_t i = 0; i < std::size(shown); ++i) EXPECT_EQ(t.line(static_cast<int>(i)), before[i]) << "line " << i;
  EXPECT_EQ(t.line(0)[5].bg.kind, TerminalColor::Kind::indexed) << "a coloured blank at the end is kept";
  // Wider, the lines read back with default blanks after what they held.
  t.resize(20, 3);
  for (size_t i = 0; i < std::size(shown); ++i) {
    const TerminalLine wide = t.line(static_cast<int>(i));
    ASSERT_EQ(wide.size(), 20u);
    EXPECT_TRUE(std::equal(before[i].begin(), before[i].end(), wide.begin())) << "line " << i;
    EXPECT_TRUE(std::all_of(wide.begin() + 12, wide.end(), [](const TerminalCell& c) { return c == TerminalCell{}; })) << "line " << i;
  }
}

TEST(TerminalTest, CellsOfThousandsOfColoursReadBackAsWrittenAfterOverwrites) {
  // Each cell in a colour of its own, bold every third: twenty passes over the same screen,
  // whose colours are gone but for the last, then more that scroll into the scrollback.
  Terminal t(5, 40);
  auto cell = [](int n) {
    return "\x1b[0;38;2;" + std::to_string(n >> 16) + ";" + std::to_string((n >> 8) & 0xff) + ";" + std::to_string(n & 0xff) + (n % 3 == 0 ? ";1m" : "m") +
           static_cast<char>('a' + n % 26);
  };
  std::string out;
  for (int pass = 0; pass < 20; ++pass) {
    out += "\x1b[H";
    for (int k = 0; k < 200; ++k) out += cell(pass * 200 + k);
  }
  for (int n = 4000; n < 6000; ++n) out += cell(n);
  t.write(out);
  // Cell k of the buffer shows colour 3800 + k, and past the first screen 4000 + k - 200.
  const int written = 200 + 2000;
  for (int k = 0; k < written; ++k) {
    const int n = k < 200 ? 3800 + k : 4000 + k - 200;
    const TerminalCell c = t.line(k / 40)[static_cast<size_t>(k % 40)];
    ASSERT_EQ(c.fg, (TerminalColor{TerminalColor::Kind::rgb, 0, static_cast<uint32_t>(n)})) << "cell " << k;
    ASSERT_EQ(c.bold, n % 3 == 0) << "cell " << k;
    ASSERT_EQ(c.ch, static_cast<char32_t>('a' + n % 26)) << "cell " << k;
  }
}

TEST(TerminalTest, TheScrollbackIsCappedAndAnchorsFollowTheirLine) {
  Terminal t(5, 20);
  t.write(numberedLines(10));
  const auto anchor = t.anchorAt({2, 3});  // "line 3"
  t.write(numberedLines(4));
  ASSERT_TRUE(t.offsetOf(anchor));
  EXPECT_EQ(t.offsetOf(anchor)->y, 3);
  EXPECT_EQ(t.lineText(t.offsetOf(anchor)->y), "line 3");
  t.write("\x1b[3J");
  EXPECT_FALSE(t.anchorAttached(anchor));

  t.write(numberedLines(Terminal::kMaxScrollbackLines + 50));
  EXPECT_EQ(t.scrollbackLines(), Terminal::kMaxScrollbackLines);

  // A full scrollback gives lines back to a taller screen and fills up again, its oldest
  // lines going first, every line in its order.
  Terminal u(5, 20);
  u.write(numberedLines(Terminal::kMaxScrollbackLines + 50));
  auto inOrder = [&](int first) {
    for (int i = 0; i + 1 < u.lineCount(); ++i)
      if (u.lineText(i) != "line " + std::to_string(first + i)) return ::testing::AssertionFailure() << "line " << i << ": " << u.lineText(i);
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(inOrder(46));
  u.resize(20, 15);
  EXPECT_EQ(u.scrollbackLines(), Terminal::kMaxScrollbackLines - 10);
  EXPECT_TRUE(inOrder(46));
  u.write(numberedLines(Terminal::kMaxScrollbackLines + 70).substr(numberedLines(Terminal::kMaxScrollbackLines + 50).size()));
  EXPECT_EQ(u.scrollbackLines(), Terminal::kMaxScrollbackLines);
  EXPECT_TRUE(inOrder(56));
}

TEST(TerminalTest, TheAlternateScreenHasNoScrollbackAndDetachesAnchors) {
  Terminal t(5, 20);
  t.write(numberedLines(10));
  const auto mainAnchor = t.anchorAt({0, 1});
  t.write("\x1b[?1049h");
  EXPECT_TRUE(t.isUsingAltBuffer());
  EXPECT_EQ(t.lineCount(), 5);
  EXPECT_FALSE(t.anchorAttached(mainAnchor));
  const auto altAnchor = t.anchorAt({0, 0});
  t.write(numberedLines(10));
  EXPECT_EQ(t.lineCount(), 5);
  t.write("\x1b[?1049l");
  EXPECT_FALSE(t.isUsingAltBuffer());
  EXPECT_FALSE(t.anchorAttached(altAnchor));
  EXPECT_TRUE(t.anchorAttached(mainAnchor));
  EXPECT_EQ(t.lineText(1), "line 1");
}

TEST(TerminalTest, ModesOfTheRemoteProgramAreTracked) {
  Terminal t;
  EXPECT_EQ(t.mouseMode(), TerminalMouseMode::none);
  struct Case {
    const char* bytes;
    TerminalMouseMode mode;
    TerminalMouseReportMode report;
  } cases[] = {
      {"\x1b[?1000h", TerminalMouseMode::upDownScroll, TerminalMouseReportMode::normal},
      {"\x1b[?1002h\x1b[?1006h", TerminalMouseMode::upDownScrollDrag, TerminalMouseReportMode::sgr},
      {"\x1b[?1003;1015h", TerminalMouseMode::upDownScrollMove, TerminalMouseReportMode::urxvt},
      {"\x1b[?1005h", TerminalMouseMode::upDownScrollMove, TerminalMouseReportMode::utf},
      {"\x1b[?1006l", TerminalMouseMode::upDownScrollMove, TerminalMouseReportMode::utf},
      {"\x1b[?1005l\x1b[?1003l", TerminalMouseMode::none, TerminalMouseReportMode::normal},
      {"\x1b[?1002h\x1b[?1006h\x1b" "c", TerminalMouseMode::none, TerminalMouseReportMode::normal},
  };
  for (const auto& c : cases) {
    t.write(c.bytes);
    EXPECT_EQ(t.mouseMode(), c.mode) << c.bytes + 1;
    EXPECT_EQ(t.mouseReportMode(), c.report) << c.bytes + 1;
  }
  t.write("\x1b[?25l");
  EXPECT_FALSE(t.cursorVisibleMode());
  t.write("\x1b[?25h");
  EXPECT_TRUE(t.cursorVisibleMode());
}

TEST(TerminalTest, SequencesSplitAcrossWritesAreReadAsOne) {
  Terminal t(5, 40);
  std::string all = "a\x1b]0;title\x07" "b\x1b[?1006h\x1b[31mc\x1b]2;x\x1b\\d";
  for (char c : all) t.write(std::string_view(&c, 1));
  EXPECT_EQ(t.lineText(0), "abcd");
  EXPECT_EQ(t.mouseReportMode(), TerminalMouseReportMode::sgr);
  const auto cells = t.line(0);
  EXPECT_EQ(cells[2].fg, (TerminalColor{TerminalColor::Kind::indexed, 1, 0}));
}

TEST(TerminalTest, KeysPastesAndAnswersGoToTheOutput) {
  Terminal t;
  std::string sent;
  t.onOutput = [&](const std::string& s) { sent += s; };
  t.charInput(U'c', {.ctrl = true});
  EXPECT_EQ(sent, "\x03");
  sent.clear();
  t.charInput(U'é');
  t.keyInput(TerminalKey::enter);
  t.keyInput(TerminalKey::up);
  EXPECT_EQ(sent, "\xc3\xa9\r\x1b[A");
  sent.clear();
  t.paste("ls");
  EXPECT_EQ(sent, "ls");
  sent.clear();
  t.write("\x1b[?2004h");
  t.paste("ls");
  EXPECT_EQ(sent, "\x1b[200~ls\x1b[201~");
  sent.clear();
  t.write("\x1b[c");  // device attributes
  EXPECT_FALSE(sent.empty());
  EXPECT_TRUE(sent.starts_with("\x1b[?"));
}

TEST(TerminalTest, SelectedTextJoinsLinesAndDropsTrailingBlanks) {
  Terminal t(4, 20);
  t.write("hello world   \r\nsecond line\r\nthird");
  EXPECT_EQ(t.textBetween({6, 0}, {6, 1}), "world\nsecond");
  EXPECT_EQ(t.textBetween({6, 1}, {6, 0}), "world\nsecond");
  EXPECT_EQ(t.textBetween({0, 2}, {20, 2}), "third");
}

TEST(TerminalTest, ResizeReportsTheGridAndKeepsTheScrollback) {
  Terminal t(5, 20);
  std::vector<std::array<int, 4>> sizes;
  t.onResize = [&](int c, int r, int w, int h) { sizes.push_back({c, r, w, h}); };
  t.write(numberedLines(12));
  t.resize(30, 8, 8, 16);
  t.resize(30, 8, 8, 16);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], (std::array<int, 4>{30, 8, 8, 16}));
  EXPECT_EQ(t.viewHeight(), 8);
  EXPECT_EQ(t.lineText(0), "line 0");
  EXPECT_EQ(t.lineText(11), "line 11");
}

// Every line of the buffer, scrollback first, with the blank ones left out.
std::vector<std::string> textLines(const Terminal& t) {
  std::vector<std::string> lines;
  for (int i = 0; i < t.lineCount(); ++i)
    if (!t.lineText(i).empty()) lines.push_back(t.lineText(i));
  return lines;
}

TEST(TerminalTest, ResizingKeepsEveryLineWithTextWhetherTheMainOrTheAlternateScreenIsShown) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int, int>> sizes;  // columns, rows
  } cases[] = {
      {"a prompt under a full scrollback", numberedLines(40) + "prompt$ ", {{80, 10}, {80, 30}, {80, 24}}},
      {"a prompt on a short screen", "one\r\ntwo\r\nprompt$ ", {{80, 2}, {80, 24}}},
      {"the cursor high up with text below it", numberedLines(20) + "\x1b[3;5H", {{80, 10}, {80, 5}, {80, 24}}},
      {"the cursor high up with blank rows below it", numberedLines(6) + "\x1b[3;5H", {{80, 8}, {80, 3}, {80, 24}}},
      {"narrower, shorter and back", numberedLines(30) + "\x1b[32mprompt$ ", {{40, 10}, {7, 3}, {100, 40}, {80, 24}}},
      {"one row", numberedLines(12) + "prompt$ ", {{80, 1}, {80, 24}}},
  };
  for (const auto& c : cases) {
    // The same output and resizes, once on the main screen and once while a full-screen
    // program with a pen of its own shows the alternate one.
    Terminal main(24, 80), alt(24, 80);
    main.write(c.bytes);
    alt.write(c.bytes);
    const auto before = textLines(main);
    alt.write("\x1b[?1049h\x1b[0;44m\x1b[2J\x1b[Hfull\x1b[20;5Hscreen");
    for (const auto& [columns, rows] : c.sizes) {
      main.resize(columns, rows);
      alt.resize(columns, rows);
      EXPECT_EQ(textLines(main), before) << c.what << " at " << columns << "x" << rows;
    }
    alt.write("\x1b[?1049l");
    ASSERT_EQ(alt.lineCount(), main.lineCount()) << c.what;
    EXPECT_EQ(alt.scrollbackLines(), main.scrollbackLines()) << c.what;
    for (int i = 0; i < main.lineCount(); ++i)
      EXPECT_TRUE(alt.line(i) == main.line(i)) << c.what << ", line " << i << ": \"" << alt.lineText(i) << "\" against \"" << main.lineText(i) << "\"";
    EXPECT_EQ(alt.cursor(), main.cursor()) << c.what;
  }
  // Blank rows below a cursor high up go first: nothing scrolls, and the cursor stays on
  // its line.
  Terminal t(24, 80);
  t.write(numberedLines(6) + "\x1b[3;5H");
  t.resize(80, 8);
  EXPECT_EQ(t.scrollbackLines(), 0);
  EXPECT_EQ(t.cursor(), (CellOffset{4, 2}));
}

TEST(TerminalTest, WideCharactersComeBackFromTheScrollbackOnlyWhereBothHalvesFit) {
  // Row 0 of a 4-column grid: "6", a wide character in columns 1 and 2, U+FFFD; one row
  // pushes it into the scrollback, and 32 rows of 2 columns bring it back with the wide
  // character's right half past the line's end.
  Terminal t(24, 64);
  t.write("6");
  t.resize(4, 3);
  t.write("\xe6\xbd\xb8\x90l");
  t.resize(108, 1);
  t.resize(2, 32);
  const auto line = t.line(0);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].ch, U'6');
  EXPECT_EQ(line[1].width, 1);  // a blank stands where the wide character cannot
  // Where it fits, the wide character comes back whole.
  t.resize(3, 32);
  t.resize(3, 1);
  t.resize(3, 32);
  for (int y = 0; y < t.lineCount(); ++y) {
    const auto cells = t.line(y);
    for (size_t x = 0; x < cells.size(); ++x)
      if (cells[x].width == 2) {
        EXPECT_LT(x + 1, cells.size()) << "line " << y;
      }
  }
}

// Where the emulator does not do what libvterm did, on purpose: each case shows what libvterm
// got wrong.
TEST(TerminalTest, OutputLibvtermMisreadShowsAsWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // the first lines of the screen
    CellOffset cursor;
  } cases[] = {
      // libvterm printed the text of these strings.
      {"APC, PM and SOS strings are skipped", "a\x1b_apc\x1b\\b\x1b^pm\x07" "c\x1bXsos\x1b\\d", {"abcd"}, {4, 0}},
      // libvterm showed U+200000 and U+110000, characters that do not exist.
      {"old long forms and values past U+10FFFF", "a\xf8\x88\x80\x80\x80" "b\xf4\x90\x80\x80" "c", {"a\xef\xbf\xbd" "b\xef\xbf\xbd" "c"}, {5, 0}},
      // libvterm made room for one cell and lost the "b".
      {"a wide character inserted", "abcd\x1b[1G\x1b[4h\xe7\x95\x8c", {"\xe7\x95\x8c" "abcd"}, {2, 0}},
      // libvterm left lines outside the scroll region alone.
      {"characters inserted and deleted outside the scroll region", "\x1b[2;3r\x1b[1;1Habcdef\x1b[1G\x1b[3P\x1b[4;1Habc\x1b[1G\x1b[2@",
       {"def", "", "", "  abc"}, {0, 3}},
      // libvterm wrapped the line for the mark, and the line end after it left a blank line.
      {"a combining mark at the last column", std::string(9, 'x') + "e\xcc\x81\r\nnext", {std::string(9, 'x') + "e\xcc\x81", "next"}, {4, 1}},
      // Emoji take two cells, as the programs that print them count them.
      {"emoji", "\xf0\x9f\x98\x80|", {"\xf0\x9f\x98\x80|"}, {3, 0}},
  };
  for (const auto& c : cases) {
    Terminal t(4, 10);
    t.write(c.bytes);
    for (size_t y = 0; y < c.lines.size(); ++y) EXPECT_EQ(t.lineText(static_cast<int>(y)), c.lines[y]) << c.what << ", line " << y;
    EXPECT_EQ(t.cursor(), c.cursor) << c.what;
  }
  // A cursor restored before any was saved comes back with the default pen, not libvterm's
  // zeroed one (black on black).
  Terminal t(4, 10);
  t.write("\x1b[31;44m\x1b" "8x");
  EXPECT_EQ(t.line(0)[0].fg, TerminalColor{});
  EXPECT_EQ(t.line(0)[0].bg, TerminalColor{});
}

// What a VT100, and the terminals that follow it, make of these, where libvterm does
// otherwise or does nothing; checked by hand against the manuals' behaviour.
TEST(TerminalTest, SequencesLeaveTheScreenAStandardTerminalShows) {
  const std::string cent = "\xc2\xa3";  // the British pound sign
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // the first lines of the screen
    CellOffset cursor;
    std::string answer = {};
  } cases[] = {
      {"combining marks stay with their character", "e\xcc\x81|\r\ne\xcc\x81" "a\xcc\x88o\xcc\x82n\xcc\x83", {"e\xcc\x81|", "e\xcc\x81" "a\xcc\x88o\xcc\x82n\xcc\x83"}, {4, 1}},
      {"a mark with nothing before it is dropped", "\xcc\x81x", {"x"}, {1, 0}},
      {"a scroll region whose bottom is not below its top is ignored", "a\r\nb\x1b[1;1rc\r\nd", {"a", "bc", "d"}, {1, 2}},
      {"a saved cursor keeps the character sets", "\x1b(0qq\x1b" "7\x1b(Bxx\x1b" "8qq\x1b(B\r\n", {"\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"}, {0, 1}},
      {"a cursor report in origin mode counts from the region's top", "\x1b[4;10r\x1b[?6h\x1b[2;3H\x1b[6n\x1b[?6n\x1b[?6l\x1b[6n", {}, {0, 0},
       "\x1b[2;3R\x1b[?2;3R\x1b[1;1R"},
      {"the alignment test fills the screen with E", "abc\x1b[2;3r\x1b[5;5H\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, {0, 0}},
      {"scroll left and right move every row of the region", "abcdef\x1b[2 @\r\n123\x1b[1 A", {" cdef", " 123"}, {3, 1}},
      {"a selective erase leaves the protected cells", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1G\x1b[?2K\r\n\x1bVef\x1bWgh\r\x1b[?K\r\n\x1bVij\x1bW\r\x1b[K",
       {"AB", "ef", ""}, {0, 2}},
      {"the British set has the pound sign", "\x1b(A#\x1b(B#", {cent + "#"}, {2, 0}},
      {"DEC graphics has a blank for the underscore", "\x1b(0_x\x1b(B_", {" \xe2\x94\x82_"}, {3, 0}},
      {"a repeat after cursor moves repeats the last character", "\x1b[H+\x1b[b\x1b[2;3H+\x1b[b\x1b[3;5H\x1b[b", {"++", "  ++", "    +"}, {5, 2}},
  };
  for (const auto& c : cases) {
    Terminal t(6, 10);
    std::string sent;
    t.onOutput = [&](const std::string& out) { sent += out; };
    t.write(c.bytes);
    for (size_t y = 0; y < c.lines.size(); ++y) EXPECT_EQ(t.lineText(static_cast<int>(y)), c.lines[y]) << c.what << ", line " << y;
    if (!c.lines.empty()) {
      EXPECT_EQ(t.cursor(), c.cursor) << c.what;
    }
    EXPECT_EQ(sent, c.answer) << c.what;
  }
}

TEST(TerminalTest, RenditionsAndLineSizesReadBackAsSet) {
  Terminal t(6, 20);
  t.write("x\x1b[8mHID\x1b[28my\x1b[5mb\x1b[25m\x1b[53mo\x1b[55m\x1b[58;5;196m\x1b[4:3mc\x1b[4:0m\x1b[59m\x1b[21md\x1b[24m"
          "\x1b[58:2::1:2:3m\x1b[4:5me\x1b[0m");
  const auto cells = t.line(0);
  EXPECT_FALSE(cells[0].conceal);
  EXPECT_TRUE(cells[1].conceal && cells[3].conceal);
  EXPECT_FALSE(cells[4].conceal);
  EXPECT_TRUE(cells[5].blink);
  EXPECT_TRUE(cells[6].overline && !cells[6].blink);
  EXPECT_EQ(cells[7].underlineStyle, TerminalUnderline::curly);
  EXPECT_TRUE(cells[7].underline);
  EXPECT_EQ(cells[7].underlineColor, (TerminalColor{TerminalColor::Kind::indexed, 196, 0}));
  EXPECT_EQ(cells[8].underlineStyle, TerminalUnderline::doubled);
  EXPECT_EQ(cells[8].underlineColor, TerminalColor{});
  EXPECT_EQ(cells[9].underlineStyle, TerminalUnderline::dashed);
  EXPECT_EQ(cells[9].underlineColor, (TerminalColor{TerminalColor::Kind::rgb, 0, 0x010203}));
  EXPECT_FALSE(cells[10].underline || cells[10].overline || cells[10].blink);
  // A concealed character is still the character: it is only not drawn.
  EXPECT_EQ(t.lineText(0), "xHIDybocde");

  EXPECT_FALSE(t.reverseScreen());
  t.write("\x1b[?5h");
  EXPECT_TRUE(t.reverseScreen());
  t.write("\x1b[?5l");
  EXPECT_FALSE(t.reverseScreen());

  t.write("\x1b[2;1H\x1b#6wide\r\n\x1b#3top\r\n\x1b#4bottom\r\n\x1b#6\x1b#5single");
  EXPECT_EQ(t.lineSize(1), TerminalLineSize::doubleWidth);
  EXPECT_EQ(t.lineSize(2), TerminalLineSize::doubleTop);
  EXPECT_EQ(t.lineSize(3), TerminalLineSize::doubleBottom);
  EXPECT_EQ(t.lineSize(4), TerminalLineSize::single);
  // A line's size goes with it into the scrollback; an erased screen is single again.
  t.write("\x1b[6;1H\n\n");
  EXPECT_EQ(t.lineSize(t.scrollbackLines() - 1), TerminalLineSize::doubleWidth);
  t.write("\x1b[2J");
  for (int y = 0; y < 6; ++y) EXPECT_EQ(t.lineSize(t.scrollbackLines() + y), TerminalLineSize::single) << y;
}

TEST(TerminalTest, MarksAndEmojiSequencesShareTheirCellAndAreBounded) {
  Terminal t(4, 20);
  // A flag's two letters, a joined family and a skin tone are each one cell of two columns.
  t.write("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7|\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7|"
          "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|");
  const auto cells = t.line(0);
  EXPECT_EQ(cells[0].width, 2);
  EXPECT_EQ(cells[0].text(), U"\U0001F1EB\U0001F1F7");
  EXPECT_EQ(cells[2].ch, U'|');
  EXPECT_EQ(cells[3].text(), U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_EQ(cells[3].width, 2);
  EXPECT_EQ(cells[5].ch, U'|');
  EXPECT_EQ(cells[6].text(), U"\U0001F44D\U0001F3FD");
  EXPECT_EQ(cells[8].ch, U'|');
  EXPECT_EQ(t.cursor(), (CellOffset{9, 0}));
  // Marks past the bound are dropped, the character and the text after it stay.
  std::string flood = "\r\na";
  for (int i = 0; i < 50; ++i) flood += "\xcc\x81";
  t.write(flood + "z");
  const auto second = t.line(1);
  EXPECT_EQ(second[0].text().size(), static_cast<size_t>(TerminalCell::kMaxCharacters));
  EXPECT_EQ(second[1].ch, U'z');
  // A selection copies a cell's marks with it.
  std::string kept = "a";
  for (int i = 0; i < TerminalCell::kMaxCharacters - 1; ++i) kept += "\xcc\x81";
  EXPECT_EQ(t.textBetween({0, 1}, {2, 1}), kept + "z");
  // Distinct clusters beyond any number of cells are taken apart again, so the table stays bounded.
  for (int round = 0; round < 5000; ++round) {
    std::string line = "\r";
    base::appendUtf8(line, static_cast<char32_t>(0x4e00 + round));
    line += "\xcc\x81";
    t.write(line);
  }
  EXPECT_EQ(t.line(1)[0].text(), (std::u32string{static_cast<char32_t>(0x4e00 + 4999), 0x301}));
}

TEST(TerminalTest, HostileOutputIsReadInBoundedSpaceAndTheTextAfterItShows) {
  const std::string endless(8 << 20, 'A');
  struct Case {
    const char* what;
    std::vector<std::string> writes;
  } cases[] = {
      {"huge arguments", {"\x1b[99999999999999999999;99999999999999999999H\x1b[99999999999999999999@\x1b[99999999999999999999L\x1b[H"}},
      {"thousands of arguments", {"\x1b[" + std::string(100000, ';') + "1m\x1b[" + [] {
         std::string many;
         for (int i = 0; i < 5000; ++i) many += "38;5;1;";
         return many;
       }() + "0m"}},
      {"an endless title", {"\x1b]0;", endless, endless, "\x07"}},
      {"an endless device control string", {"\x1bP", endless, endless, "\x1b\\"}},
      {"an endless OSC 52 payload", {"\x1b]52;c;", endless, endless, endless, "\x07"}},
      {"nested escapes", {std::string(100000, '\x1b'), "[", std::string(1000, '\x1b') + "[2J"}},
      {"a huge repeat", {"x\x1b[99999999b\x1b[2J\x1b[H"}},
  };
  for (const auto& c : cases) {
    Terminal t(24, 80);
    for (const auto& w : c.writes) t.write(w);
    t.write("\r\x1b[Kok");
    EXPECT_EQ(t.lineText(t.scrollbackLines() + t.cursor().y), "ok") << c.what;
    EXPECT_LE(t.lineCount(), 24 + Terminal::kMaxScrollbackLines) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::app
