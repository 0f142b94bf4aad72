/*
 * Reduces UI failures and inventory timing lines to small JSON records and appends them to a log
 * file on a background thread. The process-wide message handler and async hook feed error(), and a
 * window's debug lines feed inventory(); both end in record(), which drops repeats and overload
 * before it queues a write. Free text is turned into a fixed category or a matched source position
 * before it gets that far. ProcessHooks lets several logs share one pair of hooks and chain to the
 * earlier holders.
 */
#include "app/pages/technician/tarnwick_ui_diagnostics.h"

#include <cstdio>
#include <ctime>
#include <regex>

#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

#include "app/shell/async_errors.h"
#include "app/service/tarnwick_credentials.h"
#include "app/window/window_context.h"
#include "platform/fs/locked_append.h"

namespace tarnwick::app {
namespace {

// Our sources and the toolkit's, as they appear in a stack or a message context.
const std::regex& frameExpression() {
  // The directory must follow the opening parenthesis directly, so "(app/a.cpp:12:5)" matches and
  // yields "app/a.cpp:12:5", while an absolute path such as "(/home/x/app/a.cpp:12:5)" does not.
  static const std::regex e(R"(\(((?:app|engine|base|platform|qt6|qtbase|qcoro)/[A-Za-z0-9_/.\-]{1,256}\.(?:cpp|h):[0-9]{1,8}:[0-9]{1,8})\))");
  return e;
}

const std::regex& inventoryExpression() {
  // The whole line must fit, with at least one field and only the listed names. Twelve digits at
  // most keep each number within the range of std::stoll.
  static const std::regex e(
      R"(^TW_INVENTORY event=(status_expiry|recovered|delayed)((?: (?:online|checking|total|age_ms|duration_ms|http_status)=-?[0-9]{1,12})+)$)");
  return e;
}

}  // namespace

std::string diagnosticsTime(std::chrono::system_clock::time_point t) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  const int fraction = static_cast<int>(micros % 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &utc);
  char tail[16];
  // A remainder of 500000 microseconds prints as ".500Z" and one of 500250 as ".500250Z".
  if (fraction % 1000 == 0) std::snprintf(tail, sizeof tail, ".%03dZ", fraction / 1000);
  else std::snprintf(tail, sizeof tail, ".%06dZ", fraction);
  return std::string(head) + tail;
}

TarnwickUiDiagnostics::TarnwickUiDiagnostics(std::filesystem::path file, Clock now) : _file(std::move(file)), _now(std::move(now)) {
  // With a single thread, lines reach the file in the order in which they were recorded.
  _writer.setMaxThreadCount(1);
}

// Blocks until the queued writes have run, so the last records are not lost.
TarnwickUiDiagnostics::~TarnwickUiDiagnostics() { _writer.waitForDone(); }

// The first matching rule decides. Only the category is returned, so the text itself stays out of
// the record.
std::string TarnwickUiDiagnostics::errorCategory(const std::string& text) {
  // The toolkit's and our shell's own fixed texts for the kinds of UI failure we count.
  struct Rule {
    const char* phrase;
    bool prefix;
    const char* category;
  };
  static const Rule rules[] = {
      {"Reactive value read outside its window", false, "reactive_builder"},
      {"not found in the window's registry", false, "missing_state"},
      {"used after its page was disposed", false, "disposed_state"},
      {"Recursive repaint detected", false, "build_reentrancy"},
      {"already has a layout", false, "duplicate_key"},
      {"QWidget::setMinimumSize", true, "layout_overflow"},
  };
  for (const auto& rule : rules) {
    // rfind with position 0 can match only at the start, so a prefix rule ignores its phrase in
    // the middle of a text.
    if (rule.prefix ? text.rfind(rule.phrase, 0) == 0 : text.find(rule.phrase) != std::string::npos) return rule.category;
  }
  return "unclassified";
}

