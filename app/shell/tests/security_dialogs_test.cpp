/*
 * Drives the shell's settings, PIN, device, server, deletion and address book dialogs the way a
 * user would: it types into fields found by key, taps buttons, then reads the widgets and what the
 * test environment recorded. Env opens the window that the dialogs need, and ServerEnv and AbEnv
 * add a fake model to it. Options live in env.core, while canned answers and recorded calls live
 * in env.dialogs, so a test sets its answers before the tap that uses them. Work started by a tap
 * is settled by flushing or advancing the test clock, and results are checked after that. One test
 * writes pictures of dialogs in two themes.
 */
#include "app/shell/widgets/security_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/shell/ffi.h"
#include "app/shell/testing/dialog_lookup.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/dialog_2fa_field.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/server_config.h"
#include "app/shell/widgets/server_settings.h"
#include "app/shell/widgets/trusted_device.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

using testing::button;
using testing::top;

// Finds the line edit behind a key, whether the key belongs to a password widget that wraps a text
// field or to the text field itself. A dynamic_cast of null gives null, so an unknown key ends in
// nullptr; callers use the result unchecked, so the key must exist in the dialog.
QLineEdit* fieldOf(QWidget* root, const char* key) {
  auto* w = engine::testing::findByKey(root, key);
  if (auto* pw = dynamic_cast<PasswordWidget*>(w)) return pw->textField()->field();
  if (auto* f = dynamic_cast<DialogTextField*>(w)) return f->field();
  return nullptr;
}

// Returns the error text under a field, and an empty string both when no error is shown and when
// the key is not found. A check for an empty result therefore does not prove that the field
// exists.
QString errorOf(QWidget* root, const char* key) {
  auto* w = engine::testing::findByKey(root, key);
  auto* f = dynamic_cast<DialogTextField*>(w);
  if (auto* pw = dynamic_cast<PasswordWidget*>(w)) f = pw->textField();
  return f && f->errorLine() ? f->errorLine()->text() : QString();
}

// The window is made in the constructor, so it is there before a test opens its first dialog.
struct Env {
  ShellTestEnv env;
  Env() { env.makeWindow(900, 700); }
  OverlayDialogManager& m() { return env.ctx.globalFFI().dialogManager(); }
};

// Types the list into the whitelist dialog and presses OK.
void submitList(Env& e, const QString& list) {
  // setPlainText replaces what the field held, so a second call after a refusal starts from a
  // fresh list. The flush comes last because callers check the stored option straight after this
  // returns.
  engine::testing::findByKeyAs<QPlainTextEdit>(top(e.env), "whitelistField")->setPlainText(list);
  engine::testing::tap(button(e.env, "OK"));
  e.env.clock.flush();
}

// The first row mixes the accepted separators: comma, semicolon, space and line break, with an
// empty line that must not leave an empty entry. The refused rows cover an octet above 255, a
// leading zero, a prefix of 0, and prefixes one past the limit: 33 for IPv4 and 129 for IPv6.
TEST(ShellWhitelist, EntriesAreCheckedAndJoinedBySingleCommas) {
  struct {
    QString typed;
    std::string stored;  // empty: refused
    std::string bad;
  } cases[] = {
      {"10.0.0.1, 192.168.0.0/24;fe80::1/64\n\n1.2.3.4", "10.0.0.1,192.168.0.0/24,fe80::1/64,1.2.3.4", ""},
      {"1.2.3.4/32 ::1", "1.2.3.4/32,::1", ""},
      {"256.1.1.1", "", "256.1.1.1"},
      {"10.0.0.1,01.2.3.4", "", "01.2.3.4"},
      {"1.2.3.4/0", "", "1.2.3.4/0"},
      {"1.2.3.4/33", "", "1.2.3.4/33"},
      {"fe80::1/129", "", "fe80::1/129"},
  };
  for (const auto& c : cases) {
    Env e;
    int called = 0;
    // The seed is not a valid address on purpose: the dialog must show the stored text as it is,
    // and a refused list must leave exactly this value behind.
    e.env.core.options["whitelist"] = "old";
    // The wait ends when the dialog is up, not when it is answered; the next line already reads
    // the open dialog.
    QCoro::waitFor(changeWhiteList(e.env.ctx, [&] { ++called; }));
    EXPECT_EQ(engine::testing::findByKeyAs<QPlainTextEdit>(top(e.env), "whitelistField")->toPlainText(), "old");
    submitList(e, c.typed);
    if (c.stored.empty()) {
      EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(top(e.env), "whitelistError")->text().toStdString(), "T(Invalid IP) " + c.bad)
          << c.typed.toStdString();
      EXPECT_EQ(e.env.core.options["whitelist"], "old");
      EXPECT_EQ(called, 0);
    } else {
      EXPECT_EQ(e.env.core.options["whitelist"], c.stored);
      EXPECT_EQ(called, 1);
    }
  }
}

