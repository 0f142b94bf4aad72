#include "app/shell/widgets/session_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/shell/testing/fake_ffi.h"
#include "app/shell/testing/dialog_lookup.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/connection_dialogs.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/elevation_dialogs.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/quality_editors.h"
#include "base/http/http_client.h"
#include "engine/testing/ui_harness.h"
#include "outside/webservice/fixture.h"
#include "tarnwick_test_paths.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::FakeFFI;
using testing::ShellTestEnv;

using testing::button;
using testing::top;

QLineEdit* lineIn(QWidget* root, const char* key) {
  auto* w = engine::testing::findByKey(root, key);
  if (!w) return nullptr;
  if (auto* pw = dynamic_cast<PasswordWidget*>(w)) return pw->textField()->field();
  if (auto* f = dynamic_cast<DialogTextField*>(w)) return f->field();
  return qobject_cast<QLineEdit*>(w);
}

void setText(QLineEdit* line, const QString& text) {
  line->setText(text);
  QApplication::processEvents();
}

QString errorText(QWidget* root, const char* fieldKey) {
  auto* f = dynamic_cast<DialogTextField*>(engine::testing::findByKey(root, fieldKey));
  if (auto* pw = dynamic_cast<PasswordWidget*>(engine::testing::findByKey(root, fieldKey))) f = pw->textField();
  return f && f->errorLine() ? f->errorLine()->text() : QString();
}

DialogTextField* codeField(QWidget* root) {
  for (auto* w : engine::testing::findByKey(root, "code2fa")->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<DialogTextField*>(w)) return f;
  return nullptr;
}

struct Fixture {
  ShellTestEnv env;
  FakeFFI ffi{env.ctx};
  Fixture() { env.makeWindow(800, 600); }
  const std::string& sid() { return ffi.sessionId(); }
};

TEST(ShellElevation, LogonAsksForBothFieldsInTurnAndTheDefaultRequestsAtOnce) {
  Fixture f;
  showRequestElevationDialog(f.sid(), f.ffi.dialogManager());
  EXPECT_TRUE(f.ffi.dialogManager().existing(f.sid() + "-request-elevation"));
  engine::testing::tap(engine::testing::findByKey(top(f.env), "radio-logon"));
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  EXPECT_EQ(errorText(top(f.env), "username"), "T(Empty Username)");
  EXPECT_EQ(errorText(top(f.env), "password"), "");
  setText(lineIn(top(f.env), "username"), "admin");
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  EXPECT_EQ(errorText(top(f.env), "password"), "T(Empty Password)");
  setText(lineIn(top(f.env), "password"), " secret ");
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  f.env.clock.flush();
  EXPECT_EQ(f.env.dialogs.calls, std::vector<std::string>{"sessionElevateWithLogon(" + f.sid() + ",admin, secret )"});
  EXPECT_EQ(f.ffi.dialogManager().openTags(), std::vector<std::string>{f.sid() + "-wait-uac"});

  f.env.dialogs.calls.clear();
  showRequestElevationDialog(f.sid(), f.ffi.dialogManager());
  engine::testing::tap(button(f.env, "OK"));
  f.env.clock.flush();
  EXPECT_EQ(f.env.dialogs.calls, std::vector<std::string>{"sessionElevateDirect(" + f.sid() + ")"});
  auto* icon = engine::testing::findByKey(top(f.env), "msgboxIcon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->property("icon").toInt(), static_cast<int>(DialogIcon::hourglass));
  engine::testing::pressKey(top(f.env), Qt::Key_Escape);  // the wait has neither Enter nor Escape
  EXPECT_TRUE(f.ffi.dialogManager().existing(f.sid() + "-wait-uac"));
}

TEST(ShellElevation, TheErrorReplacesItsEarlierSelfAndRetriesUnlessNotPermitted) {
  Fixture f;
  auto& m = f.ffi.dialogManager();
  showElevationError(f.sid(), "elevation-error", "Elevation Error", "Failed", m);
  showElevationError(f.sid(), "elevation-error", "Elevation Error", "No permission", m);
  f.env.clock.flush();
  int frames = 0;
  for (auto* w : f.env.window->findChildren<QWidget*>("dialogFrame")) frames += w->isVisible();
  EXPECT_EQ(frames, 1);  // the first one did not stay behind out of reach
  EXPECT_TRUE(button(f.env, "Cancel"));
  EXPECT_FALSE(button(f.env, "Retry"));
  showElevationError(f.sid(), "elevation-error", "Elevation Error", "Failed", m);
  engine::testing::tap(button(f.env, "Retry"));
  f.env.clock.flush();
  EXPECT_EQ(m.openTags(), std::vector<std::string>{f.sid() + "-request-elevation"});
}

TEST(ShellAuditNote, TheRuleAsksOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    std::string allow, server, guid, lastNote;
    bool willClose;
    bool closeFlag;
    bool asks;
  } cases[] = {
      {"all hold", "Y", "https://api", "g1", "", true, true, true},
      {"option off", "", "https://api", "g1", "", true, true, false},
      {"no audit server", "Y", "", "g1", "", true, true, false},
      {"no guid", "Y", "https://api", "", "", true, true, false},
      {"a note was sent", "Y", "https://api", "g1", "sent", true, true, false},
      {"closing keeps the session", "Y", "https://api", "g1", "", false, true, false},
      {"the connection ended", "Y", "https://api", "g1", "", false, false, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.env.core.localOptions["allow-ask-for-note"] = c.allow;
    f.env.dialogs.auditServer = c.server;
    f.env.dialogs.auditGuid = c.guid;
    f.env.dialogs.lastAuditNote = c.lastNote;
    f.env.dialogs.willClose = c.willClose;
    EXPECT_EQ(allowAskForNoteAtEndOfConnection(f.env.ctx, &f.ffi, c.closeFlag), c.asks) << c.name;
  }
  Fixture f;
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(f.env.ctx, nullptr, false));
}

