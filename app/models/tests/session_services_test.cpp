// The session's small services against the stand-in core: quality figures and their overlay,
// recording, keep-awake over a recording service, and incoming print jobs; with pictures of
// the print-job dialog, a relay hint and the quality figures over a frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

#include "app/shell/shared_state.h"
#include "app/frame/quality_monitor.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/shell/widgets/printer_options.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/recording_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/models/wakelock_manager.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

QString shot(const std::string& name) { return QString(TARNWICK_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png"; }

// Holds its FFI directly instead of opening it through openSession, so the base's sessions list
// stays empty and closing the FFI is this struct's own task. Without `started` the session is
// never started, and events come in by run.
struct Services : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  explicit Services(bool started = false) {
    initSharedStates(shell(), "peer-1");
    ConnectionTypeState::init(shell(), "peer-1");
    ffi = FFI::create(*window);
    if (started) {
      // The listener is attached before the start, so that events the start brings about find it
      // in place.
      ffi->ffiModel().updateEventListener(ffi->sessionId(), "peer-1");
      ffi->start("peer-1");
      pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); });
    }
  }
  ~Services() {
    // This destructor runs before the base's, so the FFI closes while the window, its root and the
    // host still live.
    if (ffi) QCoro::waitFor(ffi->close());
  }
  void run(const std::string& json) {
    QCoro::waitFor(ffi->ffiModel().dispatch(base::Json::parse(json), ffi->sessionId(), "peer-1"));
  }
  // An absent result reads as "?", which no test expects, so it cannot pass for an option that is
  // stored empty.
  std::string localOption(const std::string& key) { return shell().core().mainGetLocalOption(key).value_or("?"); }
  void setLocalOption(const std::string& key, const std::string& value) {
    QCoro::waitFor(ffi->core()->mainSetLocalOption(key, value));
  }
  QWidget* dialog(const char* name) { return host.rootWidget()->findChild<QWidget*>(name); }
};

TEST(SessionServicesTest, FramesPerSecondOfEveryShownDisplayAndTheDelayRow) {
  Services s;
  auto& peer = *s.ffi->ffiModel().peerInfo;
  // Display -1 means all displays, so the figure joins one number for each of the two.
  peer.currentDisplay = -1;
  peer.displays.set({Display{}, Display{}});
  auto& quality = s.ffi->qualityMonitorModel();
  QualityMonitor view(quality);
  // The frame rates are a JSON object packed in a string, keyed by display index: 30 for display 0
  // and 0 for display 1 give "30 0".
  s.run(R"({"name":"update_quality_status","speed":"1.5MB/s","fps":"{\"0\":30,\"1\":0}","delay":"40"})");
  EXPECT_EQ(quality.data().fps, "30 0");
  EXPECT_EQ(view.rowsForTesting()[2].second, "40ms");
  // This event carries no delay, and both frame rates end at 0; the delay row then reads 0ms and
  // not the earlier 40ms.
  s.run(R"({"name":"update_quality_status","speed":"","fps":"{\"0\":0}"})");
  EXPECT_EQ(quality.data().speed, "1.5MB/s");  // an empty figure keeps the old one
  EXPECT_EQ(quality.data().fps, "0 0");
  EXPECT_EQ(view.rowsForTesting()[2].second, "0ms");
  peer.currentDisplay = 1;
  s.run(R"({"name":"update_quality_status","fps":"{\"0\":25}"})");
  EXPECT_EQ(quality.data().fps, "0 0");  // no figure for display 1: it stays
  peer.currentDisplay = -1;
  // Fractions are cut off, not rounded (29.97 gives 29), and a number far beyond the integer range
  // is printed in exponent form instead of being converted.
  s.run(R"({"name":"update_quality_status","fps":"{\"0\":29.97,\"1\":1e300}"})");
  EXPECT_EQ(quality.data().fps, "29 1e+300");
  // Frame rates that do not parse must not stop the rest of the event: the codec beside them is
  // still taken. The row checked last has had no figure in this test, so it shows a dash before
  // its unit.
  s.run(R"({"name":"update_quality_status","fps":"not json","codec_format":"VP9"})");
  EXPECT_EQ(quality.data().codecFormat, "VP9");
  EXPECT_EQ(view.rowsForTesting()[3].second, "-kb");
}