// An ordinary client stores an empty string when the list is cleared, a custom client a single
// comma. Both forms must count as empty for whitelistNotEmpty.
TEST(ShellWhitelist, ClearingStoresTheEmptyFormOfTheBuild) {
  for (bool custom : {false, true}) {
    Env e;
    e.env.core.customClient = custom;
    e.env.core.options["whitelist"] = "1.2.3.4";
    QCoro::waitFor(changeWhiteList(e.env.ctx, {}));
    engine::testing::tap(button(e.env, "Clear"));
    e.env.clock.flush();
    EXPECT_EQ(e.env.core.options["whitelist"], custom ? "," : "");
    EXPECT_FALSE(whitelistNotEmpty(e.env.ctx));
    // Opened again, the dialog must show an empty field; for the custom client that means the
    // stored comma is not displayed as text.
    QCoro::waitFor(changeWhiteList(e.env.ctx, {}));
    EXPECT_EQ(engine::testing::findByKeyAs<QPlainTextEdit>(top(e.env), "whitelistField")->toPlainText(), "");
  }
  Env fixed;
  // A fixed option can be looked at but not changed: the dialog still opens, with its field
  // disabled and without the two buttons that would write.
  fixed.env.core.fixed = {"whitelist"};
  QCoro::waitFor(changeWhiteList(fixed.env.ctx, {}));
  EXPECT_FALSE(button(fixed.env, "OK"));
  EXPECT_FALSE(button(fixed.env, "Clear"));
  EXPECT_FALSE(engine::testing::findByKey(top(fixed.env), "whitelistField")->isEnabled());
}

TEST(ShellWhitelist, IdsMayHoldWildcardsButNoControlCharacters) {
  Env e;
  QCoro::waitFor(changeIdWhiteList(e.env.ctx, {}));
  // U+0085 is a control character above the ASCII range, so a check for codes below 0x20 would
  // miss it. Unicode also counts it as white space; the expected message holds "ab", the character
  // and "cd" as one entry, so the list must not be split there.
  submitList(e, QString("12345*, ab\u0085cd"));
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(top(e.env), "whitelistError")->text(), QString("T(Invalid ID) ab\u0085cd"));
  // The dialog is still open after the refusal, so the corrected list goes into the same field.
  // The wildcard entry is stored as typed.
  submitList(e, "12345*, 777");
  EXPECT_EQ(e.env.core.options["id-whitelist"], "12345*,777");
  EXPECT_TRUE(idWhitelistNotEmpty(e.env.ctx));
}

// Each row breaks one rule while keeping the others: "ab12" has only 4 characters, "1abcdefg" has
// a good length but starts with a digit, and "abc def1" fails only through its space.
TEST(ShellChangeId, RulesNameWhatFailsAndThePollEnds) {
  struct {
    QString id;
    std::string error;
  } cases[] = {
      {"ab12", "T(Prompt):  T(length 6 to 16)"},
      {"1abcdefg", "T(Prompt):  T(starts with a letter)"},
      {"abc def1", "T(Prompt):  T(allowed characters)"},
  };
  for (const auto& c : cases) {
    Env e;
    // The translation keeps the placeholders, so the expected "length 6 to 16" shows that the
    // limits are filled in after the text is translated.
    e.env.core.translations["length %min% to %max%"] = "T(length %min% to %max%)";
    changeIdDialog(e.env.ctx);
    fieldOf(top(e.env), "newId")->setText(c.id);
    engine::testing::pressKey(top(e.env), Qt::Key_Return);
    EXPECT_EQ(errorOf(top(e.env), "newId").toStdString(), c.error) << c.id.toStdString();
    // The rules are applied before the core is asked, so a bad ID must not reach it.
    EXPECT_FALSE(e.env.dialogs.called("mainChangeId"));
  }
  Env e;
  changeIdDialog(e.env.ctx);
  auto* field = fieldOf(top(e.env), "newId");
  // The field itself cuts the input at the upper limit: 17 letters are set and 16 remain, so a
  // longer ID cannot even be entered.
  field->setText(QString(17, 'a'));
  EXPECT_EQ(field->text().size(), 16);

  // The core keeps answering a blank: the poll gives up after a minute.
  e.env.dialogs.asyncStatuses = {" "};
  fieldOf(top(e.env), "newId")->setText("abcdefg");
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  EXPECT_TRUE(e.env.dialogs.called("mainChangeId(abcdefg)"));
  // Half a minute of blanks must not show an error yet. The next advance brings the total to 61
  // seconds, just past the limit.
  e.env.clock.advance(std::chrono::seconds(30));
  EXPECT_TRUE(errorOf(top(e.env), "newId").isEmpty());
  e.env.clock.advance(std::chrono::seconds(31));
  const int polls = e.env.dialogs.asyncStatusPolls;
  // Bounds the rate as well as the total: 602 polls in a minute is about one every 100 ms, so a
  // loop that polls without pausing would fail here.
  EXPECT_LE(polls, 602);
  EXPECT_EQ(errorOf(top(e.env), "newId"), "T(Prompt): T(Timeout)");
  // After the timeout the count must stand still for ten more seconds; an error shown while the
  // poll keeps running would be caught here.
  e.env.clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(e.env.dialogs.asyncStatusPolls, polls);

  // Closing the dialog stops the poll at once.
  Env closing;
  closing.env.dialogs.asyncStatuses = {" "};
  changeIdDialog(closing.env.ctx);
  fieldOf(top(closing.env), "newId")->setText("abcdefg");
  engine::testing::pressKey(top(closing.env), Qt::Key_Return);
  closing.env.clock.advance(std::chrono::seconds(1));
  engine::testing::pressKey(top(closing.env), Qt::Key_Escape);
  // The count is taken after Escape, so any poll seen in the following five seconds would come
  // from a dialog that is already closed.
  const int before = closing.env.dialogs.asyncStatusPolls;
  closing.env.clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(closing.env.dialogs.asyncStatusPolls, before);

  // An empty answer closes the dialog; a refusal is shown.
  Env done;
  // The two blanks mean "no answer yet" and keep the poll going; the third answer ends it. One
  // second on the clock is enough to reach it.
  done.env.dialogs.asyncStatuses = {" ", " ", "Not available"};
  changeIdDialog(done.env.ctx);
  fieldOf(top(done.env), "newId")->setText("abcdefg");
  engine::testing::pressKey(top(done.env), Qt::Key_Return);
  done.env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(errorOf(top(done.env), "newId"), "T(Prompt): T(Not available)");
}

