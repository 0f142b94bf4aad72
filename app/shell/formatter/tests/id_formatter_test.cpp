#include "app/shell/formatter/id_formatter.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace tarnwick::app {
namespace {

TEST(FormatId, GroupsDigitsByThreeFromTheRightAndLeavesOtherTextAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"123456", "123 456"},
      {"1234567", "1 234 567"},
      {"12345", "12 345"},
      {"123", "123"},
      {"1 2 3 4", "1 234"},
      {"1234567/r", "1 234 567/r"},
      {"1234567\\r", "1 234 567\\r"},
      {"my pc", "my pc"},
      {"12345678901234567890", "12345678901234567890"},  // past the 64-bit range: unchanged
      {"9223372036854775807", "9 223 372 036 854 775 807"},
      {"", ""},
      {"/r", "/r"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(formatID(in), out) << in;
  EXPECT_EQ(trimID("1 234 567"), "1234567");
}

TEST(FormatId, TheControllerReadsTheIdWithoutBlanksAndShowsItGrouped) {
  IDTextEditingController c;
  c.setId("123456789");
  EXPECT_EQ(c.text.get(), "123 456 789");
  EXPECT_EQ(c.id(), "123456789");
}

TextEditingValue value(const char* text, int caret) {
  TextEditingValue v;
  v.text = text;
  v.selectionBase = v.selectionExtent = caret;
  return v;
}

TEST(IdInputFormatter, KeepsTheCaretItsDistanceFromTheEnd) {
  // A fourth digit typed at the end of 123.
  auto shown = IDTextInputFormatter::formatEditUpdate(value("123", 3), value("1234", 4));
  EXPECT_EQ(shown.text, "1 234");
  EXPECT_EQ(shown.selectionExtent, 5);
  EXPECT_EQ(shown.selectionBase, 5);
  // A digit typed in the middle of "123 456": "1239 456" with the caret after the 9, four from the end.
  shown = IDTextInputFormatter::formatEditUpdate(value("123 456", 3), value("1239 456", 4));
  EXPECT_EQ(shown.text, "1 239 456");
  EXPECT_EQ(shown.text.size() - shown.selectionExtent, 4);
  // Deleting everything gives an empty field.
  shown = IDTextInputFormatter::formatEditUpdate(value("1 234", 5), value("", 0));
  EXPECT_TRUE(shown.text.isEmpty());
  // An unchanged text comes back as it was, selection included.
  auto same = value("1 234", 2);
  same.selectionBase = 0;
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(value("1 234", 5), same), same);
}

TEST(IdInputFormatter, AnAttachedFieldGroupsWhatTheUserTypes) {
  QLineEdit edit;
  IDTextInputFormatter::attach(&edit);
  edit.setFocus();
  QTest::keyClicks(&edit, "1234567");
  EXPECT_EQ(edit.text(), "1 234 567");
  EXPECT_EQ(edit.cursorPosition(), 9);
  edit.setCursorPosition(1);  // after the first digit
  QTest::keyClick(&edit, '9');
  EXPECT_EQ(edit.text(), "19 234 567");
  EXPECT_EQ(edit.text().size() - edit.cursorPosition(), 8);
  // Pasting over the whole field the digits of the last keystroke's edit groups them too.
  edit.clear();
  QTest::keyClicks(&edit, "1234");
  ASSERT_EQ(edit.text(), "1 234");
  QGuiApplication::clipboard()->setText("1234");
  QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), "1 234");
}

}  // namespace
}  // namespace tarnwick::app