TEST(SessionServicesTest, TheMonitorShowsOnlyWhenTheToggleIsOn) {
  Services s;
  auto& quality = s.ffi->qualityMonitorModel();
  int notified = 0;
  quality.addListener([&] { ++notified; });
  // The option is off and the model already hides the monitor, so the check changes nothing and
  // must not notify.
  QCoro::waitFor(quality.checkShowQualityMonitor(s.ffi->sessionId()));
  EXPECT_FALSE(quality.show());
  EXPECT_EQ(notified, 0);
  QCoro::waitFor(s.ffi->core()->sessionToggleOption(s.ffi->sessionId(), "show-quality-monitor"));
  // The toggle is kept by the core; this check brings the model into line with it, and the two
  // steps together notify once.
  QCoro::waitFor(quality.checkShowQualityMonitor(s.ffi->sessionId()));
  EXPECT_TRUE(quality.show());
  EXPECT_EQ(notified, 1);
}

TEST(SessionServicesTest, RecordingRefreshesFirstAndFollowsOnlyTheCore) {
  Services s(true);
  auto& recording = s.ffi->recordingModel();
  // callsOf moves the pending calls into taken whatever name it is given, so clearing taken next
  // forgets the calls made by the start.
  s.callsOf("");
  s.taken.clear();
  // The core takes both requests and reports nothing yet.
  s.standin().answer("session_record_screen", {{"value", nullptr}}, 2);
  QCoro::waitFor(recording.toggle());
  const auto calls = s.callsOf("session_refresh");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(s.callsOf("session_record_screen").at(0)["start"], true);
  QCoro::waitFor(recording.toggle());  // the core has not answered yet: start again
  EXPECT_EQ(s.callsOf("session_record_screen").at(1)["start"], true);
  EXPECT_FALSE(recording.start);
  // The status event is what moves the model's flag, and its "true" is a string, not a JSON
  // boolean.
  s.standin().sessionEvent(s.ffi->sessionId().c_str(), R"({"name":"record_status","start":"true"})");
  ASSERT_TRUE(s.pumpUntil([&] { return recording.start; }));
  s.taken.clear();
  QCoro::waitFor(recording.toggle());
  EXPECT_TRUE(s.callsOf("session_refresh").empty());
  EXPECT_EQ(s.callsOf("session_record_screen").at(0)["start"], false);
  ASSERT_TRUE(s.pumpUntil([&] { return !recording.start; }));
}

// The window closes while the core refreshes the first of two displays for a recording; its
// aggregate lives on (held by a page that is closing). Neither the second display's refresh
// nor the recording reaches the window's core.
TEST(SessionServicesTest, ARecordingWhoseWindowClosesWhileTheDisplaysRefreshGoesNoFurther) {
  testing::SessionWindow s;
  std::shared_ptr<FFI> ffi = s.openSession("peer-1");
  auto& pi = *ffi->ffiModel().peerInfo;
  Display d;
  d.width = 1920;
  d.height = 1080;
  pi.displays.set({d, d});
  pi.currentDisplay = -1;
  s.callsOf("");
  s.taken.clear();
  // Not awaited: the toggle runs up to the first display's refresh and stays suspended there,
  // which the two assertions below confirm before the window is torn down.
  auto toggling = ffi->recordingModel().toggle();
  ASSERT_EQ(s.callsOf("session_refresh").size(), 1u);
  ASSERT_FALSE(toggling.isReady());
  // Takes the window down by hand in the order of close(), but without closeSessions: that would
  // turn the loop and let the refresh finish, and it would wait for an aggregate that `ffi` keeps
  // alive.
  s.sessions.clear();
  s.window = nullptr;
  s.root.reset();
  // Gives the suspended toggle its chance to resume; the count below still includes the first
  // refresh, so 1 means no second one was sent.
  for (int turn = 0; turn < 20; ++turn) s.env.pump();
  EXPECT_EQ(s.callsOf("session_refresh").size(), 1u);
  EXPECT_TRUE(s.callsOf("session_record_screen").empty());
}

// The calls sit behind a shared pointer because the service itself is moved into the manager,
// while the test goes on reading them.
struct RecordingKeepAwake final : platform::gui::KeepAwake {
  std::shared_ptr<std::vector<bool>> calls = std::make_shared<std::vector<bool>>();
  void setAwake(bool awake) override { calls->push_back(awake); }
};