TEST(ShellTwoFactor, OnTurnsOffAndForgetsDevicesOffSetsUpWithAutomaticCheck) {
  Env e;
  e.env.dialogs.valid2Fa = true;
  e.env.core.options["2fa"] = "on";
  int called = 0;
  // With a valid setup in place the call turns the feature off without leaving a dialog open: the
  // option is emptied, the remembered devices are cleared and the callback runs once.
  QCoro::waitFor(change2fa(e.env.ctx, [&] { ++called; }));
  EXPECT_EQ(e.env.core.options["2fa"], "");
  EXPECT_TRUE(e.env.dialogs.called("mainClearTrustedDevices"));
  EXPECT_EQ(called, 1);
  EXPECT_FALSE(top(e.env));

  // From here the core reports no valid setup, so the same call opens the setup dialog. The
  // callback must wait until a code has been accepted, which brings the count to 2.
  e.env.dialogs.valid2Fa = false;
  QCoro::waitFor(change2fa(e.env.ctx, [&] { ++called; }));
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(top(e.env), "secret")->text(), "JBFHX9CSUMMI2IFV");
  EXPECT_FALSE(engine::testing::findByKeyAs<QLabel>(top(e.env), "qrCode")->pixmap().isNull());
  EXPECT_FALSE(button(e.env, "OK")->isEnabled());
  // The key belongs to the code widget as a whole, so the text field is searched among its
  // children. It is looked up on each use instead of being kept across a check that may change the
  // dialog.
  auto code = [&e] {
    for (auto* w : engine::testing::findByKey(top(e.env), "code2fa")->findChildren<QWidget*>())
      if (auto* f = dynamic_cast<DialogTextField*>(w)) return f->field();
    return static_cast<QLineEdit*>(nullptr);
  };
  code()->setText("654321");  // complete: checked at once
  e.env.clock.flush();
  EXPECT_TRUE(e.env.dialogs.called("mainVerify2Fa(654321)"));
  ASSERT_TRUE(top(e.env));
  EXPECT_TRUE(engine::testing::findByText(top(e.env), "T(wrong-2fa-code)"));
  // After a wrong code the dialog stays and takes another one. The right code closes it by itself,
  // with no tap on OK.
  code()->setText("123456");
  e.env.clock.flush();
  EXPECT_EQ(called, 2);
  EXPECT_FALSE(top(e.env));

  const QImage qr = qrCodeImage("otpauth://totp/x?secret=ABC", 160);
  EXPECT_EQ(qr.size(), QSize(160, 160));
  // A QR code has a dark finder pattern in its top left corner, so a white pixel at (0, 0) shows
  // that the light margin that scanners need is part of the image.
  EXPECT_EQ(qr.pixelColor(0, 0), QColor(Qt::white));
}

// Builds a JSON list of n devices in which every value follows from the index, one second apart
// and oldest first. For i = 1 the entry has hwid [1,255], time 1700000001000, id "101" and name
// "pc1".
std::string devicesJson(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    s += (i ? "," : "") + std::string(R"({"hwid":[)") + std::to_string(i) +
         ",255],\"time\":" + std::to_string(1700000000000LL + i * 1000) + R"(,"id":"10)" + std::to_string(i) +
         R"(","name":"pc)" + std::to_string(i) + R"(","platform":"Windows"})";
  }
  return s + "]";
}

