/*
 * Turns two kinds of state into compact JSON records and hands them to writeStateFile, with the
 * building of a record kept apart from its writing. On the failure path a Failure gives the time
 * and the error text, and a configuration read's error found inside it adds the stage, reason and
 * attempts. On the progress path a CycleActivity snapshot becomes one record. Both writers used
 * without a result drop a failed write.
 */
#include "host/dunmere_diagnostics.h"

#include "host/data_dir.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere_failures.h"

namespace tarnwick::host {
namespace {

std::string rfc3339(std::chrono::system_clock::time_point t) { return dunmere::formatRfc3339(dunmere::TimeValue::fromSystem(t).utc()); }

// A short name of the kind of a configuration read's cause.
std::string causeType(const dunmereConfigurationError& e) {
  // The order decides here: an HTTP status answer is named so whatever Reason says, and whatever
  // matches no test ends as "network".
  if (e.Cause.is(ErrorKind::api)) return "http-status";
  if (e.Reason == "invalid-response") return "invalid-response";
  if (e.Reason == "cancelled" || e.Cause.is(ErrorKind::canceled)) return "cancelled";
  if (e.Reason == "timeout") return "timeout";
  return "network";
}

}  // namespace

std::string cutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. With "aé" (61 C3 A9) and limit 2 it is A9, so end moves back to 1 and the result is
  // "a".
  std::size_t end = limit;
  // Back off the continuation bytes of a sequence that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

base::Json dunmereLocalFailure(std::chrono::system_clock::time_point checkedAt, const platform::fs::Failure& err) {
  base::Json record = base::Json::object();
  record["checkedAt"] = rfc3339(checkedAt);
  record["error"] = cutUtf8(err.message(), kDunmereErrorTextLimit);
  if (auto cfg = findDunmereConfigurationError(err)) {
    // With an empty message both cause keys are left out, while stage, reason and attempts are
    // still written.
    if (!cfg->Cause.message.empty()) {
      record["cause"] = cutUtf8(cfg->Cause.message, kDunmereErrorTextLimit);
      record["causeType"] = causeType(*cfg);
    }
    record["stage"] = "configuration";
    record["reason"] = cfg->Reason;
    record["attempts"] = cfg->Attempts;
  }
  return record;
}

void writeDunmereFailure(std::chrono::system_clock::time_point checkedAt, const std::optional<platform::fs::Failure>& err) {
  // Without a failure nothing is written, so this call leaves the record of an earlier one as it
  // was.
  if (!err) return;
  (void)writeStateFile(dataDir(), kDunmereLastErrorFile, base::dumpCompact(dunmereLocalFailure(checkedAt, *err)));
}

base::Json dunmereProgressRecord(std::chrono::system_clock::time_point writtenAt, const dunmere::CycleActivity& a) {
  base::Json record = base::Json::object();
  record["schema"] = 1;
  record["cycleId"] = a.CycleID;
  record["phase"] = a.Phase;
  record["snapshotAt"] = rfc3339(writtenAt);
  // A default time_point means that no finish time is set. The key is then still written, with a
  // default TimeValue as its text.
  record["finishedAt"] = a.FinishedAt == std::chrono::system_clock::time_point{} ? dunmere::formatRfc3339(dunmere::TimeValue{})
                                                                     : dunmere::formatRfc3339(dunmere::TimeValue::fromSystem(a.FinishedAt));
  if (a.Inspection) {
    const auto& r = *a.Inspection;
    record["inspection"] = {{"received", r.Received},   {"total", r.Total},
                            {"files", r.Files},         {"totalFiles", r.TotalFiles},
                            {"lastProgressAt", dunmere::formatRfc3339(r.LastProgressAt)},
                            {"completed", r.Completed}, {"stage", r.Stage},
                            {"inspection", r.Inspection}, {"cycleReceived", r.CycleReceived},
                            {"cycleFiles", r.CycleFiles}};
  }
  return record;
}

Result<> writeDunmereInspectionProgress(std::string_view folder, std::chrono::system_clock::time_point writtenAt, const dunmere::CycleActivity& a) {
  return writeStateFile(folder, kDunmereProgressFile, base::dumpCompact(dunmereProgressRecord(writtenAt, a)));
}

void saveDunmereInspectionProgress(const dunmere::CycleActivity& a) {
  (void)writeDunmereInspectionProgress(dataDir(), std::chrono::system_clock::now(), a);
}

}  // namespace tarnwick::host