void askable(Fixture& f) {
  f.env.core.localOptions["allow-ask-for-note"] = "Y";
  f.env.dialogs.auditServer = "https://api";
  f.env.dialogs.auditGuid = "guid-1";
}

TEST(ShellAuditNote, CloseModeOffersOkAndCancelAndEnterBreaksTheLine) {
  Fixture f;
  askable(f);
  auto task = showConnEndAuditDialogCloseCanceled(f.env.ctx, f.ffi);
  ASSERT_TRUE(top(f.env));
  EXPECT_TRUE(button(f.env, "OK") && button(f.env, "Cancel"));
  EXPECT_FALSE(button(f.env, "Retry"));
  auto* note = qobject_cast<QPlainTextEdit*>(engine::testing::findByKey(top(f.env), "noteField"));
  ASSERT_TRUE(note);
  note->setFocus();
  engine::testing::typeText(note, "ab");
  engine::testing::pressKey(note, Qt::Key_Return);
  engine::testing::typeText(note, "c");
  EXPECT_EQ(note->toPlainText(), "ab\nc");
  EXPECT_FALSE(task.isReady());
  engine::testing::pressKey(note, Qt::Key_Escape);  // cancels the close
  f.env.clock.flush();
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(QCoro::waitFor(task));
  EXPECT_TRUE(f.env.core.localOptions["allow-ask-for-note"] == "Y");  // nothing stored

  // Message mode of "relay-hint2": OK, Retry and Connect via relay, no Cancel.
  auto relay = showConnEndAuditDialogCloseCanceled(f.env.ctx, f.ffi, {"relay-hint2", "Relay", "Try the relay"});
  EXPECT_TRUE(button(f.env, "OK") && button(f.env, "Retry") && button(f.env, "Connect via relay"));
  EXPECT_FALSE(button(f.env, "Cancel"));
  // Unticking the box and OK with an empty note: nothing uploaded, the box stored.
  qobject_cast<QCheckBox*>(engine::testing::findByKey(top(f.env), "check-note-at-conn-end-tip"))->setChecked(false);
  engine::testing::tap(button(f.env, "Connect via relay"));
  f.env.clock.flush();
  EXPECT_TRUE(QCoro::waitFor(relay));
  EXPECT_EQ(f.ffi.reconnects, std::vector<std::string>{f.sid() + "|relay"});
  EXPECT_EQ(f.env.core.localOptions["allow-ask-for-note"], "");
  EXPECT_FALSE(f.env.dialogs.called("mainGetApiServer"));
}