// Collects matching positions in stack order up to the frame limit and skips everything else. No
// stack gives an empty list.
std::vector<std::string> TarnwickUiDiagnostics::safeFrames(const std::optional<std::string>& stack) {
  std::vector<std::string> frames;
  if (!stack) return frames;
  for (std::sregex_iterator it(stack->begin(), stack->end(), frameExpression()), end; it != end && frames.size() < kDiagnosticsMaxFrames;
       ++it)
    frames.push_back((*it)[1].str());
  return frames;
}

// "TW_INVENTORY event=delayed online=3 age_ms=1200" becomes {"event": "inventory_delayed",
// "online": 3, "age_ms": 1200}. If a field occurs twice, the later value stays.
std::optional<base::Json> TarnwickUiDiagnostics::inventoryRecord(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, inventoryExpression())) return std::nullopt;
  base::Json record = base::Json::object();
  record["event"] = "inventory_" + m[1].str();
  static const std::regex field(R"( ([a-z_]+)=(-?[0-9]{1,12}))");
  // Needs a name of its own: the iterator keeps referring to this string, and a temporary would be
  // gone before the loop runs.
  const std::string fields = m[2].str();
  for (std::sregex_iterator it(fields.begin(), fields.end(), field), end; it != end; ++it)
    record[(*it)[1].str()] = std::stoll((*it)[2].str());
  return record;
}

void TarnwickUiDiagnostics::error(const std::string& origin, const std::string& typeName, const std::string& text,
                                  const std::optional<std::string>& stack) {
  static const std::regex kind("^[A-Za-z0-9_]{1,64}$");
  base::Json record = base::Json::object();
  record["event"] = "ui_error";
  record["origin"] = origin == "framework" ? "framework" : "async";
  // A type name with other characters, such as "::" or "<", is written as "other".
  record["kind"] = std::regex_match(typeName, kind) ? typeName : "other";
  record["category"] = errorCategory(text);
  record["frames"] = safeFrames(stack);
  // The local variable hides the method of the same name, hence this->.
  this->record(std::move(record));
}

void TarnwickUiDiagnostics::inventory(const std::optional<std::string>& line) {
  if (!line) return;
  if (auto record = inventoryRecord(*line)) this->record(std::move(*record));
}

void TarnwickUiDiagnostics::record(base::Json record) {
  // Tested before the record is remembered, so one dropped here is not taken for a repeat when it
  // occurs again later.
  if (_pending.load() >= kDiagnosticsMaxPending) return;
  // Taken before the time is added; with the time in it, no two records would compare equal.
  const std::string text = base::dumpCompact(record);
  const auto now = _now();
  for (const auto& [seen, at] : _recent)
    if (seen == text && at + std::chrono::seconds(30) > now) return;
  // Matches the test above: an age of 29.9 seconds truncates to 29 and the entry stays, while at
  // 30 it goes.
  _recent.remove_if([now](const auto& entry) { return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count() > 29; });
  if (_recent.size() >= kDiagnosticsMaxRecent) _recent.pop_front();
  _recent.emplace_back(text, now);
  base::Json line = base::Json::object();
  line["time"] = diagnosticsTime(now);
  for (auto it = record.begin(); it != record.end(); ++it) line[it.key()] = it.value();
  std::string bytes = base::dumpCompact(line) + "\n";
  // Raised before the task is queued, because the task may finish and lower it at once.
  ++_pending;
  // The task gets copies of the counter's pointer, the path and the bytes, so it does not reach
  // into the log object.
  auto pending = _pendingShared;
  std::filesystem::path file = _file;
  QThreadPool* pool = &_writer;
  (void)QtConcurrent::run(pool, [pending, file, bytes] {
    platform::fs::appendUnderLock(file, bytes, kDiagnosticsCapBytes);
    --*pending;
  });
}

namespace {

// The process has one toolkit message handler and one hook for uncaught asynchronous errors,
// while each window has its log; all logs write the same file, so an error is recorded once,
// by the oldest log still there.
struct ProcessHooks {
  QtMessageHandler previousQt = nullptr;
  bool qtInstalled = false;
  AsyncErrorHook previousAsync;
  bool asyncInstalled = false;
  std::vector<std::weak_ptr<TarnwickUiDiagnostics>> logs;