TEST(ShellTrustedDevices, NumbersBeyondTheWholeNumbersEndTheList) {
  Env e;
  const std::string good = R"({"hwid":[1,255],"time":1700000000000,"id":"101","name":"pc","platform":"Windows"})";
  // 1e300 is a valid JSON number but fits no integer type, and converting such a double to an
  // integer is undefined in C++. It is tried in the hwid and in the time; the third row puts a
  // boolean where a number belongs.
  for (const char* bad : {R"({"hwid":[1e300],"time":1,"id":"102","name":"pc","platform":"Windows"})",
                          R"({"hwid":[2],"time":1e300,"id":"102","name":"pc","platform":"Windows"})",
                          R"({"hwid":[true],"time":1,"id":"102","name":"pc","platform":"Windows"})"}) {
    // The good entry stands first, so a result of one device shows that what was read before the
    // bad entry is kept.
    const auto devices = TrustedDevice::parse(e.env.ctx, "[" + good + "," + bad + "]");
    ASSERT_EQ(devices.size(), 1u) << bad;
    EXPECT_EQ(devices[0].id, "101");
  }
}

TEST(ShellTrustedDevices, TwoOfFiveAreDeletedByTheirHwidsAndAllAreCleared) {
  Env e;
  e.env.dialogs.trustedDevices = devicesJson(5);
  QCoro::waitFor(manageTrustedDeviceDialog(e.env.ctx));
  EXPECT_FALSE(button(e.env, "Delete")->isEnabled());
  engine::testing::tap(engine::testing::findByKey(top(e.env), "device-101"));
  engine::testing::tap(engine::testing::findByKey(top(e.env), "device-103"));
  // Two of five rows are ticked, so the box for all of them must stay clear.
  EXPECT_FALSE(engine::testing::findByKeyAs<QCheckBox>(top(e.env), "selectAll")->isChecked());
  // The first tap only asks for confirmation. The second goes to the question now on top, and the
  // removal follows from that one.
  engine::testing::tap(button(e.env, "Delete"));
  engine::testing::tap(button(e.env, "OK"));  // the confirmation
  e.env.clock.flush();
  // The core gets the hwids, not the IDs: ticking 101 and 103 sends [1,255] and [3,255]. The rows
  // that were not ticked must survive.
  EXPECT_TRUE(e.env.dialogs.called("mainRemoveTrustedDevices([[1,255],[3,255]])"));
  EXPECT_FALSE(engine::testing::findByKey(top(e.env), "device-101"));
  EXPECT_TRUE(engine::testing::findByKey(top(e.env), "device-100") && engine::testing::findByKey(top(e.env), "device-102") &&
              engine::testing::findByKey(top(e.env), "device-104"));

  // With all remaining rows ticked, deletion takes the other path: one call that clears everything
  // instead of a list of hwids.
  engine::testing::tap(engine::testing::findByKey(top(e.env), "selectAll"));
  EXPECT_TRUE(engine::testing::findByKeyAs<QCheckBox>(top(e.env), "selectAll")->isChecked());
  engine::testing::tap(button(e.env, "Delete"));
  engine::testing::tap(button(e.env, "OK"));
  e.env.clock.flush();
  EXPECT_TRUE(e.env.dialogs.called("mainClearTrustedDevices"));
  EXPECT_FALSE(engine::testing::findByKey(top(e.env), "device-100"));

  // Newest first; days left of the 90.
  auto devices = QCoro::waitFor(TrustedDevice::get(e.env.ctx));
  e.env.dialogs.trustedDevices = devicesJson(3);
  devices = QCoro::waitFor(TrustedDevice::get(e.env.ctx));
  ASSERT_EQ(devices.size(), 3u);
  // devicesJson puts the oldest device first, so finding 102 at the front shows that the list was
  // sorted and not just passed on.
  EXPECT_EQ(devices[0].id, "102");
  // 86400000 is a day in milliseconds. Ten days after the device's time 90 - 10 = 80 remain; after
  // 91 days the result is held at 0 and does not go negative.
  EXPECT_EQ(devices[0].daysRemaining(devices[0].time + 86400000LL * 10), "80");
  EXPECT_EQ(devices[0].daysRemaining(devices[0].time + 86400000LL * 91), "0");
}

TEST(ShellPin, SetComparesTrimmedAndCheckAsksAgainOnAWrongPin) {
  Env e;
  int set = 0;
  changeUnlockPinDialog(e.env.ctx, "", [&] { ++set; });
  fieldOf(top(e.env), "pin")->setText("1234");
  fieldOf(top(e.env), "confirmation")->setText("4321");
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  EXPECT_EQ(errorOf(top(e.env), "confirmation"), "T(The confirmation is not identical.)");
  // The spaces are trimmed before the comparison, and the core receives the bare "1234". The
  // mismatch before it left the dialog open, so only the confirmation has to be typed again.
  fieldOf(top(e.env), "confirmation")->setText(" 1234 ");
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  EXPECT_EQ(set, 1);
  EXPECT_TRUE(e.env.dialogs.called("mainSetUnlockPin(1234)"));

  int unlocked = 0;
  // The expected PIN is passed in by the caller. A wrong entry shows an error and keeps the
  // dialog, and the callback runs only after a match, here "1234 " with its last space trimmed.
  checkUnlockPinDialog(e.env.ctx, "1234", [&] { ++unlocked; });
  fieldOf(top(e.env), "pin")->setText("0000");
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  EXPECT_EQ(errorOf(top(e.env), "pin"), "T(Wrong PIN)");
  fieldOf(top(e.env), "pin")->setText("1234 ");
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  EXPECT_EQ(unlocked, 1);
}