TEST(SessionServicesTest, KeepAwakeHoldsWhileAPageIsOpenAndFollowsTheOption) {
  Services s;
  auto service = std::make_unique<RecordingKeepAwake>();
  auto calls = service->calls;
  auto& manager = WakelockManager::useForTesting(s.shell(), std::move(service));
  s.setLocalOption("keep-awake-during-outgoing-sessions", "N");
  manager.enable("page-1");
  // Releasing a page that was never enabled must not reach the service either.
  manager.disable("page-2");
  EXPECT_TRUE(calls->empty());
  s.setLocalOption("keep-awake-during-outgoing-sessions", "");
  manager.enable("page-1");
  manager.enable("page-2");
  // page-2 still holds the device awake, so the service hears nothing: it is called only for the
  // first holder and after the last one.
  manager.disable("page-1");
  EXPECT_EQ(*calls, std::vector<bool>{true});
  EXPECT_TRUE(manager.held());
  manager.disable("page-2");
  EXPECT_EQ(*calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(manager.held());
}

TEST(SessionServicesTest, ThePrinterListHasThreeToEightRows) {
  // A row is 30 high: 2 printers still get 3 rows (90), 5 get 5 (150), and 12 stop at 8 (240),
  // beyond which the list scrolls.
  EXPECT_EQ(printerListHeight(2), 90);
  EXPECT_EQ(printerListHeight(5), 150);
  EXPECT_EQ(printerListHeight(12), 240);
}

TEST(SessionServicesTest, ARemovedSavedPrinterRewritesBothOptions) {
  Services s;
  s.standin().setPrinterNames(R"(["Office", "Lab", "TarnwickTechnician Printer"])");
  s.setLocalOption("printer-incomming-job-action", "selected");
  // The saved name is not among the printers, so the load falls back to the first one and drops
  // the "selected" action that went with the old name.
  s.setLocalOption("printer-selected-name", "Gone");
  const auto options = PrinterOptions::load(s.shell());
  EXPECT_EQ(options.action, "");
  EXPECT_EQ(options.printerName, "Office");
  EXPECT_EQ(options.printerNames, (std::vector<std::string>{"Office", "Lab"}));
  // load returns before its writes are stored, hence the wait.
  ASSERT_TRUE(s.pumpUntil([&] { return s.localOption("printer-selected-name") == "Office"; }));
  EXPECT_EQ(s.localOption("printer-incomming-job-action"), "");
  // An action the dialog does not know is read as no choice.
  s.setLocalOption("printer-incomming-job-action", "surprise");
  EXPECT_EQ(PrinterOptions::load(s.shell()).action, "");
}

TEST(SessionServicesTest, OkOnTheDefaultPrinterWithSavingStoresEmptyChoices) {
  Services s;
  s.standin().setPrinterNames(R"(["Office", "Lab"])");
  s.setLocalOption("printer-selected-name", "Lab");
  s.setLocalOption("allow-printer-dialog-save", "Y");
  s.run(R"({"name":"printer_request","id":7,"path":"/spool/job-7.xps"})");
  auto* dialog = s.dialog("printJobDialog");
  ASSERT_NE(dialog, nullptr);
  // Lab is saved as a name, but no "selected" action goes with it, so the dialog starts on the
  // default printer.
  EXPECT_TRUE(dialog->findChild<QRadioButton*>("defaultPrinter")->isChecked());
  EXPECT_TRUE(dialog->findChild<QCheckBox*>("saveSettings")->isChecked());
  EXPECT_EQ(dialog->findChild<QScrollArea*>("printerList")->height(), 90);
  dialog->findChild<QPushButton*>("button-OK")->click();
  // callsOf keeps what it has gathered, so asking again after the wait still finds the answer.
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_printer_response").empty(); }));
  const auto answer = s.callsOf("session_printer_response")[0];
  EXPECT_EQ(answer["id"], 7);
  EXPECT_EQ(answer["path"], "/spool/job-7.xps");
  // An empty name in the answer stands for the default printer.
  EXPECT_EQ(answer["printerName"], "");
  ASSERT_TRUE(s.pumpUntil([&] { return s.localOption("printer-selected-name").empty(); }));
  EXPECT_EQ(s.localOption("printer-incomming-job-action"), "");
  EXPECT_TRUE(s.ffi->dialogManager().openTags().empty());
}

TEST(SessionServicesTest, CancelWithDontShowAgainDismissesAndAnswersNothing) {
  Services s;
  s.standin().setPrinterNames(R"(["Office"])");
  s.run(R"({"name":"printer_request","id":8,"path":"/spool/job-8.xps"})");
  auto* dialog = s.dialog("printJobDialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QCheckBox*>("dontShowAgain")->click();
  // The dialog is looked up again after each click, so the test does not rely on the widget
  // surviving the change.
  s.dialog("printJobDialog")->findChild<QPushButton*>("button-Cancel")->click();
  ASSERT_TRUE(s.pumpUntil([&] { return s.localOption("printer-incomming-job-action") == "dismiss"; }));
  // Checked after the option was stored, when the loop has already turned, so an answer sent by
  // the cancel would have shown up.
  EXPECT_TRUE(s.callsOf("session_printer_response").empty());
  EXPECT_EQ(s.localOption("allow-printer-auto-print"), "");
}

TEST(SessionServicesTest, ChoosingAPrinterAndDontShowAgainEnablesAutomaticPrinting) {
  Services s;
  s.standin().setPrinterNames(R"(["Office", "Lab"])");
  s.run(R"({"name":"printer_request","id":9,"path":"/spool/job-9.xps"})");
  s.dialog("printJobDialog")->findChild<QRadioButton*>("selectedPrinter")->click();
  auto rows = s.dialog("printJobDialog")->findChildren<QWidget*>("printerRow");
  ASSERT_EQ(rows.size(), 2);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // The row is worked by a bare left-button release, sent straight to it; the second row is Lab.
  QApplication::sendEvent(rows[1], &release);
  s.dialog("printJobDialog")->findChild<QCheckBox*>("dontShowAgain")->click();
  s.dialog("printJobDialog")->findChild<QPushButton*>("button-OK")->click();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_printer_response").empty(); }));
  EXPECT_EQ(s.callsOf("session_printer_response")[0]["printerName"], "Lab");
  // Automatic printing is switched on only by OK together with "don't show again"; the cancel
  // above leaves it unset.
  ASSERT_TRUE(s.pumpUntil([&] { return s.localOption("allow-printer-auto-print") == "Y"; }));
  EXPECT_EQ(s.localOption("printer-selected-name"), "Lab");
  EXPECT_EQ(s.localOption("printer-incomming-job-action"), "selected");
}

TEST(SessionServicesTest, PicturesOfThePrintJobDialogARelayHintAndTheQualityFigures) {
  {
    Services s;
    s.host.rootWidget()->resize(760, 560);
    s.host.rootWidget()->show();
    s.standin().setPrinterNames(R"(["Office LaserJet", "Lab Color", "Reception"])");
    s.run(R"({"name":"printer_request","id":1,"path":"/spool/job-1.xps"})");
    // Runs the timers due within 50 ms of virtual time, so the picture shows the dialog after they
    // have fired; real time does not move them.
    s.advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(engine::testing::savePng(s.host.rootWidget(), shot("print_job_dialog")));
  }
  {
    Services s;
    s.host.rootWidget()->resize(760, 460);
    s.host.rootWidget()->show();
    s.run(R"({"name":"msgbox","type":"relay-hint2","title":"Connection Error","text":"Failed to connect via rendezvous server","link":""})");
    s.advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(engine::testing::savePng(s.host.rootWidget(), shot("relay_hint_dialog")));
  }
  Services s(true);
  s.host.rootWidget()->resize(960, 540);
  s.host.rootWidget()->show();
  QCoro::waitFor(s.ffi->core()->sessionToggleOption(s.ffi->sessionId(), "show-quality-monitor"));
  QCoro::waitFor(s.ffi->qualityMonitorModel().checkShowQualityMonitor(s.ffi->sessionId()));
  s.standin().pushFrame(s.ffi->sessionId().c_str(), 0);
  // Frame takes the image's pointer once, in its constructor, so the first image must have arrived
  // before it is built.
  ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->imageModel().image() != nullptr; }));
  s.standin().qualityStatus(s.ffi->sessionId().c_str(), "null");
  ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->qualityMonitorModel().data().fps.has_value(); }));
  // Paints an image it does not own: the ImageModel must keep that image for as long as this
  // widget may repaint.
  struct Frame final : QWidget {
    const QImage* image;
    Frame(const QImage* i, QWidget* parent) : QWidget(parent), image(i) {}
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.drawImage(rect(), *image);
    }
  };
  auto* frame = new Frame(s.ffi->imageModel().image(), s.host.rootWidget());
  frame->setGeometry(0, 0, 960, 540);
  frame->show();
  // A child of the frame, so it is drawn over the picture and is deleted along with it.
  auto* monitor = new QualityMonitor(s.ffi->qualityMonitorModel(), frame);
  EXPECT_TRUE(monitor->isVisible());
  EXPECT_EQ(monitor->rowsForTesting()[1].second, "30");
  EXPECT_TRUE(engine::testing::savePng(s.host.rootWidget(), shot("quality_monitor")));
  delete frame;  // the overlay goes before the session whose model it listens to
}

}  // namespace
}  // namespace tarnwick::app::models