  // Logs are appended as they are installed, so the front is the oldest one left. Answers null
  // when there is none.
  std::shared_ptr<TarnwickUiDiagnostics> recorder() {
    std::erase_if(logs, [](const auto& w) { return w.expired(); });
    return logs.empty() ? nullptr : logs.front().lock();
  }
};

ProcessHooks& processHooks() {
  static ProcessHooks hooks;
  return hooks;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
    const char* kind = type == QtWarningMsg ? "QtWarning" : type == QtCriticalMsg ? "QtCritical" : "QtFatal";
    std::optional<std::string> where;
    // The context carries no column, so ":1" is added to give the text the form frameExpression
    // expects.
    if (context.file) where = "(" + std::string(context.file) + ":" + std::to_string(context.line) + ":1)";
    if (auto log = processHooks().recorder()) log->error("framework", kind, message.toStdString(), where);
  }
  if (processHooks().previousQt) processHooks().previousQt(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool onAsyncError(const UncaughtAsyncError& error) {
  // The text is passed only to be classified; the type name and stack are filtered inside error().
  if (auto log = processHooks().recorder()) log->error("async", error.typeName, error.text, error.stack);
  if (processHooks().previousAsync) (void)processHooks().previousAsync(error);
  // Never handled here: the error is still reported as it would be without the log.
  return false;
}

}  // namespace

std::function<void()> installTarnwickUiDiagnosticHandlers(const std::shared_ptr<TarnwickUiDiagnostics>& log) {
  ProcessHooks& hooks = processHooks();
  std::erase_if(hooks.logs, [](const auto& w) { return w.expired(); });
  // Later logs only join the list. Installing again would make our own handler its own
  // predecessor, and passing a message on would never end.
  if (!hooks.qtInstalled) {
    hooks.previousQt = qInstallMessageHandler(onQtMessage);
    hooks.qtInstalled = true;
  }
  if (!hooks.asyncInstalled) {
    hooks.previousAsync = exchangeAsyncErrorHook(onAsyncError);
    hooks.asyncInstalled = true;
  }
  std::weak_ptr<TarnwickUiDiagnostics> weak = log;
  hooks.logs.push_back(weak);
  // Takes this log out; once no log is left, the previous holders are put back.
  return [weak] {
    ProcessHooks& h = processHooks();
    // Neither pointer ordering before the other means both share one owner, which can be told even
    // after the log is gone.
    std::erase_if(h.logs, [&weak](const auto& w) { return w.expired() || (!w.owner_before(weak) && !weak.owner_before(w)); });
    if (!h.logs.empty()) return;
    if (h.qtInstalled) qInstallMessageHandler(h.previousQt);
    if (h.asyncInstalled) exchangeAsyncErrorHook(std::move(h.previousAsync));
    // Reset only after the earlier holders are put back, since it clears them; the next install
    // then hooks in afresh.
    h = ProcessHooks{};
  };
}

void installTarnwickUiDiagnostics(WindowContext& instance) {
  if (instance.diagnostics) return;
  std::filesystem::path folder = tarnwickAppSupportFolder();
  if (folder.empty()) return;
  auto log = std::make_shared<TarnwickUiDiagnostics>(folder / kDiagnosticsFileName);
  // The instance owns the log, while the hooks refer to it weakly, so it ends with the instance.
  instance.diagnostics = log;
  // The debug output: every line to the inventory recorder first, then printed as before.
  std::weak_ptr<TarnwickUiDiagnostics> weak = log;
  instance.addLogHook([weak](const std::string& line) {
    if (auto l = weak.lock()) l->inventory(line);
  });
  // The toolkit's warnings are the view framework's errors; uncaught errors of asynchronous
  // work are the other kind.
  (void)installTarnwickUiDiagnosticHandlers(log);
}

}  // namespace tarnwick::app