// Stands in for the account: an empty name means nobody is signed in, and logOut only records the
// address it was given so a test can compare it.
class FakeUser : public UserModel {
 public:
  std::string name;
  std::vector<std::string> logouts;
  std::string userName() const override { return name; }
  void logOut(const std::string& api) override { logouts.push_back(api); }
};

// The form is shared with the code under test, so its errors can be read after a save. The
// registered user model is a member here and is destroyed before the env in the base, so nothing
// that runs while env is torn down may call it.
struct ServerEnv : Env {
  FakeUser user;
  std::shared_ptr<ServerConfigForm> form = std::make_shared<ServerConfigForm>();
  ServerEnv() { static_cast<GlobalFFI&>(env.ctx.globalFFI()).setUserModel(&user); }
  bool save(ServerConfig c) { return QCoro::waitFor(setServerConfig(env.ctx, form, false, c)); }
};

// The first row shows the limits of the cleaning. Outer spaces go, then a single closing slash, so
// "relay.example.com//" keeps one slash; the API address loses its space and then its slash. The
// spaces inside the key stay.
TEST(ShellServerSettings, AddressesAreCleanedCheckedAndStoredInOrder) {
  struct {
    ServerConfig in;
    std::string id, relay, api, key;
  } cases[] = {
      {{"rs.example.com/", " relay.example.com//", "https://api.example.com/ ", " k e y "},
       "rs.example.com",
       "relay.example.com/",
       "https://api.example.com",
       "k e y"},
      {{"", "", "", ""}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    ServerEnv e;
    ASSERT_TRUE(e.save(c.in));
    EXPECT_EQ(e.env.core.options["custom-rendezvous-server"], c.id);
    EXPECT_EQ(e.env.core.options["relay-server"], c.relay);
    EXPECT_EQ(e.env.core.options["api-server"], c.api);
    EXPECT_EQ(e.env.core.options["key"], c.key);
    // An empty ID server has nothing to test, so the server check must be skipped and the empty
    // values stored.
    EXPECT_EQ(e.env.dialogs.called("mainTestIfValidServer"), !c.id.empty());
  }
  for (const char* api : {"ftp://api", "api.example.com", "HTTPS://api"}) {
    ServerEnv e;
    EXPECT_FALSE(e.save({"rs", "relay", api, ""}));
    EXPECT_EQ(e.form->errors[2].get(), "T(API Server): T(invalid_http)");
    EXPECT_TRUE(e.env.core.options.empty());
  }
  ServerEnv refused;
  refused.env.dialogs.serverAnswers["bad.example.com"] = "Invalid server";
  EXPECT_FALSE(refused.save({"bad.example.com", "", "", ""}));
  EXPECT_EQ(refused.form->errors[0].get(), "T(Invalid server)");
  EXPECT_TRUE(refused.env.core.options.empty());
}

// Signing out needs three things at once: an old address, a different new one and a signed-in
// user. Each of the last three rows takes away one of them.
TEST(ShellServerSettings, SignsOutAtTheOldAddressOnlyWhenItChanged) {
  struct {
    std::string oldApi, newApi, user;
    bool signsOut;
  } cases[] = {{"https://old", "https://new", "me", true},
               {"https://old", "https://old", "me", false},
               {"https://old", "https://new", "", false},
               {"", "https://new", "me", false}};
  for (const auto& c : cases) {
    ServerEnv e;
    e.user.name = c.user;
    e.env.dialogs.apiServers = {c.oldApi, c.newApi};
    ASSERT_TRUE(e.save({"", "", c.newApi, ""}));
    // The sign-out must go to the old address, where the session was opened, although the new one
    // is already being saved.
    EXPECT_EQ(e.user.logouts, c.signsOut ? std::vector<std::string>{c.oldApi} : std::vector<std::string>{});
  }
}

TEST(ShellServerSettings, ImportShowsTheValuesAndARefusedRelayStoresNothing) {
  ServerEnv e;
  EXPECT_FALSE(importConfig(e.env.ctx, e.form, std::string("  ")));
  EXPECT_TRUE(engine::testing::findByText(e.env.window.get(), "T(Clipboard is empty)"));
  EXPECT_FALSE(importConfig(e.env.ctx, e.form, std::string("not a config")));
  // The trailing slash tells two stages apart: importConfig returns the decoded value with it,
  // while the form shows the cleaned address without it.
  const ServerConfig c{"rs.example.com/", "relay.bad", "https://api.example.com", "key"};
  e.env.dialogs.serverAnswers["relay.bad"] = "Failed to connect";
  // A returned value only means that the text could be decoded. Checking and storing end later,
  // after the flush, and here the relay's refusal leaves the options empty.
  auto decoded = importConfig(e.env.ctx, e.form, c.encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->idServer, "rs.example.com/");
  e.env.clock.flush();
  EXPECT_EQ(e.form->controllers[0]->text, "rs.example.com");
  EXPECT_EQ(e.form->errors[1].get(), "T(Failed to connect)");
  EXPECT_TRUE(e.env.core.options.empty());
  EXPECT_TRUE(engine::testing::findByText(e.env.window.get(), "T(Invalid server configuration)"));
  // The plain JSON form is read too, and a configuration without an ID server is not stored.
  auto noId = importConfig(e.env.ctx, e.form, R"({"host":"","relay":"r","api":"","key":""})");
  ASSERT_TRUE(noId);
  EXPECT_EQ(noId->relayServer, "r");
  EXPECT_TRUE(e.env.core.options.empty());
  EXPECT_EQ(ServerConfig::decode(c.encode()), c);
}

TEST(ShellServerSettings, TheDialogIgnoresOkWhileSavingAndEscapeDoesNotClose) {
  ServerEnv e;
  e.env.core.options = {{"custom-rendezvous-server", "rs.example.com"}};
  // The key "k" appears only in this JSON and not in the options above, so the field check below
  // shows that the dialog is filled from here.
  e.env.dialogs.options = R"({"custom-rendezvous-server":"rs.example.com","key":"k"})";
  int redraws = 0;
  QCoro::waitFor(showServerSettings(e.m(), [&] { ++redraws; }));
  EXPECT_EQ(fieldOf(top(e.env), "idServer")->text(), "rs.example.com");
  EXPECT_EQ(fieldOf(top(e.env), "key")->text(), "k");
  engine::testing::pressKey(top(e.env), Qt::Key_Escape);
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  ASSERT_TRUE(top(e.env));
  // The gate holds the server check open, so the save is still running when the second tap
  // arrives. Without it the first save could be over by then and the test would prove nothing.
  Completer<Unit> gate;
  e.env.dialogs.holdServerChecks = gate.future();
  engine::testing::tap(button(e.env, "OK"));
  engine::testing::tap(button(e.env, "OK"));  // still saving: ignored
  int checks = 0;
  // Recorded calls carry their arguments, so only the start of each one is compared; rfind with
  // position 0 matches at the start alone.
  for (const auto& c : e.env.dialogs.calls) checks += c.rfind("mainTestIfValidServer", 0) == 0;
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(engine::testing::findByKey(top(e.env), "progress"));
  gate.complete(Unit{});
  e.env.clock.flush();
  EXPECT_FALSE(top(e.env));
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(engine::testing::findByText(e.env.window.get(), "T(Successful)"));
}

TEST(ShellScreenshot, ServerTwoFactorAndTrustedDevicesInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    for (const char* which : {"server_settings", "two_factor", "trusted_devices"}) {
      ShellTestEnv env;
      // Texts without an entry here come out as "T(...)", so the words seen in the pictures are
      // mapped to themselves or to plain English.
      env.core.translations = {{"ID/Relay Server", "ID/Relay Server"},
                               {"ID Server", "ID Server"},
                               {"Relay Server", "Relay Server"},
                               {"API Server", "API Server"},
                               {"OK", "OK"},
                               {"Cancel", "Cancel"},
                               {"Close", "Close"},
                               {"Delete", "Delete"},
                               {"enable-2fa-title", "Enable two-factor sign-in"},
                               {"enable-2fa-desc", "Scan the code with an authenticator app, then enter its code."},
                               {"Verification code", "Verification code"},
                               {"Manage trusted devices", "Manage trusted devices"},
                               {"Platform", "Platform"},
                               {"ID", "ID"},
                               {"Username", "Username"},
                               {"Days remaining", "Days remaining"},
                               {"2FA code must be 6 digits.", "2FA code must be 6 digits."},
                               {"API Server", "API Server"},
                               {"invalid_http", "must start with http:// or https://"}};
      QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
      auto* window = env.makeWindow(720, 560);
      // Qt style sheets want six hex digits here, so the alpha byte is masked off and zeros are
      // padded on the left: 0xFF0000FF becomes #0000ff, not #ff.
      window->setStyleSheet(QStringLiteral("QWidget#window { background: #%1; }")
                                .arg(env.ctx.theme().current().scaffoldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0')));
      auto& m = env.ctx.globalFFI().dialogManager();
      const std::string w = which;
      if (w == "server_settings") {
        // The ftp address makes the tap on OK fail, so the dialog stays open and the picture
        // includes an error line.
        env.dialogs.options = R"({"custom-rendezvous-server":"rs.example.com","api-server":"ftp://api"})";
        QCoro::waitFor(showServerSettings(m));
        engine::testing::tap(engine::testing::findByKey(top(env), "button-OK"));
      } else if (w == "two_factor") {
        QCoro::waitFor(change2fa(env.ctx, {}));
      } else {
        env.dialogs.trustedDevices = devicesJson(3);
        QCoro::waitFor(manageTrustedDeviceDialog(env.ctx));
        engine::testing::tap(engine::testing::findByKey(top(env), "device-101"));
      }
      env.clock.advance(std::chrono::milliseconds(100));
      const QString path = (QString::fromUtf8(TARNWICK_SHELL_PNG_DIR) + QStringLiteral("/%1_%2.png"))
                               .arg(which)
                               .arg(QString::fromStdString(toShortString(mode)));
      ASSERT_TRUE(engine::testing::savePng(window, path)) << path.toStdString();
      // Dialogs are closed before the next round, while the env they were opened in still exists.
      m.dismissAll();
    }
  }
}

}  // namespace
}  // namespace tarnwick::app

