// The permanent-password dialog: its rules, the confirmation, Remove and the callback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/widgets/dialog_text_field.h"
#include "app/pages/settings/settings_password_dialog.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;

// Opens the real dialog over the fake core as soon as it is constructed. The helpers search the
// frame on show anew at each call, so they hold no pointers to widgets that may have been closed.
struct Dialog {
  SettingsFixture f;
  int callbacks = 0;

  // The two flags are stored before the dialog opens. A local password implies the general flag:
  // (true) stores "true" and "true", while (false, true) stores "false" and "true", which is the
  // preset case.
  explicit Dialog(bool localSet = false, bool presetSet = false) {
    f.shell.makeWindow(900, 700);
    f.options.common["local-permanent-password-set"] = localSet ? "true" : "false";
    f.options.common["permanent-password-set"] = presetSet || localSet ? "true" : "false";
    auto showing = setPasswordDialog(f.shell.ctx, f.core, [this] { ++callbacks; });
    (void)showing;
    f.settle();
  }
  // Pending events run first so that a close or an open has taken effect. Hidden frames are passed
  // over, and null tells a test that the dialog is gone.
  QWidget* top() {
    QApplication::processEvents();
    QWidget* last = nullptr;
    for (auto* w : f.shell.window->findChildren<QWidget*>("dialogFrame"))
      if (w->isVisible()) last = w;
    return last;
  }
  QLineEdit* field(const char* key) {
    auto* w = dynamic_cast<DialogTextField*>(f.find(top(), key));
    return w ? w->field() : nullptr;
  }
  // Empty when no error is showing, but also when the field can't be found, so an empty result
  // alone does not prove that the field exists.
  QString error(const char* key) {
    auto* w = dynamic_cast<DialogTextField*>(f.find(top(), key));
    return w && w->errorLine() && !w->errorLine()->isHidden() ? w->errorLine()->text() : QString();
  }
  QPushButton* button(const std::string& label) {
    return qobject_cast<QPushButton*>(f.find(top(), QString::fromStdString("button-" + label)));
  }
  void type(const char* key, const QString& text) {
    field(key)->setText(text);
    f.settle();
  }
  void ok() {
    button("OK")->click();
    f.settle();
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    // The prefix is 18 characters long, hence substr(18). Removing the password logs the prefix
    // alone and so appears here as an empty string.
    for (const auto& c : f.core.calls)
      if (c.rfind("permanentPassword:", 0) == 0) out.push_back(c.substr(18));
    return out;
  }
};

TEST(PasswordDialogTest, EightCharactersPassSevenFailAndEntriesAreTrimmed) {
  Dialog d;
  ASSERT_NE(d.top(), nullptr);
  EXPECT_FALSE(d.button("OK")->isEnabled());  // both fields empty
  EXPECT_EQ(d.button("Remove"), nullptr);     // no password was set here

  // The raw text has nine characters, so a length check made before trimming would wrongly let it
  // through.
  d.type("password", " Abcdef1 ");  // seven characters once trimmed
  d.type("confirmation", "Abcdef1");
  EXPECT_TRUE(d.button("OK")->isEnabled());
  // OK is enabled although the password is too short: the rules run on the click, not while
  // typing.
  d.ok();
  EXPECT_EQ(d.error("password").toStdString(), "T(Prompt): T(length>=8)");
  EXPECT_TRUE(d.stored().empty());

  d.type("password", "  Abcdef12 ");
  EXPECT_EQ(d.error("password"), "");  // typing clears the error
  d.type("confirmation", "Abcdef12  ");
  d.ok();
  // One entry shows that the rejected first try never reached the core and that the spaces were
  // gone before storing.
  EXPECT_EQ(d.stored(), std::vector<std::string>{"Abcdef12"});
  EXPECT_EQ(d.callbacks, 1);
  EXPECT_EQ(d.top(), nullptr);
}

TEST(PasswordDialogTest, EveryBrokenRuleIsNamedAndTheConfirmationMustMatch) {
  Dialog d;
  // Three lower-case letters break three rules at once, and the message names them together in a
  // fixed order.
  d.type("password", "abc");
  d.type("confirmation", "abc");
  d.ok();
  EXPECT_EQ(d.error("password").toStdString(), "T(Prompt): T(digit), T(uppercase), T(length>=8)");
  // This password meets the rules, which moves the error to the confirmation.
  d.type("password", "Abcdef12");
  d.type("confirmation", "Abcdef13");
  d.ok();
  EXPECT_EQ(d.error("confirmation").toStdString(), "T(Prompt): T(The confirmation is not identical.)");
  // An empty password skips the rules; the entries then differ.
  d.type("password", "   ");
  d.ok();
  EXPECT_EQ(d.error("password"), "");
  EXPECT_EQ(d.error("confirmation").toStdString(), "T(Prompt): T(The confirmation is not identical.)");
  EXPECT_TRUE(d.stored().empty());
}

TEST(PasswordDialogTest, RefusalKeepsTheDialogAndRemoveRunsNoCallback) {
  Dialog d(/*localSet=*/true);
  // Makes the core turn the password down after the dialog's own checks have passed, so the error
  // comes from the answer.
  d.f.core.permanentPasswordResult = false;
  d.type("password", "Abcdef12");
  d.type("confirmation", "Abcdef12");
  d.ok();
  EXPECT_EQ(d.error("password").toStdString(), "T(Prompt): T(Failed)");
  EXPECT_EQ(d.callbacks, 0);
  ASSERT_NE(d.top(), nullptr);
  d.f.core.permanentPasswordResult = true;
  ASSERT_NE(d.button("Remove"), nullptr);
  d.button("Remove")->click();
  d.f.settle();
  // The refused attempt was logged as well, so only the last entry belongs to Remove.
  EXPECT_EQ(d.stored().back(), "");
  EXPECT_EQ(d.callbacks, 0);
  EXPECT_EQ(d.top(), nullptr);
}

// The general flag is set without the local one, so a password is in use but there is no local one
// to remove.
TEST(PasswordDialogTest, PresetPasswordShowsItsTipWithoutRemove) {
  Dialog d(/*localSet=*/false, /*presetSet=*/true);
  EXPECT_EQ(d.button("Remove"), nullptr);
  auto* tip = dynamic_cast<QLabel*>(d.f.find(d.top(), "tipText"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text().toStdString(), "T(preset-password-in-use-tip)");
}

}  // namespace
}  // namespace tarnwick::app
