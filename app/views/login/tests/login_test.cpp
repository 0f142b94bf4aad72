/*
 * Drives the login dialog through its real widgets against a test account server and a scripted
 * core, and checks what the user sees, what the future answers and which calls reached the server
 * or the core. A dialog test builds a LoginEnv, calls loginDialog, waits for a widget by its
 * object name, then types or clicks and waits for the result. The shell's clock moves only when a
 * test advances it, so the provider buttons and the polls need an advance before the wait that
 * looks for their effect. Provider answers are queued in authResults before the click that uses
 * them, and authCalls records the order of calls to the core.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/shell/widgets/dialog_text_field.h"
#include "engine/testing/ui_harness.h"
#include "app/views/login/login.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/tests/account_test_env.h"
#include "app/models/user_model.h"
#include "tarnwick_test_paths.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::waitUntil;

// Signed-out account models, bound to each other, with a window for the dialog. Members are built
// in the order they are declared and destroyed in reverse: env takes parts of t, and the models
// take env, so t has to stay first. The constructor's body runs after all of them exist, which is
// what lets bind take their addresses.
struct LoginEnv {
  explicit LoginEnv(accountserver::AccountOptions options = {}) : t(std::move(options)) {
    t.shell.core.localOptions["access_token"] = "";
    t.shell.makeWindow(900, 700);
    user.bind(&ab, &group);
    ab.bind(&user, &group);
    group.bind(&user);
  }
  // A sign-in can set the address book and the groups loading. Waiting here, before any member is
  // destroyed, lets those loads end while the models they write to still exist.
  ~LoginEnv() { waitUntil([&] { return !ab.current().pulling && !group.groupLoading.get(); }); }
  QWidget* window() { return t.shell.window.get(); }
  template <class T>
  T* child(const char* name) {
    return window()->findChild<T*>(name);
  }
  // Null until the dialog has built the field, so tests use it as the condition to wait for.
  QLineEdit* field(const char* name) {
    auto* f = child<DialogTextField>(name);
    return f ? f->field() : nullptr;
  }
  // Joins the text of every label in the window, hidden ones too: labels "A" and "B" give "A|B".
  // It serves for contains checks only; a message found here says nothing about where it stands or
  // whether it is visible.
  QString errorText() {
    QStringList out;
    for (auto* l : window()->findChildren<QLabel*>()) out << l->text();
    return out.join("|");
  }
  // The password widget wraps a text field, which in turn wraps the line edit that holds the focus
  // and the text; this goes down to that last one.
  QLineEdit* passwordField() {
    auto* p = child<PasswordWidget>("loginPassword");
    return p ? p->textField()->field() : nullptr;
  }
  // As a person types: each key goes to whatever holds the focus when it is pressed.
  void typeIntoFocus(const QString& text) {
    for (const QChar c : text) engine::testing::typeText(nullptr, QString(c));
  }
  void pressIntoFocus(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { engine::testing::pressKey(nullptr, key, mods); }
  testing::AccountTestEnv t;
  AccountEnv env{t.shell.ctx, t.core, {}, &t.shell.ctx.globalFFI().dialogManager()};
  models::UserModel user{env};
  models::AbModel ab{env};
  models::GroupModel group{env};
};

// After each error the fields stay the ones the user typed into: the text goes where the
// focus is, and the password is never shown where the name goes.
TEST(LoginDialog, AfterEachErrorTypedKeysStayInTheFieldThatHasTheFocus) {
  LoginEnv e;
  // The stored user record supplies the name the dialog fills in, though the access token is
  // empty.
  e.t.shell.core.localOptions["user_info"] = R"({"name":"alice"})";
  // The server's first user is alice, so this password belongs to the name filled in above.
  const QString right = QString::fromStdString(e.t.server.users()[0].password);
  auto result = loginDialog(e.user);
  ASSERT_TRUE(waitUntil([&] { return e.field("loginUsername") != nullptr; }));
  e.t.shell.clock.advance(std::chrono::milliseconds(100));  // the options query and the second focus
  auto* name = e.field("loginUsername");
  auto* password = e.passwordField();
  ASSERT_EQ(QApplication::focusWidget(), name);
  EXPECT_EQ(name->text(), "alice");

  // A wrong password: the server's error shows under the password field, which keeps the focus.
  engine::testing::tap(password);
  ASSERT_EQ(QApplication::focusWidget(), password);
  e.typeIntoFocus("wrong");
  e.pressIntoFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Wrong credentials"); }));
  // The same pointers as before the error: the fields were kept, not built anew, so focus, cursor
  // and selection survive.
  EXPECT_EQ(e.field("loginUsername"), name);
  EXPECT_EQ(e.passwordField(), password);
  EXPECT_EQ(QApplication::focusWidget(), password);
  // Selects the wrong password so that the next key replaces it; otherwise the field would hold
  // "wrong" followed by the right one.
  e.pressIntoFocus(Qt::Key_A, Qt::ControlModifier);
  e.typeIntoFocus(right);
  EXPECT_FALSE(e.errorText().contains("Wrong credentials"));  // typing removed it
  EXPECT_EQ(name->text(), "alice");
  EXPECT_EQ(password->text(), right);
  // The text is compared in full above, yet on screen it must still be masked after the error.
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);

  // "Password missed": every key typed afterwards reaches the password field.
  e.pressIntoFocus(Qt::Key_A, Qt::ControlModifier);
  // With everything selected, one Backspace empties the field, which is the state the next Enter
  // has to report.
  e.pressIntoFocus(Qt::Key_Backspace);
  e.pressIntoFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Password missed"); }));
  EXPECT_EQ(QApplication::focusWidget(), password);
  e.typeIntoFocus(right);
  EXPECT_FALSE(e.errorText().contains("Password missed"));
  EXPECT_EQ(password->text(), right);
  EXPECT_EQ(name->text(), "alice");

  // "Username missed": the name typed next goes into the name field.
  engine::testing::tap(name);
  e.pressIntoFocus(Qt::Key_A, Qt::ControlModifier);
  e.pressIntoFocus(Qt::Key_Backspace);
  e.pressIntoFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Username missed"); }));
  EXPECT_EQ(QApplication::focusWidget(), name);
  e.typeIntoFocus("alice");
  EXPECT_EQ(name->text(), "alice");
  // The error about the name must leave the password alone, since the Enter that follows signs in
  // with it.
  EXPECT_EQ(password->text(), right);

  // The focus is still in the name field here, so this also checks that Enter signs in from there
  // once both fields are filled.
  e.pressIntoFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
  EXPECT_EQ(result.value(), std::optional<bool>(true));
  EXPECT_EQ(e.user.userName(), "alice");
}

// The way most people fill it: the name, Tab to the password, the password, Enter. Tab ends
// the dialog's own Enter; the password field's Enter still signs in, once.
TEST(LoginDialog, EnterInThePasswordFieldReachedByTabSignsIn) {
  LoginEnv e;
  auto result = loginDialog(e.user);
  ASSERT_TRUE(waitUntil([&] { return e.field("loginUsername") != nullptr; }));
  e.t.shell.clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(QApplication::focusWidget(), e.field("loginUsername"));
  e.typeIntoFocus("alice");
  e.pressIntoFocus(Qt::Key_Tab);
  // Every key after this goes to the focused widget, so the test stops here if Tab led elsewhere;
  // the password would be typed into the wrong place.
  ASSERT_EQ(QApplication::focusWidget(), e.passwordField());
  e.typeIntoFocus(QString::fromStdString(e.t.server.users()[0].password));
  e.pressIntoFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
  EXPECT_EQ(result.value(), std::optional<bool>(true));
  EXPECT_EQ(e.user.userName(), "alice");
  // If the field's Enter and the dialog's own both submitted, the result would still be true; only
  // the number of requests shows it.
  EXPECT_EQ(e.t.server.fixture().requestsTo("/api/login").size(), 1u);
}

// The second call comes before the first dialog is waited for, so both futures have to be answered
// by one dialog. The missing name is reported before the missing password, one error for each
// press.
TEST(LoginDialog, OneDialogAtATimeUsernameMissedFirstThenAPasswordLoginSignsIn) {
  LoginEnv e;
  auto first = loginDialog(e.user);
  auto second = loginDialog(e.user);
  ASSERT_TRUE(waitUntil([&] { return e.field("loginUsername") != nullptr; }));
  e.t.shell.clock.advance(std::chrono::milliseconds(1));  // the options are asked for right after
  // Two dialogs would put two buttons of this name in the window.
  EXPECT_EQ(e.window()->findChildren<QPushButton*>("loginButton").size(), 1u);
  e.child<QPushButton>("loginButton")->click();
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Username missed"); }));
  // Both fields are empty at this press, and only the name is reported.
  EXPECT_FALSE(e.errorText().contains("Password missed"));
  QTest::keyClicks(e.field("loginUsername"), "alice");
  e.child<QPushButton>("loginButton")->click();
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Password missed"); }));
  // The providers the server offers are listed, Microsoft for azure.
  ASSERT_TRUE(waitUntil([&] { return e.child<QPushButton>("provider_azure") != nullptr; }));
  EXPECT_TRUE(e.child<QPushButton>("provider_azure")->text().contains("Microsoft"));
#ifdef TARNWICK_SCREENSHOT_DIR
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  e.window()->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/login_dialog.png");
#endif
  QTest::keyClicks(e.child<PasswordWidget>("loginPassword")->textField()->field(), QString::fromStdString(e.t.server.users()[0].password));
  e.child<QPushButton>("loginButton")->click();
  ASSERT_TRUE(waitUntil([&] { return first.isDone(); }));
  EXPECT_EQ(first.value(), std::optional<bool>(true));
  EXPECT_TRUE(second.isDone());
  // The second caller gets the same answer as the first, from the same sign-in.
  EXPECT_EQ(second.value(), std::optional<bool>(true));
  EXPECT_FALSE(e.t.shell.core.localOptions["access_token"].empty());
  EXPECT_EQ(e.user.userName(), "alice");
  // A later call opens a new dialog.
  auto third = loginDialog(e.user);
  // A future left over from the finished dialog would be done already, so a pending one means a
  // new dialog is open.
  EXPECT_FALSE(third.isDone());
  // Dismissing from outside must complete the future as well, or a caller awaiting it would hang.
  e.t.shell.ctx.globalFFI().dialogManager().dismissAll();
  ASSERT_TRUE(waitUntil([&] { return third.isDone(); }));
}

TEST(LoginDialog, ATwoFactorAccountGetsTheCodeFieldAndTheSixthDigitSubmits) {
  LoginEnv e;
  auto result = loginDialog(e.user);
  ASSERT_TRUE(waitUntil([&] { return e.field("loginUsername") != nullptr; }));
  // The third user has a second factor: the password alone leads to the code field instead of a
  // finished login.
  const auto& carol = e.t.server.users()[2];
  QTest::keyClicks(e.field("loginUsername"), QString::fromStdString(carol.name));
  QTest::keyClicks(e.child<PasswordWidget>("loginPassword")->textField()->field(), QString::fromStdString(carol.password));
  e.child<QPushButton>("loginButton")->click();
  ASSERT_TRUE(waitUntil([&] { return e.window()->findChild<QWidget*>("tfaCode") != nullptr; }));
  // The named widget only wraps the line edit, and the keys have to go to the line edit itself.
  auto* code = e.window()->findChild<QWidget*>("tfaCode")->findChild<QLineEdit*>();
  ASSERT_NE(code, nullptr);
  // No button is pressed after this, so the result can only come from the code being complete.
  QTest::keyClicks(code, QString::fromStdString(carol.code));
  // Signed in through the verification dialog: the login dialog says so.
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
  EXPECT_EQ(result.value(), std::optional<bool>(true));
  EXPECT_FALSE(e.t.shell.core.localOptions["access_token"].empty());
}

TEST(LoginDialog, ProviderPollShowsWaitingOpensOnlyANewHttpsAddressAndStopsAtAFailure) {
  LoginEnv e;
  // Four answers in order: no address yet, address a, a different address b, then a failure that
  // must end the polling.
  e.t.core.authResults = {
      std::string(R"({"state_msg":"Requesting account auth","failed_msg":""})"),
      std::string(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://idp.test/a"})"),
      std::string(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://idp.test/b"})"),
      std::string(R"({"state_msg":"Requesting account auth","failed_msg":"oidc failed"})"),
  };
  auto result = loginDialog(e.user);
  e.t.shell.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return e.child<QPushButton>("provider_github") != nullptr; }));
  e.child<QPushButton>("provider_github")->click();
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("Waiting account auth"); }));
  // Single seconds rather than one jump of three, so that a poll due after each step can run
  // before the next.
  for (int i = 0; i < 3; ++i) e.t.shell.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("oidc failed"); }));
  // Only a was opened. The later b is another https address, and it still must not open a second
  // browser page during the same sign-in.
  EXPECT_EQ(e.t.shell.launchedUrls, std::vector<std::string>{"https://idp.test/a"});
  // Counted after the failure is on screen; three more seconds must leave the number as it is, or
  // the poll outlived its sign-in.
  const auto polls = std::count(e.t.core.authCalls.begin(), e.t.core.authCalls.end(), "result");
  e.t.shell.clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(std::count(e.t.core.authCalls.begin(), e.t.core.authCalls.end(), "result"), polls);
  // A start first cancels whatever the core may still be doing, so the log reads "cancel", then
  // "start github".
  EXPECT_EQ(e.t.core.authCalls.front(), "cancel");
  EXPECT_EQ(e.t.core.authCalls[1], "start github");

  // An address the core opened itself is not opened again; a plain-http one never.
  e.t.shell.launchedUrls.clear();
  e.t.core.authResults = {std::string(R"({"state_msg":"x","failed_msg":"","url":"http://idp.test/c"})")};
  e.child<QPushButton>("provider_github")->click();
  // The address on screen proves the answer was handled; without this wait the empty list below
  // would pass before any poll had run.
  ASSERT_TRUE(waitUntil([&] { return e.errorText().contains("http://idp.test/c"); }));
  EXPECT_TRUE(e.t.shell.launchedUrls.empty());
  // Closing the dialog during a sign-in cancels it in the core twice.
  const auto cancels = std::count(e.t.core.authCalls.begin(), e.t.core.authCalls.end(), "cancel");
  e.child<QPushButton>("loginClose")->click();
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
  // The count is relative to the one taken before the close, since both presses of the provider
  // button added cancels of their own.
  ASSERT_TRUE(waitUntil([&] { return std::count(e.t.core.authCalls.begin(), e.t.core.authCalls.end(), "cancel") == cancels + 2; }));
}

TEST(LoginDialog, APressOfAProviderOvertakenByTheNextPressStartsNothingInTheCore) {
  LoginEnv e;
  e.t.core.authResults = {std::string(R"({"state_msg":"Requesting account auth","failed_msg":""})")};
  auto result = loginDialog(e.user);
  e.t.shell.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return e.child<QPushButton>("provider_github") != nullptr; }));
  Completer<bool> cancelled;
  // A future nobody has completed yet: the first press stops inside its cancel and stays there
  // until the test lets it go.
  e.t.core.cancelsWaitFor = cancelled.future();
  e.child<QPushButton>("provider_github")->click();
  ASSERT_TRUE(waitUntil([&] { return e.t.core.authCalls.size() == 1; }));  // its cancel in the core waits
  // The hold is meant for the first press alone; later cancels find nothing to wait for.
  e.t.core.cancelsWaitFor.reset();
  e.child<QPushButton>("provider_github")->click();  // pressed again meanwhile
  // Only now does the first press continue, and by then the second has taken its place, so it must
  // give up before its start.
  cancelled.complete(true);
  ASSERT_TRUE(waitUntil([&] { return e.t.core.authCalls.size() >= 3; }));
  // One cancel for each press, then the start of the second. Only the first three entries are
  // compared, because polls may already follow them.
  EXPECT_EQ(std::vector<std::string>(e.t.core.authCalls.begin(), e.t.core.authCalls.begin() + 3),
            (std::vector<std::string>{"cancel", "cancel", "start github"}));
  // Had the overtaken press gone on, a second start would appear later in the log, beyond the
  // three entries compared above.
  EXPECT_EQ(std::count(e.t.core.authCalls.begin(), e.t.core.authCalls.end(), "start github"), 1);
  e.child<QPushButton>("loginClose")->click();
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
}

TEST(LoginDialog, ProvidersShowTheirIconsAndTheFallbackAddressExpandsAndCopies) {
  LoginEnv e;
  // The shipped icons are read from this folder, and without it the check of the buttons' pictures
  // would have nothing to find.
  e.t.shell.ctx.assetsRoot = TARNWICK_ASSETS_DIR;
  const std::string url = "https://idp.test/authorize?client=viewer&state=0123456789abcdef0123456789abcdef&scope=openid+profile";
  // The answer says the address was launched already, and the address is long enough not to fit on
  // one line of the dialog.
  e.t.core.authResults = {std::string(R"({"state_msg":"Requesting account auth","failed_msg":"","url_launched":true,"url":")") +
                          url + R"("})"};
  auto result = loginDialog(e.user);
  e.t.shell.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return e.child<QPushButton>("provider_github") != nullptr; }));
  // Every provider button carries a picture that draws something.
  for (auto* b : e.window()->findChildren<QPushButton*>()) {
    if (!b->objectName().startsWith("provider_")) continue;
    const QImage icon = b->icon().pixmap(20, 20).toImage();
    bool drawn = false;
    // One pixel that is not fully transparent is enough; both loops stop at the first.
    for (int y = 0; y < icon.height() && !drawn; ++y)
      for (int x = 0; x < icon.width() && !drawn; ++x) drawn = qAlpha(icon.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn) << b->objectName().toStdString() << " has no icon";
  }
  QTest::mouseClick(e.child<QPushButton>("provider_github"), Qt::LeftButton);
  QLabel* line = nullptr;
  // The label can exist while hidden, so the wait asks for both. The lambda also leaves the
  // pointer in line for the checks below.
  ASSERT_TRUE(waitUntil([&] {
    line = e.child<QLabel>("oidcAuthUrl");
    return line && line->isVisible();
  }));
  // One underlined line cut with an ellipsis, inside the dialog.
  EXPECT_TRUE(line->text().endsWith(QStringLiteral("\u2026"))) << line->text().toStdString();
  // The cut text has to fit the label; one pixel is allowed for rounding of the font's widths.
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width() + 1);
  // Emptied first, so that the address found there later can only come from the click.
  QApplication::clipboard()->clear();
  QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
  QCoreApplication::processEvents();
  auto* whole = e.child<QPlainTextEdit>("oidcAuthUrlFull");
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->isVisible());
  // The long form holds the address uncut, unlike the label, whose text ends in an ellipsis by
  // now.
  EXPECT_EQ(whole->toPlainText().toStdString(), url);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), url);
  EXPECT_TRUE(waitUntil([&] { return e.errorText().contains("Copied"); }));
  e.child<QPushButton>("loginClose")->click();
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
}

// The colour of the icon's pixels that `match`, or none.
template <class F>
bool iconHasPixel(QPushButton* b, F match) {
  // An icon without a picture gives an image of no height and so answers false. A check that a
  // colour is absent therefore needs another that something is drawn.
  const QImage icon = b->icon().pixmap(20, 20).toImage();
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      if (match(QColor::fromRgba(icon.pixel(x, y)))) return true;
  return false;
}

// A server's icon that names a local file, a named pipe, a share or an address is never
// opened: the dialog opens at once with the shipped icon in its place, while a picture
// that holds all it draws is drawn.
TEST(LoginDialog, AProviderIconThatReachesOutsideItselfIsNotOpenedAndTheShippedOneIsDrawn) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("login-icon-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Gone however the test ends.
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removed(&dir, [](const std::filesystem::path* d) {
    // The overload with an error code does not throw, which matters because this runs in a
    // destructor. The deleter removes the folder on disk and frees nothing, as the pointer is to
    // the local dir.
    std::error_code ec;
    std::filesystem::remove_all(*d, ec);
  });
  const auto pipe = dir / "pipe.png", picture = dir / "magenta.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  QImage magenta(8, 8, QImage::Format_ARGB32);
  magenta.fill(QColor(255, 0, 255));
  ASSERT_TRUE(magenta.save(QString::fromStdString(picture.string())));
  // Whoever opens the pipe to read is let go at once, and counted.
  std::atomic<bool> stop{false};
  std::atomic<int> pipeOpened{0};
  std::jthread watcher([&] {
    while (!stop) {
      // Opening a pipe for writing without blocking fails as long as nobody reads it, so a valid
      // descriptor means someone has opened the icon. Closing it at once gives that reader an end
      // of file instead of an endless wait.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ++pipeOpened;
        ::close(fd);
      }
      std::this_thread::yield();
    }
  });
  // The picture's text is placed inside a JSON string, so its quotes keep their backslashes here,
  // and the server's answer is still valid JSON after href is put in.
  auto image = [](const std::string& href) {
    return R"(<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 20 20\">)"
           R"(<image width=\"20\" height=\"20\" xlink:href=\")" + href + R"(\"/></svg>)";
  };
  accountserver::AccountOptions o;
  // Okta's icon draws a green square from its own data. The other four point outside: a pipe, a
  // plain path, a file address and a network share, whose four leading backslashes become two once
  // the JSON is read.
  o.loginOptions = {"common-oidc/[" +
                    std::string(R"({"name":"okta","icon":"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\">)"
                                R"(<rect width=\"20\" height=\"20\" fill=\"#00ff00\"/></svg>"},)") +
                    R"({"name":"github","icon":")" + image(pipe.string()) + R"("},)" +
                    R"({"name":"gitlab","icon":")" + image(picture.string()) + R"("},)" +
                    R"({"name":"google","icon":")" + image("file://" + picture.string()) + R"("},)" +
                    R"({"name":"azure","icon":")" + image(R"(\\\\127.0.0.1\\share\\x.png)") + R"("}])"};
  LoginEnv e(std::move(o));
  e.t.shell.ctx.assetsRoot = TARNWICK_ASSETS_DIR;
  auto result = loginDialog(e.user);
  e.t.shell.clock.advance(std::chrono::milliseconds(1));
  // Kept in a variable instead of asserted here: a failed assertion would leave the test with stop
  // still false, and the watcher's destructor would wait for its loop forever.
  const bool built = waitUntil([&] { return e.child<QPushButton>("provider_azure") != nullptr; });
  stop = true;
  // After the join the counter no longer changes, so the check below reads its final value.
  watcher.join();
  ASSERT_TRUE(built);
  EXPECT_EQ(pipeOpened, 0);
  // The square is pure green, so 255 passes the limit of 200 and red 0 stays under 50; the margins
  // leave room for smoothing at the edges.
  EXPECT_TRUE(iconHasPixel(e.child<QPushButton>("provider_okta"), [](QColor c) { return c.green() > 200 && c.red() < 50 && c.alpha() > 200; }));
  for (const char* name : {"provider_github", "provider_gitlab", "provider_google", "provider_azure"}) {
    auto* b = e.child<QPushButton>(name);
    EXPECT_TRUE(iconHasPixel(b, [](QColor c) { return c.alpha() > 0; })) << name << " has no icon";
    // The local picture is filled with red 255, green 0 and blue 255; a pixel like that means the
    // file was read and drawn.
    EXPECT_FALSE(iconHasPixel(b, [](QColor c) { return c.red() > 200 && c.green() < 50 && c.blue() > 200 && c.alpha() > 200; }))
        << name << " drew the local file";
  }
  int refused = 0;
  // Each matching line adds 1. Exactly four are expected: one for each icon that points outside,
  // none for okta.
  for (const auto& line : e.t.log) refused += line.find("is not drawn") != std::string::npos;
  EXPECT_EQ(refused, 4);
  e.child<QPushButton>("loginClose")->click();
  ASSERT_TRUE(waitUntil([&] { return result.isDone(); }));
}

// Needs no dialog: it passes each name through oidcProviderBranding and the icon name it returns
// through oidcIconAsset. "Azure" shows that case does not matter for a known provider. "myIdP" is
// unknown, so only its first letter is raised and the default icon is used. "élan" begins with a
// letter of two bytes in UTF-8, which has to be raised as one character.
TEST(LoginDialog, ProviderBranding) {
  struct Case {
    std::string name, display, icon;
  } cases[] = {{"Azure", "Microsoft", "assets/auth-microsoft.svg"}, {"okta", "Okta", "assets/auth-okta.svg"},
               {"myIdP", "MyIdP", "assets/auth-default.svg"}, {"github", "GitHub", "assets/auth-github.svg"},
               {"élan", "Élan", "assets/auth-default.svg"}};
  for (const auto& c : cases) {
    const auto b = oidcProviderBranding(c.name);
    EXPECT_EQ(b.displayName, c.display);
    EXPECT_EQ(oidcIconAsset(b.iconName), c.icon);
  }
}

}  // namespace
}  // namespace tarnwick::app