#include "app/shell/widgets/confirm_dialogs.h"

namespace tarnwick::app {
namespace {

TEST(ShellDeleteConfirm, OkAwaitsTheActionThenClosesAndEscapeOnlyCloses) {
  Env e;
  int deleted = 0;
  // A lambda coroutine reaches its captures through the lambda object, which must therefore
  // outlive the task. This body never suspends, so the count is raised in one go.
  auto action = [&deleted]() -> QCoro::Task<void> {
    ++deleted;
    co_return;
  };
  deleteConfirmDialog(e.env.ctx, action, "Delete 3 peers");
  engine::testing::pressKey(top(e.env), Qt::Key_Escape);
  e.env.clock.flush();
  EXPECT_FALSE(top(e.env));
  EXPECT_EQ(deleted, 0);
  deleteConfirmDialog(e.env.ctx, action, "Delete 3 peers");
  EXPECT_TRUE(engine::testing::findByKey(top(e.env), "dialogTitleText"));
  // Return counts as OK: the action runs once and the dialog is gone after the flush.
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  e.env.clock.flush();
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(top(e.env));
}

}  // namespace
}  // namespace tarnwick::app

#include <QComboBox>

#include "app/shell/widgets/tag_chip.h"

namespace tarnwick::app {
namespace {

// An address book held in memory. By default it has one personal book that can be written to. "My
// address book" is shown as "Mine", so a test can tell the stored name from the displayed one.
class FakeAb : public AbModel {
 public:
  std::vector<std::string> books{"My address book"};
  std::string current = "My address book";
  std::vector<std::string> tags{"office", "lab", "home"};
  std::vector<std::string> writable{"My address book"};
  std::optional<std::string> failWith;
  std::vector<std::pair<std::string, std::string>> added;  // book, JSON of the peers

