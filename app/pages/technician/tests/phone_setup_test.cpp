// Phone setup of this computer: the agent runs (the real agent beside the tests, and small
// fixture programs for the limits), the QR rules, and the dialog's phases, invitation,
// name and cancel ordering over scripted agent replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "app/pages/technician/tarnwick_phone_setup.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using testing::ConsoleTempFolder;
using testing::waitUntil;

// Writes an executable shell script into the test's folder and returns its path. The temporary
// stream closes at the end of its statement, so the script is complete before its mode changes and
// before anything runs it.
std::string program(const ConsoleTempFolder& folder, const std::string& name, const std::string& script) {
  const auto path = folder.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(PhoneSetupRunTest, OutputRules) {
  // The text around the padding takes 26 characters, 24 before and 2 after, which makes the whole
  // reply exactly 16,384 long, the largest size accepted.
  const std::string pad16384 = R"({"phase":"pending","x":")" + std::string(16384 - 26, 'a') + R"("})";
  ASSERT_EQ(pad16384.size(), 16384u);
  EXPECT_TRUE(phoneSetupReply(0, pad16384));
  // Surrounding white space is otherwise allowed, as the last check here shows, so this refusal
  // comes from the length alone: it is measured before any trimming.
  EXPECT_FALSE(phoneSetupReply(0, pad16384 + " "));
  // Characters, not bytes: 16,384 two-byte characters pass.
  std::string wide = R"({"x":")";
  // The frame takes 8 characters, leaving 16,376 two-byte letters: 32,760 bytes in all, yet 16,384
  // characters.
  for (int i = 0; i < 16384 - 8; ++i) wide += "é";
  wide += R"("})";
  EXPECT_EQ(QString::fromStdString(wide).size(), 16384);
  EXPECT_TRUE(phoneSetupReply(0, wide));
  EXPECT_FALSE(phoneSetupReply(0, wide + "\n"));
  EXPECT_FALSE(phoneSetupReply(0, std::string(R"({"x":")") + "\xC3\x28" + R"("})"));  // malformed UTF-8
  // A non-zero first argument rejects a reply whose text would pass. The next two texts fail for
  // their shape: an array is not an object, and two objects are not one.
  EXPECT_FALSE(phoneSetupReply(1, R"({"phase":"pending"})"));
  EXPECT_FALSE(phoneSetupReply(0, "[1]"));
  EXPECT_FALSE(phoneSetupReply(0, R"({"a":1} {"b":2})"));
  EXPECT_EQ(phoneSetupReply(0, " {\"phase\":\"idle\"}\n")->dump(), R"({"phase":"idle"})");
}