TEST(ShellAuditNote, AFixedOptionHasNoBoxAndIsNeverWritten) {
  Fixture f;
  askable(f);
  f.env.core.fixed = {"allow-ask-for-note"};
  auto task = showConnEndAuditDialogCloseCanceled(f.env.ctx, f.ffi);
  EXPECT_FALSE(engine::testing::findByKey(top(f.env), "check-note-at-conn-end-tip"));
  f.env.core.localOptions["allow-ask-for-note"] = "keep";
  engine::testing::tap(button(f.env, "OK"));
  f.env.clock.flush();
  EXPECT_FALSE(QCoro::waitFor(task));
  EXPECT_EQ(f.env.core.localOptions["allow-ask-for-note"], "keep");
}

class ShellAuditUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    base::http::setDefaultCaFile(fixture.caFile().string());
    f.env.core.localOptions["enable-ui-http-on-core"] = "N";
    f.env.core.localOptions["access_token"] = "tok";
    f.env.ctx.logSink = [this](const std::string& l) { log.push_back(l); };
    askable(f);
  }
  void TearDown() override { base::http::setDefaultCaFile({}); }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  // OK with a note typed; the result of the dialog.
  QCoro::Task<bool> okWithNote(const QString& text) {
    auto task = showConnEndAuditDialogCloseCanceled(f.env.ctx, f.ffi);
    auto* note = qobject_cast<QPlainTextEdit*>(engine::testing::findByKey(top(f.env), "noteField"));
    note->setPlainText(text);
    engine::testing::tap(button(f.env, "OK"));
    return task;
  }
  webservice::Fixture fixture;
  Fixture f;
  std::vector<std::string> log;
};

TEST_F(ShellAuditUpload, ThePutCarriesGuidAndNoteAndAnyStatusLetsTheDialogClose) {
  for (int status : {200, 500}) {
    log.clear();
    fixture.clearRequests();
    fixture.reply("PUT", "/api/audit", webservice::Reply(status, R"({"error":"boom"})"));
    f.env.dialogs.apiServers = {fixture.origin()};
    auto task = okWithNote("fixed the printer");
    EXPECT_FALSE(QCoro::waitFor(task));
    const auto got = fixture.requestsTo("/api/audit");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].body, R"({"guid":"guid-1","note":"fixed the printer"})");
    EXPECT_EQ(got[0].headers.at("authorization"), "Bearer tok");
    EXPECT_EQ(got[0].headers.at("content-type"), "application/json");
    if (status == 200) {
      EXPECT_TRUE(logged("Successfully updated audit note for GUID: guid-1"));
    } else {
      EXPECT_TRUE(logged(R"(Failed to update audit note. Status: 500, Body: {"error":"boom"})"));
    }
  }
  log.clear();
  f.env.dialogs.apiServers = {""};
  EXPECT_FALSE(QCoro::waitFor(okWithNote("n")));
  EXPECT_TRUE(logged("API server is empty, cannot update audit note"));
}

TEST_F(ShellAuditUpload, ASlowServerIsGivenUpAfterSixSeconds) {
  fixture.reply("PUT", "/api/audit", webservice::Reply(200, "{}").withDelay(std::chrono::milliseconds(1500)));
  f.env.dialogs.apiServers = {fixture.origin()};
  auto task = okWithNote("slow");
  // Wait until the request is in flight.
  for (int i = 0; i < 200 && fixture.requestsTo("/api/audit").empty(); ++i) QTest::qWait(5);
  f.env.clock.advance(std::chrono::milliseconds(5999));
  EXPECT_FALSE(task.isReady());
  f.env.clock.advance(std::chrono::milliseconds(1));
  f.env.clock.flush();
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(logged("updateAuditNoteByGuid timeout after 6s"));
  // The request itself ends later and is only logged.
  for (int i = 0; i < 400 && !logged("Successfully updated audit note for GUID: guid-1"); ++i) QTest::qWait(10);
  EXPECT_TRUE(logged("Successfully updated audit note for GUID: guid-1"));
}