  std::vector<std::string> bookNames() const override { return books; }
  std::string currentName() const override { return current; }
  std::vector<std::string> currentTags() const override { return tags; }
  std::uint32_t currentTagColor(const std::string& tag) const override {
    return tag == "office" ? 0xFFE91E63 : tag == "lab" ? 0xFF4CAF50 : 0xFF9C27B0;
  }
  bool currentIsPersonal() const override { return current == "My address book" || current == "Legacy address book"; }
  std::vector<std::string> addressBooksCanWrite() const override { return writable; }
  std::string translatedName(const std::string& name) const override {
    return name == "My address book" ? "Mine" : name;
  }
  QCoro::Task<std::optional<std::string>> addPeersTo(std::vector<nlohmann::ordered_json> peers,
                                                     std::string name) override {
    // The peers are recorded before the answer is given, so a refused attempt shows up in added as
    // well. An empty optional means success.
    added.emplace_back(name, nlohmann::ordered_json(peers).dump());
    co_return failWith;
  }
};

struct AbEnv : Env {
  FakeAb ab;
  AbEnv() { static_cast<GlobalFFI&>(env.ctx.globalFFI()).setAbModel(&ab); }
};

// Password and hash are filled in so that a test can look for them in what is sent on.
Peer peer(const std::string& id) {
  Peer p;
  p.id = id;
  p.password = "secret-" + id;
  p.hash = "hash-" + id;
  p.tags = {"office"};
  return p;
}

// With a single book to choose from there is nothing to ask, so no dialog opens and both peers go
// out in one call.
TEST(ShellAddressBookDialogs, OnePersonalBookTakesThePeersAtOnceWithoutPasswordOrHash) {
  AbEnv e;
  QCoro::waitFor(addPeersToAbDialog(e.env.ctx, {peer("1"), peer("2")}));
  EXPECT_FALSE(top(e.env));
  ASSERT_EQ(e.ab.added.size(), 1u);
  EXPECT_EQ(e.ab.added[0].first, "My address book");
  EXPECT_EQ(e.ab.added[0].second.find("password"), std::string::npos);
  EXPECT_EQ(e.ab.added[0].second.find("hash"), std::string::npos);
  EXPECT_NE(e.ab.added[0].second.find("\"id\":\"2\""), std::string::npos);
  EXPECT_TRUE(engine::testing::findByText(e.env.window.get(), "T(Successful)"));
}

TEST(ShellAddressBookDialogs, TheChosenBookMustBeNamedAsShownAndAFailureKeepsTheDialog) {
  AbEnv e;
  e.ab.books = {"My address book", "Team"};
  e.ab.writable = {"My address book", "Team"};
  e.ab.current = "Team";
  static_cast<GlobalFFI&>(e.env.ctx.globalFFI()).setPeerTabIsAddressBook(true);  // the current book drops out
  QCoro::waitFor(addPeersToAbDialog(e.env.ctx, {peer("1")}));
  auto* menu = engine::testing::findByKeyAs<QComboBox>(top(e.env), "addressBookMenu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->count(), 1);
  EXPECT_EQ(menu->currentText(), "Mine");
  // The menu can be edited, so a name that matches no entry is possible. "Min" is only part of
  // "Mine" and must be refused without any call to the book.
  menu->setEditText("Min");
  engine::testing::tap(button(e.env, "OK"));
  EXPECT_TRUE(e.ab.added.empty());
  EXPECT_TRUE(engine::testing::findByText(e.env.window.get(), "illegal address book name: Min"));
  menu = engine::testing::findByKeyAs<QComboBox>(top(e.env), "addressBookMenu");
  menu->setEditText("Mine");
  e.ab.failWith = "the account server refused";
  engine::testing::tap(button(e.env, "OK"));
  e.env.clock.flush();
  // This one call is the refused one. The dialog stays open, so the next OK can try again with the
  // same choice.
  EXPECT_EQ(e.ab.added.size(), 1u);
  EXPECT_TRUE(top(e.env));  // stays open
  e.ab.failWith.reset();
  engine::testing::tap(button(e.env, "OK"));
  e.env.clock.flush();
  EXPECT_FALSE(top(e.env));
}

TEST(ShellAddressBookDialogs, TagsAreChosenByChipsAndHandedToTheAction) {
  AbEnv e;
  std::vector<std::string> chosen;
  editAbTagDialog(e.env.ctx, {"office"}, [&chosen](std::vector<std::string> tags) -> QCoro::Task<void> {
    chosen = tags;
    co_return;
  });
  // Each chip draws in its tag's colour: the chosen one filled with it behind white text and a
  // white dot, the others on the theme's card ground with a dot of their colour.
  const QPalette before = QGuiApplication::palette();
  applyThemePalette(lightThemeData());
  QColor ground = QColor::fromRgba(lightThemeData().cardColor);
  struct Look {
    const char* key;
    QRgb colour;
    bool chosen;
  };
  // Reads ground by reference, so changing it later changes what the next call expects. A failed
  // ASSERT leaves only this lambda, not the whole test.
  auto check = [&](const std::vector<Look>& looks) {
    for (const Look& look : looks) {
      SCOPED_TRACE(look.key);
      auto* chip = engine::testing::findByKey(top(e.env), look.key);
      ASSERT_TRUE(chip && chip->isVisibleTo(top(e.env)));
      auto* tagChip = dynamic_cast<TagChip*>(chip);
      ASSERT_TRUE(tagChip);
      // Adding 4 skips "tag-", which leaves "office" of "tag-office".
      EXPECT_EQ(tagChip->shownText(), QString::fromUtf8(look.key + 4)) << "the name is cut";
      const QImage shot = chip->grab().toImage();
      const qreal ratio = shot.devicePixelRatio();
      // Positions are given in widget units and scaled to the picture's pixels: at a ratio of 2, x
      // = 14 reads column 28. Here x = 5 lies on the chip's ground and x = 14 on its dot.
      auto at = [&](int x, int y) { return shot.pixelColor(int(x * ratio), int(y * ratio)).rgb(); };
      const int mid = chip->height() / 2;
      EXPECT_EQ(at(5, mid), look.chosen ? look.colour : ground.rgb()) << "the chip's ground";
      EXPECT_EQ(at(14, mid), look.chosen ? QColor(Qt::white).rgb() : look.colour) << "the dot";
    }
  };
  check({{"tag-office", 0xFFE91E63, true}, {"tag-lab", 0xFF4CAF50, false}, {"tag-home", 0xFF9C27B0, false}});
  engine::testing::tap(engine::testing::findByKey(top(e.env), "tag-lab"));
  engine::testing::tap(engine::testing::findByKey(top(e.env), "tag-office"));
  check({{"tag-office", 0xFFE91E63, false}, {"tag-lab", 0xFF4CAF50, true}});
  // A switch of theme while the dialog is open: the chips take the new ground when painted.
  applyThemePalette(darkThemeData());
  ground = QColor::fromRgba(darkThemeData().cardColor);
  check({{"tag-office", 0xFFE91E63, false}, {"tag-lab", 0xFF4CAF50, true}});
  // The palette belongs to the whole application, so it is put back for the tests that run after
  // this one.
  QGuiApplication::setPalette(before);
  engine::testing::pressKey(top(e.env), Qt::Key_Return);
  e.env.clock.flush();
  EXPECT_EQ(chosen, std::vector<std::string>{"lab"});
  EXPECT_FALSE(top(e.env));
}

}  // namespace
}  // namespace tarnwick::app
