/*
 * Gives a test a running Qt application, an opened core library and a table of function pointers
 * into it. The constructor sets the environment variables, opens the library, resolves the
 * pointers and resets the core, in that order. Tests then script answers, let queued work through
 * with pump or pumpUntil, and read back the calls the core recorded. The destructor drains queued
 * work before it resets the core again.
 */
#include "app/native/tests/bridge_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef TARNWICK_TESTS_RUN_AN_ENGINE
#include <QApplication>
#include <nlohmann/json.hpp>
#endif

namespace tarnwick::app::testing {

// Safe to call repeatedly, since an existing application is kept. The platform variable has to be
// set before the application is built, because QApplication picks its platform plugin at that
// point.
void ensureApplication() {
  // Qt keeps a reference to argc and uses argv for as long as the application lives, so these are
  // static.
  static int argc = 1;
  static char name[] = "app_native_tests";
  static char* argv[] = {name, nullptr};
  // The test runner hands over one environment variable only; no display is ever wanted.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TARNWICK_TESTS_RUN_AN_ENGINE
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
#else
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
#endif
}

namespace {

// A missing symbol fails the test but leaves fn null and lets the remaining lookups go on, so one
// run reports every missing symbol.
template <typename Fn>
void resolve(const CoreLibrary& library, Fn& fn, const char* symbol) {
  auto address = library.lookup(symbol);
  if (!address) ADD_FAILURE() << address.error();
  else fn = reinterpret_cast<Fn>(*address);
}

}  // namespace

BridgeEnvironmentForTesting::BridgeEnvironmentForTesting() {
  ensureApplication();
  // The stand-in keeps its state here; it reads the variable when the library first starts.
  qputenv("CORVEXA_STANDIN_DIR", _dir.path().toUtf8());
  // This computer's Windows tree (platform/fs) of the stand-in's file calls.
  qputenv("TARNWICK_SYSTEM_ROOT", (_dir.path() + "/system").toUtf8());
  auto library = CoreLibrary::open();
  if (!library) {
    ADD_FAILURE() << "cannot open the stand-in core: " << library.error();
    // ADD_FAILURE does not stop the test. Returning here leaves the control pointers null, which
    // is why the destructor and the pumps check them before calling.
    return;
  }
  _library = *library;
  resolve(*_library, _control.script, "corvexa_standin_script");
  resolve(*_library, _control.takeCalls, "corvexa_standin_take_calls");
  resolve(*_library, _control.freeText, "corvexa_standin_free");
  resolve(*_library, _control.flush, "corvexa_standin_flush");
  resolve(*_library, _control.emitEvent, "corvexa_standin_emit_event");
  resolve(*_library, _control.sessionEvent, "corvexa_standin_session_event");
  resolve(*_library, _control.pushFrame, "corvexa_standin_push_frame");
  resolve(*_library, _control.pushCursor, "corvexa_standin_push_cursor");
  resolve(*_library, _control.closeSession, "corvexa_standin_close_session");
  resolve(*_library, _control.pushEmptyFrame, "corvexa_standin_push_empty_frame");
  resolve(*_library, _control.frameCounts, "corvexa_standin_frame_counts");
  resolve(*_library, _control.setPeerDescription, "corvexa_standin_set_peer_description");
  resolve(*_library, _control.moveCursor, "corvexa_standin_move_cursor");
  resolve(*_library, _control.selectCursor, "corvexa_standin_select_cursor");
  resolve(*_library, _control.setFrameRate, "corvexa_standin_set_frame_rate");
  resolve(*_library, _control.setDisplaySize, "corvexa_standin_set_display_size");
  resolve(*_library, _control.setAppName, "corvexa_standin_set_app_name");
  resolve(*_library, _control.setBuildinOption, "corvexa_standin_set_buildin_option");
  resolve(*_library, _control.setState, "corvexa_standin_set_state");
  resolve(*_library, _control.liveSyncReturns, "corvexa_standin_live_sync_returns");
  resolve(*_library, _control.liveArgumentRecords, "corvexa_standin_live_argument_records");
  resolve(*_library, _control.reset, "corvexa_standin_reset");
  resolve(*_library, _control.setAuditServer, "corvexa_standin_set_audit_server");
  resolve(*_library, _control.setPrinterNames, "corvexa_standin_set_printer_names");
  resolve(*_library, _control.qualityStatus, "corvexa_standin_quality_status");
  resolve(*_library, _control.setFilePace, "corvexa_standin_set_file_pace");
  resolve(*_library, _control.stepFileJobs, "corvexa_standin_step_file_jobs");
  resolve(*_library, _control.fileClipboard, "corvexa_standin_file_clipboard");
  resolve(*_library, _control.controlMarks, "corvexa_standin_control_marks");
  if (_control.reset) _control.reset(true);
}

BridgeEnvironmentForTesting::~BridgeEnvironmentForTesting() {
  // Queued posts are delivered while the library and folder members still exist, and the reset
  // follows once they are through.
  if (_control.flush) _control.flush();
  pump();
  if (_control.reset) _control.reset(true);
}

void BridgeEnvironmentForTesting::pump() const {
  if (_control.flush) _control.flush();
  // Handling one event can post another, so several passes are made; the fixed count keeps a
  // self-renewing event from holding the loop forever.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The bound counts turns, not time: processEvents returns at once when nothing is pending, so the
// 5 ms caps a busy turn and is not a wait. With turns at 0 this just reports done().
bool BridgeEnvironmentForTesting::pumpUntil(const std::function<bool()>& done, int turns) const {
  for (int i = 0; i < turns && !done(); ++i) {
    if (_control.flush) _control.flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

// Taking also empties the record, so a test can call this once to discard earlier calls. Null text
// counts as an empty list, and the library's own function releases the text after parsing has
// copied it.
nlohmann::json StandinControl::calls() const {
  char* text = takeCalls();
  auto parsed = nlohmann::json::parse(text ? text : "[]");
  freeText(text);
  return parsed;
}

void StandinControl::answer(const std::string& call, const nlohmann::json& plan, int times) const {
  // ASSERT_TRUE returns from this function alone; the calling test carries on after the recorded
  // failure.
  ASSERT_TRUE(script(call.c_str(), plan.dump().c_str(), times));
}

}  // namespace tarnwick::app::testing