TEST(ShellConnectionDialogs, LoginPromptsTrimRefuseBlanksAndEscapeClosesTheTab) {
  Fixture f;
  enterUserLoginDialog(f.ffi);
  setText(lineIn(top(f.env), "osUsername"), "   ");
  engine::testing::tap(button(f.env, "OK"));
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(top(f.env), "usernameError")->text(), "T(Empty Username)");
  EXPECT_TRUE(f.ffi.logins.empty());
  setText(lineIn(top(f.env), "osUsername"), " bob ");
  EXPECT_FALSE(engine::testing::findByKeyAs<QLabel>(top(f.env), "usernameError")->isVisible());
  setText(lineIn(top(f.env), "osPassword"), " pw ");
  engine::testing::tap(button(f.env, "OK"));
  f.env.clock.flush();
  EXPECT_EQ(f.ffi.logins, std::vector<std::string>{"bob|pw|" + f.sid() + "||false"});
  EXPECT_TRUE(engine::testing::findByText(top(f.env), "T(Logging in...)"));

  f.ffi.logins.clear();
  f.env.dialogs.remember = true;
  enterPasswordDialog(f.ffi);
  engine::testing::tap(button(f.env, "OK"));  // an empty password is refused silently
  EXPECT_TRUE(f.ffi.logins.empty());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(engine::testing::findByKey(top(f.env), "check-Remember password"))->isChecked());
  setText(lineIn(top(f.env), "password"), "  s3cret ");
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  EXPECT_EQ(f.ffi.logins, std::vector<std::string>{"||" + f.sid() + "|s3cret|true"});

  enterPasswordDialog(f.ffi);
  engine::testing::pressKey(top(f.env), Qt::Key_Escape);
  f.env.clock.flush();
  EXPECT_EQ(f.env.closedConnections, std::vector<std::string>{""});
  EXPECT_TRUE(f.ffi.dialogManager().openTags().empty());
}

TEST(ShellConnectionDialogs, PasswordPromptIsDroppedWhenTheSessionClosesWhileTheCoreAnswers) {
  ShellTestEnv env;
  env.makeWindow(800, 600);
  Completer<Unit> gate;
  env.dialogs.holdRemember = gate.future();
  auto ffi = std::make_unique<FakeFFI>(env.ctx);
  enterPasswordDialog(*ffi);
  ffi.reset();
  gate.complete(Unit{});
  env.clock.flush();
  EXPECT_FALSE(top(env));
}

TEST(ShellConnectionDialogs, SecondFactorNeedsSixDigitsForOkAndOffersTrustWhenEnabled) {
  Fixture f;
  enter2FaDialog(f.ffi);
  EXPECT_FALSE(engine::testing::findByKey(top(f.env), "check-Trust this device"));
  f.env.dialogs.enableTrustedDevices = true;
  enter2FaDialog(f.ffi);
  auto* trust = qobject_cast<QCheckBox*>(engine::testing::findByKey(top(f.env), "check-Trust this device"));
  ASSERT_TRUE(trust);
  auto* code = codeField(top(f.env));
  ASSERT_TRUE(code);
  setText(code->field(), "12345");
  EXPECT_FALSE(button(f.env, "OK")->isEnabled());
  setText(code->field(), "123456");
  EXPECT_TRUE(button(f.env, "OK")->isEnabled());
  trust->setChecked(true);
  engine::testing::tap(button(f.env, "OK"));
  EXPECT_EQ(f.ffi.codes, std::vector<std::string>{f.sid() + "|123456|true"});

  enter2FaDialog(f.ffi);  // Enter sends whatever was typed
  setText(codeField(top(f.env))->field(), "12");
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  EXPECT_EQ(f.ffi.codes.back(), f.sid() + "|12|false");
}