TEST(PhoneSetupRunTest, RealAgentAndFixturePrograms) {
  ConsoleTempFolder folder;
  // Both variables have to be set before the first agent starts. They stay set in this process
  // after the test ends.
  qputenv("TARNWICK_SYSTEM_ROOT", QByteArray::fromStdString((folder.path() / "system").string()));
  qputenv("TARNWICK_RUNTIME_DIR", QByteArray::fromStdString((folder.path() / "run").string()));
  std::filesystem::create_directories(folder.path() / "run");
  base::Json start = {{"action", "host-pair-start"}};
  // No Host service runs here: the agent refuses and the run fails.
  const std::string agent = QCoreApplication::applicationDirPath().toStdString() + "/fathomline-agent";
  EXPECT_FALSE(QCoro::waitFor(runPhoneSetup(agent, start)));
  // The request arrives on standard input as one JSON object.
  const std::string echo = program(folder, "echo-agent", "[ \"$1\" = phone-setup ] || exit 3\ncat > \"$0.in\"\necho '{\"phase\":\"pending\"}'");
  // The script exits with 3 unless its first argument is phone-setup, so getting a reply also
  // proves the command line.
  auto reply = QCoro::waitFor(runPhoneSetup(echo, start));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"phase":"pending"})");
  // The script saved its input under its own path plus ".in". Comparing the whole file shows that
  // nothing follows the JSON, not even a newline.
  std::ifstream in(echo + ".in");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), start.dump());
  // An agent that does not end within 25 seconds is stopped.
  const std::string slow = program(folder, "slow-agent", "sleep 120");
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(QCoro::waitFor(runPhoneSetup(slow, start)));
  // The lower bound leaves a second of tolerance under the 25-second limit. The upper one lies
  // below the script's 120-second sleep, so passing means the program was stopped and did not
  // simply finish.
  EXPECT_GE(timer.elapsed(), 24'000);
  EXPECT_LT(timer.elapsed(), 110'000);
}

TEST(PhoneQRCodeTest, PaintsOnlyWellFormedSymbols) {
  auto rows = [](int n, char fill = '1') { return std::vector<std::string>(static_cast<std::size_t>(n), std::string(static_cast<std::size_t>(n), fill)); };
  // Sizes run from 21 to 81 in steps of 4. 20 and 85 fall outside the range, and 23 lies inside it
  // but off the step.
  EXPECT_TRUE(PhoneQRCode(rows(21)).valid());
  EXPECT_TRUE(PhoneQRCode(rows(81)).valid());
  EXPECT_FALSE(PhoneQRCode(rows(20)).valid());
  EXPECT_FALSE(PhoneQRCode(rows(85)).valid());
  EXPECT_FALSE(PhoneQRCode(rows(23)).valid());
  auto ragged = rows(21);
  // One short row spoils the symbol even though the row count is right; below, a single character
  // other than 0 or 1 does the same.
  ragged[3].pop_back();
  EXPECT_FALSE(PhoneQRCode(ragged).valid());
  auto other = rows(21);
  other[0][0] = '2';
  EXPECT_FALSE(PhoneQRCode(other).valid());

  // With a quiet zone of 4 modules on both sides, 21 modules become 29. 264 / 29 rounds down to 9
  // pixels each, and 29 * 9 = 261 leaves a margin of 1.5 on every edge.
  QImage image(264, 264, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter painter(&image);
    PhoneQRCode(rows(21)).paint(painter, image.size());
  }
  // 9-pixel modules: a 261-pixel square from 1.5, its quiet zone 36 pixels wide.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::white));
  // The first module covers 37.5 to 46.5, so 42 is its middle. The next check works out to 222,
  // the middle of the last module, which covers 217.5 to 226.5.
  EXPECT_EQ(image.pixelColor(42, 42), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(1 + 36 + 21 * 9 - 4, 1 + 36 + 21 * 9 - 4), QColor(Qt::black));
  // x is 236 here, inside the right quiet zone from 226.5 to 262.5. Pixel 263 lies beyond it and
  // stays transparent.
  EXPECT_EQ(image.pixelColor(1 + 36 + 21 * 9 + 10, 100), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(263, 263).alpha(), 0);
  QImage blank(264, 264, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  {
    QPainter painter(&blank);
    PhoneQRCode(rows(20)).paint(painter, blank.size());
  }
  // An invalid symbol paints nothing at all, not even the white ground.
  EXPECT_EQ(blank.pixelColor(132, 132).alpha(), 0);
  // Repainting depends on the modules, not on object identity: two separate symbols with equal
  // rows need no repaint.
  EXPECT_TRUE(PhoneQRCode(rows(21)).shouldRepaint(PhoneQRCode(rows(21, '0'))));
  EXPECT_FALSE(PhoneQRCode(rows(21)).shouldRepaint(PhoneQRCode(rows(21))));
}

// An agent whose replies the test hands out one by one.
struct ScriptedAgent {
  // One request together with the completer that ends it. It is held by shared pointer, so a
  // waiting coroutine keeps its call even when the vector grows and moves its elements.
  struct Call {
    base::Json request;
    Completer<base::Json> reply;
  };
  std::vector<std::shared_ptr<Call>> calls;
  PhoneSetupRun run() {
    // The request is recorded before the coroutine first suspends, so a test can check calls right
    // after the dialog sends something. The closure keeps a pointer to this agent, which therefore
    // has to outlive the dialogs using it.
    return [this](base::Json request) -> QCoro::Task<std::optional<base::Json>> {
      auto call = std::make_shared<Call>();
      call->request = std::move(request);
      calls.push_back(call);
      Future<base::Json> f = call->reply.future();
      auto v = co_await f;
      co_return v;
    };
  }
  // Replies are addressed by position, so a test may answer in any order. An index without a
  // request throws, as does malformed JSON.
  void answer(std::size_t i, const std::string& json) { calls.at(i)->reply.complete(base::Json::parse(json)); }
  // Completes the call without a value, which the dialog sees as a failed run.
  void failAt(std::size_t i) { calls.at(i)->reply.complete(std::nullopt); }
  std::string action(std::size_t i) const { return calls.at(i)->request.value("action", ""); }
};

struct PhoneFixture {
  // The window member is already built when this body runs, so its host can supply the root widget
  // that dialogs opened through the shell appear under.
  PhoneFixture() { window.instance->shell()->setNavigatorRoot(window.host.rootWidget()); }
  TarnwickPhoneSetup::Options options(ScriptedAgent& agent) {
    TarnwickPhoneSetup::Options o;
    o.run = agent.run();
    o.approvalHost = "service.tarnwick.example";
    return o;
  }
  testing::TestWindow window;
};

TEST(PhoneSetupDialogTest, NameInvitationAndPolling) {
  PhoneFixture p;
  ScriptedAgent agent;
  bool closed = false;
  // Constructing the dialog is enough to send the start request; it need not be shown. The agent
  // and the closed flag are declared earlier so that they outlive it.
  TarnwickPhoneSetup dialog(*p.window.instance->shell(), p.options(agent), [&] { closed = true; });
  ASSERT_EQ(agent.calls.size(), 1u);
  EXPECT_EQ(agent.action(0), "host-pair-start");
  // The qr value is deliberately malformed, with a two-character row and a number. The phase and
  // the computer name are still taken from the reply.
  agent.answer(0, R"({"phase":"pending","qr":["01",7],"pairCode":"482 913","pcName":"PC-07"})");
  ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
  EXPECT_EQ(dialog.phase(), "pending");
  EXPECT_EQ(dialog.nameInput()->text(), "PC-07");
  dialog.nameInput()->setText("Front desk");
  // Polling runs on the host's test clock, so three seconds pass at once and the status request is
  // out when advance returns.
  p.window.host.clock().advance(std::chrono::seconds(3));
  ASSERT_EQ(agent.calls.size(), 2u);
  EXPECT_EQ(agent.action(1), "host-pair-status");
  agent.failAt(1);
  ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
  EXPECT_EQ(dialog.error(), phone_text::kFailed);
  EXPECT_EQ(dialog.phase(), "pending");  // kept; the poll goes on

  // "Check invitation" asks, "Use this invitation" with the same text approves; an edit
  // in between asks again.
  dialog.invitationInput()->setText("  INV-1234  ");
  // The task starts running when called and suspends at the agent, so call 2 already exists when
  // the next line answers it. Waiting for the task before answering would hang.
  QCoro::Task<void> first = dialog.sendInvitation();
  agent.answer(2, R"({"phase":"invitation","groupName":"Warehouse"})");
  QCoro::waitFor(std::move(first));
  // The blanks around the typed text are trimmed, and approve is false because this text has not
  // been confirmed yet.
  EXPECT_EQ(agent.calls[2]->request.dump(), R"({"action":"host-pair-invitation","invitation":"INV-1234","approve":false})");
  // The text itself does not change. The edit notice alone withdraws the confirmation, so the next
  // send carries approve false again.
  dialog.invitationEdited();
  EXPECT_EQ(dialog.phase(), "pending");
  QCoro::Task<void> again = dialog.sendInvitation();
  agent.answer(3, R"({"phase":"invitation","groupName":"Warehouse"})");
  QCoro::waitFor(std::move(again));
  EXPECT_EQ(agent.calls[3]->request["approve"], false);
  QCoro::Task<void> use = dialog.sendInvitation();
  agent.answer(4, R"({"phase":"approved","friendlyName":"Ignored"})");
  QCoro::waitFor(std::move(use));
  EXPECT_EQ(agent.calls[4]->request["approve"], true);
  EXPECT_EQ(dialog.phase(), "approved");
  EXPECT_EQ(dialog.nameInput()->text(), "Front desk");  // the user's text stays
  // The approved reply names no group; this one is remembered from the invitation reply.
  EXPECT_EQ(dialog.group(), "Warehouse");

  QCoro::Task<void> finish = dialog.finish();
  EXPECT_EQ(agent.calls[5]->request.dump(), R"({"action":"host-pair-finish","name":"Front desk"})");
  // The delimiter x is needed because the name ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  agent.answer(5, R"x({"phase":"retry","friendlyName":"Front desk (sent)"})x");
  QCoro::waitFor(std::move(finish));
  EXPECT_EQ(dialog.nameInput()->text(), "Front desk (sent)");  // a retry puts back what was sent
  QCoro::Task<void> retry = dialog.finish();
  agent.answer(6, R"({"phase":"complete"})");
  QCoro::waitFor(std::move(retry));
  EXPECT_TRUE(closed);
  EXPECT_EQ(agent.calls.size(), 7u);  // closing on "complete" cancels nothing
}

TEST(PhoneSetupDialogTest, TypingTheNameKeepsTheFocusAndASpaceIsPartOfTheName) {
  PhoneFixture p;
  ScriptedAgent agent;
  engine::testing::showWindow(p.window.host.rootWidget());
  Future<bool> closed = showPhoneSetup(*p.window.instance->shell(), p.options(agent));
  ASSERT_TRUE(waitUntil([&] { return agent.calls.size() == 1; }));
  agent.answer(0, R"({"phase":"approved","groupName":"Warehouse","pcName":"PC-07"})");
  auto* name = engine::testing::findByKeyAs<QLineEdit>(p.window.host.rootWidget(), "host-pair-name");
  ASSERT_TRUE(name);
  // Advancing by zero moves no time forward but lets work that is already due on the test clock
  // run on every pass, until the field gets the focus.
  ASSERT_TRUE(waitUntil([&] {
    p.window.host.clock().advance(std::chrono::milliseconds(0));
    return QApplication::focusWidget() == name;
  }));
  // Keys go to whichever widget has the focus, not straight to the field. If a redraw moved the
  // focus to Cancel, the space would press it and the checks below would fail.
  engine::testing::typeText(QApplication::focusWidget(), "Front");
  engine::testing::typeText(QApplication::focusWidget(), " desk");
  EXPECT_EQ(QApplication::focusWidget(), name);
  EXPECT_EQ(name->text(), "Front desk");
  ASSERT_EQ(agent.calls.size(), 1u);  // no cancel: the space went into the name
  EXPECT_FALSE(closed.isDone());
}

TEST(PhoneSetupDialogTest, ClosingCancelsAfterTheRunningRequestAndBeforeTheNextDialog) {
  PhoneFixture p;
  ScriptedAgent agent;
  // Held by pointer so that the dialog can be destroyed in the middle of the test, while its
  // request is still unanswered.
  auto first = std::make_unique<TarnwickPhoneSetup>(*p.window.instance->shell(), p.options(agent), [] {});
  ASSERT_EQ(agent.calls.size(), 1u);
  first->close();  // while the start request runs
  EXPECT_TRUE(first->closing());
  EXPECT_EQ(agent.calls.size(), 1u);  // the cancellation waits for it
  first.reset();
  // A dialog opened at once waits for that cancellation too.
  TarnwickPhoneSetup second(*p.window.instance->shell(), p.options(agent), [] {});
  EXPECT_EQ(agent.calls.size(), 1u);
  // Answering the first dialog's start releases its cancellation, although that dialog is gone.
  // Answering the cancellation in turn releases the second dialog's start, so the agent sees
  // start, cancel, start and one dialog's cancel can't end the next one's setup.
  agent.answer(0, R"({"phase":"pending"})");
  ASSERT_TRUE(waitUntil([&] { return agent.calls.size() == 2; }));
  EXPECT_EQ(agent.action(1), "host-pair-cancel");
  agent.answer(1, R"({"phase":"idle"})");
  ASSERT_TRUE(waitUntil([&] { return agent.calls.size() == 3; }));
  EXPECT_EQ(agent.action(2), "host-pair-start");
  agent.answer(2, R"({"phase":"idle"})");
  ASSERT_TRUE(waitUntil([&] { return !second.busy(); }));
  EXPECT_EQ(second.phase(), "idle");
}

// A name typed key by key into the field that has the focus, the way a user types it: each
// key redraws the dialog, and the field keeps the focus, so a space goes into the name and
// does not press Cancel.
TEST(PhoneSetupDialogTest, TypingANameKeepsTheFocusInTheField) {
  PhoneFixture p;
  QWidget* root = p.window.host.rootWidget();
  root->resize(900, 760);
  root->show();
  root->activateWindow();
  ScriptedAgent agent;
  Future<bool> shown = showPhoneSetup(*p.window.instance->shell(), p.options(agent));
  ASSERT_TRUE(waitUntil([&] { return agent.calls.size() == 1; }));
  agent.answer(0, R"({"phase":"approved","groupName":"Front Office","pcName":"PC-07"})");
  auto* dialog = static_cast<TarnwickPhoneSetup*>(findByKey(root, "tarnwick-phone-setup"));
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog->phase() == "approved"; }));
  engine::testing::tap(dialog->nameInput());
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == dialog->nameInput(); }));
  // Selects the name filled in from the reply, so the first key replaces "PC-07" instead of adding
  // to it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
  // The focus widget is looked up again for every key, so a focus lost halfway through shows up as
  // missing letters.
  for (QChar c : QString("Front desk 2")) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  EXPECT_EQ(dialog->nameInput()->text().toStdString(), "Front desk 2");
  EXPECT_FALSE(shown.isDone());
  EXPECT_EQ(agent.calls.size(), 1u);  // no cancel went out
  engine::testing::tap(findByKey(root, "host-pair-cancel"));
  // No cancel request is answered here, so the dialog's future has to complete without waiting for
  // one.
  ASSERT_TRUE(waitUntil([&] { return shown.isDone(); }));
}

}  // namespace
}  // namespace tarnwick::app