TEST(ShellConnectionDialogs, WrongPasswordRetriesAndBlockedByRemoteWaitsForElevation) {
  Fixture f;
  wrongPasswordDialog(f.ffi, "re-input-password", "Wrong Password", "Do you want to enter again?");
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  f.env.clock.flush();
  EXPECT_TRUE(lineIn(top(f.env), "password"));

  auto& m = f.ffi.dialogManager();
  m.dismissAll();
  showOnBlockDialog(f.sid(), "on-uac", "Prompt", "uac_tip", m);
  // The body is translated once more as every message box text is.
  EXPECT_TRUE(engine::testing::findByText(top(f.env), "T(T(uac_tip)\nT(request_elevation_tip))"));
  m.dismissAll();
  showOnBlockDialog(f.sid(), "on-foreground-elevated", "Prompt", "fg_tip", m);
  EXPECT_TRUE(engine::testing::findByText(top(f.env), "T(T(fg_tip)\n\nT(request_elevation_tip))"));
  engine::testing::tap(button(f.env, "Request Elevation"));
  f.env.clock.flush();
  showOnBlockDialog(f.sid(), "on-uac", "Prompt", "uac_tip", m);  // the request is open: nothing new
  EXPECT_EQ(m.openTags(), std::vector<std::string>{f.sid() + "-request-elevation"});
}

TEST(ShellConnectionDialogs, WindowsSessionsRestartAndSwitchSides) {
  Fixture f;
  auto& m = f.ffi.dialogManager();
  showWindowsSessionsDialog("T", "t", m, f.sid(), "not json");
  EXPECT_TRUE(m.openTags().empty());
  showWindowsSessionsDialog("T", "t", m, f.sid(), R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP"}])");
  engine::testing::pressKey(top(f.env), Qt::Key_Escape);
  EXPECT_EQ(m.openTags().size(), 1u);
  engine::testing::tap(button(f.env, "Connect"));
  EXPECT_EQ(f.env.dialogs.calls, std::vector<std::string>{"sessionSendSelectedSessionId(" + f.sid() + ",1)"});

  f.env.dialogs.calls.clear();
  auto restart = showRestartRemoteDevice(f.ffi.peerInfo(), "123456789", f.sid(), m);
  EXPECT_TRUE(engine::testing::findByText(top(f.env), "T(Are you sure you want to restart) \nalice@srv-07(123456789) ?"));
  engine::testing::pressKey(top(f.env), Qt::Key_Escape);
  QCoro::waitFor(restart);
  EXPECT_TRUE(f.env.dialogs.calls.empty());
  restart = showRestartRemoteDevice(f.ffi.peerInfo(), "123456789", f.sid(), m);
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  QCoro::waitFor(restart);
  EXPECT_EQ(f.env.dialogs.calls, std::vector<std::string>{"sessionRestartRemoteDevice(" + f.sid() + ")"});

  showConfirmSwitchSidesDialog(f.sid(), "123456789", m);
  engine::testing::tap(button(f.env, "OK"));
  f.env.clock.flush();
  EXPECT_EQ(f.env.closedConnections, std::vector<std::string>{"123456789"});
}

TEST(ShellConnectionDialogs, CloseAsksForTheNoteWhenDueElseConfirms) {
  Fixture f;
  auto closing = clientClose(f.sid(), f.ffi);
  EXPECT_TRUE(engine::testing::findByText(top(f.env), "T(Are you sure to close the connection?)"));
  engine::testing::tap(button(f.env, "OK"));
  QCoro::waitFor(closing);
  EXPECT_EQ(f.env.closedConnections.size(), 1u);

  askable(f);
  closing = clientClose(f.sid(), f.ffi);
  ASSERT_TRUE(engine::testing::findByKey(top(f.env), "noteField"));
  engine::testing::tap(button(f.env, "Cancel"));
  QCoro::waitFor(closing);
  EXPECT_EQ(f.env.closedConnections.size(), 1u);  // cancelled: the session stays
}

TEST(ShellSessionDialogs, TrackpadSpeedIsValidatedAndSentOnlyWhenChanged) {
  struct {
    std::string text;
    bool accepted;
  } cases[] = {{"9", false}, {"10", true}, {"1000", true}, {"1001", false}, {"abc", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(validTrackpadSpeed(c.text).has_value(), c.accepted) << c.text;

  Fixture f;
  f.ffi.speed = 120;
  trackpadSpeedDialog(f.sid(), f.ffi);
  auto* field = engine::testing::findByKeyAs<QLineEdit>(top(f.env), "trackpadField");
  field->setText("1001");
  emit field->textEdited("1001");
  engine::testing::tap(button(f.env, "OK"));
  EXPECT_TRUE(engine::testing::findByText(f.env.window.get(), "T(Invalid format): 10-1000"));
  EXPECT_FALSE(f.env.dialogs.called("sessionSetTrackpadSpeed"));
  field = engine::testing::findByKeyAs<QLineEdit>(top(f.env), "trackpadField");
  field->setText("120");
  emit field->textEdited("120");
  engine::testing::tap(button(f.env, "OK"));
  f.env.clock.flush();
  EXPECT_FALSE(f.env.dialogs.called("sessionSetTrackpadSpeed"));  // unchanged: closed without a call
  EXPECT_TRUE(f.ffi.dialogManager().openTags().empty());

  trackpadSpeedDialog(f.sid(), f.ffi);
  engine::testing::findByKeyAs<QSlider>(top(f.env), "trackpadSlider")->setValue(300);
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  f.env.clock.flush();
  EXPECT_EQ(f.env.dialogs.calls, std::vector<std::string>{"sessionSetTrackpadSpeed(" + f.sid() + ",300)"});
  EXPECT_EQ(f.ffi.speedReads, 1);
}

// The fake core numbers a version by its length: "1.1" is older than "1.2.0" and "1.2.2",
// "1.3.0.0" newer than both.
TEST(ShellSessionDialogs, CustomQualityFollowsThePeersVersionAndSendsTheOpeningValuesOnce) {
  Fixture f;
  f.ffi.peer.version = "1.3.0.0";
  f.env.dialogs.customImageQuality = {1500};
  f.env.dialogs.sessionOptions["custom-fps"] = "200";
  QCoro::waitFor(customImageQualityDialog(f.sid(), "123456789", f.ffi));
  auto* quality = engine::testing::findByKeyAs<QSlider>(top(f.env), "qualitySlider");
  ASSERT_TRUE(quality);
  EXPECT_EQ(quality->value(), 1500);
  EXPECT_EQ(quality->maximum(), 2000);
  auto* fps = engine::testing::findByKeyAs<QSlider>(top(f.env), "fpsSlider");
  ASSERT_TRUE(fps);
  EXPECT_EQ(fps->value(), 30);  // 200 is out of range
  f.env.dialogs.calls.clear();
  quality->setValue(70);
  f.env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(f.env.dialogs.calls, (std::vector<std::string>{"sessionSetCustomImageQuality(" + f.sid() + ",70)",
                                                           "sessionSetCustomFps(" + f.sid() + ",30)"}));
  f.env.dialogs.calls.clear();
  engine::testing::tap(button(f.env, "Close"));
  f.env.clock.flush();
  EXPECT_TRUE(f.env.dialogs.calls.empty());
  EXPECT_TRUE(f.ffi.dialogManager().openTags().empty());

  // A peer older than 1.2.2 (and 1.2.0): 1500 opens at 50, and no frame rate at all.
  Fixture old;
  old.ffi.peer.version = "1.1";
  old.env.dialogs.customImageQuality = {1500};
  QCoro::waitFor(customImageQualityDialog(old.sid(), "1", old.ffi));
  EXPECT_EQ(engine::testing::findByKeyAs<QSlider>(top(old.env), "qualitySlider")->value(), 50);
  EXPECT_EQ(engine::testing::findByKeyAs<QSlider>(top(old.env), "qualitySlider")->maximum(), 100);
  EXPECT_FALSE(engine::testing::findByKey(top(old.env), "fpsSlider"));
  old.env.dialogs.calls.clear();
  engine::testing::tap(button(old.env, "Close"));
  old.env.clock.flush();
  EXPECT_EQ(old.env.dialogs.calls, std::vector<std::string>{"sessionSetCustomImageQuality(" + old.sid() + ",50)"});

  // A newer peer on the public server without a direct road: neither.
  Fixture relayed;
  relayed.ffi.peer.version = "1.3.0.0";
  relayed.env.dialogs.publicServer = true;
  QCoro::waitFor(customImageQualityDialog(relayed.sid(), "1", relayed.ffi));
  EXPECT_FALSE(engine::testing::findByKey(top(relayed.env), "fpsSlider"));
  EXPECT_EQ(engine::testing::findByKeyAs<QSlider>(top(relayed.env), "qualitySlider")->maximum(), 100);
}

TEST(ShellSessionDialogs, OsPasswordIsTrimmedAndTypedOnlyWithTheLoginFlag) {
  Fixture f;
  int closed = 0;
  QCoro::waitFor(showSetOSPassword(f.sid(), true, f.ffi.dialogManager(), std::string("   "), [&] { ++closed; }));
  qobject_cast<QCheckBox*>(engine::testing::findByKey(top(f.env), "check-Auto Login"))->setChecked(false);
  engine::testing::pressKey(top(f.env), Qt::Key_Return);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(f.env.dialogs.sessionOptions["os-password"], "");
  EXPECT_EQ(f.env.dialogs.sessionOptions["auto-login"], "");
  EXPECT_FALSE(f.env.dialogs.called("sessionInputOsPassword"));

  f.env.dialogs.sessionOptions["os-password"] = " pass ";
  f.env.dialogs.sessionOptions.erase("auto-login");
  QCoro::waitFor(showSetOSPassword(f.sid(), true, f.ffi.dialogManager(), std::nullopt, {}));
  EXPECT_TRUE(qobject_cast<QCheckBox*>(engine::testing::findByKey(top(f.env), "check-Auto Login"))->isChecked());
  engine::testing::tap(button(f.env, "OK"));
  EXPECT_EQ(f.env.dialogs.sessionOptions["os-password"], "pass");
  EXPECT_EQ(f.env.dialogs.sessionOptions["auto-login"], "Y");
  EXPECT_TRUE(f.env.dialogs.called("sessionInputOsPassword(" + f.sid() + ",pass)"));
}

TEST(ShellSessionDialogs, PressesUnderTheOverlayAreSwallowed) {
  Fixture f;
  int pressed = 0;
  auto* under = new QPushButton("under", f.env.window.get());
  QObject::connect(under, &QPushButton::clicked, [&] { ++pressed; });
  under->setGeometry(5, 5, 60, 30);
  under->show();
  enterPasswordDialog(f.ffi);
  ASSERT_TRUE(top(f.env));
  QWidget* at = f.env.window->childAt(QPoint(20, 20));
  ASSERT_TRUE(at);
  QTest::mouseClick(at, Qt::LeftButton, {}, at->mapFrom(f.env.window.get(), QPoint(20, 20)));
  EXPECT_EQ(pressed, 0);
  EXPECT_NE(at, under);
}

TEST(ShellScreenshot, NoteDialogAndLoginPromptInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    for (const char* which : {"note", "login"}) {
      ShellTestEnv env;
      env.core.translations = {{"Close", "Close"},
                               {"Are you sure to close the connection?", "Are you sure to close the connection?"},
                               {"input note here", "input note here"},
                               {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
                               {"OK", "OK"},
                               {"Cancel", "Cancel"},
                               {"Password Required", "Password Required"},
                               {"verify_corvexa_password_tip", "Enter the password of the remote computer."},
                               {"Password", "Password"},
                               {"Enter your password", "Enter your password"},
                               {"Remember password", "Remember password"},
                               {"Username", "Username"},
                               {"terminal-admin-login-tip", "Sign in with an account of the remote computer."}};
      QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
      auto* window = env.makeWindow(680, 520);
      window->setStyleSheet(QStringLiteral("QWidget#window { background: #%1; }")
                                .arg(env.ctx.theme().current().scaffoldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0')));
      FakeFFI ffi(env.ctx);
      std::optional<QCoro::Task<bool>> note;
      if (std::string(which) == "note") {
        env.core.localOptions["allow-ask-for-note"] = "Y";
        env.dialogs.auditServer = "https://api";
        env.dialogs.auditGuid = "g";
        note.emplace(showConnEndAuditDialogCloseCanceled(env.ctx, ffi));
      } else {
        enterUserLoginAndPasswordDialog(ffi);
      }
      env.clock.advance(std::chrono::milliseconds(100));
      const QString path = (QString::fromUtf8(TARNWICK_SHELL_PNG_DIR) + QStringLiteral("/%1_%2.png"))
                               .arg(which)
                               .arg(QString::fromStdString(toShortString(mode)));
      ASSERT_TRUE(engine::testing::savePng(window, path)) << path.toStdString();
      ffi.dialogManager().dismissAll();
    }
  }
}

}  // namespace
}  // namespace tarnwick::app
