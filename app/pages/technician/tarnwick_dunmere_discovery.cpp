/*
 * Turns a Host's backup-search report and related status fields into short display texts. The
 * `dunmere_json` readers treat a missing or wrongly typed member as absent, so the functions built
 * on them can take the records as they arrive. The view function first sorts out reports that
 * cannot be relied on, and only then reads their counts and reason codes. Staleness reaches it as
 * a flag, while the deadline function works out from the same `observedAt` when a report runs out.
 * Nothing here keeps state between calls except constant tables.
 */
#include "app/pages/technician/tarnwick_dunmere_discovery.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <QDateTime>

namespace tarnwick::app {

namespace dunmere_json {

// The result points into `object`, so it is good only while that value lives unchanged; never pass
// a temporary. A key holding JSON null still gives a non-null pointer.
const base::Json* member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isTrue(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// A non-finite value counts as absent, so later range checks never have to deal with NaN.
std::optional<double> number(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string text(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool isObject(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_object();
}

base::Json objectOr(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_object() ? *v : base::Json::object();
}

// Strings are returned directly because dump() would wrap them in quotes and escape them.
std::string word(const base::Json* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

}  // namespace dunmere_json

namespace {

// This view and the three below it stand in for results that cannot be used. They leave
// `confirmed` at its default of false, so none of them can read as good news.
const DunmereDiscoveryView kUnavailable{"Search progress unavailable",
                                        "The Host may still be searching. Refresh status to check its progress.", false, false};
const DunmereDiscoveryView kSettingsChanged{
    "Waiting for updated search", "The backup settings changed. Waiting for the Host to search with the current settings.", false,
    false};
const DunmereDiscoveryView kUnconfirmed{
    "Backup search not confirmed",
    "Waiting for a reliable search report from the Host. This does not mean the backup folder is missing.", false, false};
const DunmereDiscoveryView kOutOfDate{"Search progress out of date",
                                      "There is no recent search report from the Host. Refresh status; the last result does not "
                                      "confirm the current backup location.",
                                      false, true};

const std::map<std::string, std::string>& reasonTexts() {
  static const std::map<std::string, std::string> texts = {
      {"access-denied", "Windows denied access to a location. Check the Host’s folder permissions."},
      {"location-unavailable", "A drive or folder is unavailable. Reconnect it and retry."},
      {"unsafe-path", "A location could not be searched safely. Choose a local backup folder."},
      {"resource-limit", "The search reached its safety limit. Choose a narrower backup location and retry."},
      {"filesystem-error", "Windows could not read part of the backup storage. Check the drive and retry."},
      {"cloud-data-unavailable",
       "Cloud-only files are not available locally. Make the backup files available on this computer and retry."},
      {"unsupported-backup-format", "This Host cannot read this backup format. The backup files were left unchanged."},
      {"configuration-invalid", "The backup search settings are invalid. Review the selected location."},
      {"cancelled", "The Host stopped this search before it finished. Retry when ready."}};
  return texts;
}

// The member when it is stored as an integer; 3.0 is refused. Unsigned values above INT64_MAX are
// refused too, since the conversion would turn them negative and upset the range checks.
std::optional<std::int64_t> integer(const base::Json& object, std::string_view key) {
  const base::Json* v = dunmere_json::member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<std::int64_t>();
}

}  // namespace

// An empty optional compares unequal to 1, and each other one is tested before it is dereferenced,
// so the order inside the && chain matters.
bool dunmereDiscoveryReportValid(const base::Json& d) {
  if (!d.is_object()) return false;
  auto version = integer(d, "version"), revision = integer(d, "searchRevision");
  auto checked = integer(d, "directoriesChecked"), candidates = integer(d, "candidateCount");
  auto observed = dunmere_json::number(d, "observedAt");
  const base::Json* reasons = dunmere_json::member(d, "reasons");
  return version == 1 && revision && *revision > 0 && observed && *observed > 0 && checked && *checked >= 0 && candidates &&
         *candidates >= 0 && *candidates <= kMaxCandidateCount && reasons && reasons->is_array();
}

std::optional<DunmereDiscoveryView> dunmereDiscoveryView(const base::Json& source, bool stale, bool detecting) {
  const base::Json* d = dunmere_json::member(source, "discovery");
  // Without a report object the source's own fields decide. An unavailable or retrying status wins
  // over `detecting`, and when no hint of a search remains the caller gets no view at all.
  if (!d || !d->is_object()) {
    const std::string phase = dunmere_json::text(source, "phase");
    if (phase == "status-unavailable" || phase == "status-retrying") return kUnavailable;
    if (detecting || dunmere_json::text(source, "detail") == "folder-required" || dunmere_json::isTrue(source, "configurationPending")) {
      DunmereDiscoveryView v = kUnconfirmed;
      v.title = detecting ? "Waiting for Host search" : "Backup search not confirmed";
      v.searching = detecting;
      return v;
    }
    return std::nullopt;
  }
  const std::string state = dunmere_json::text(*d, "state");
  // Tested before validity, so a malformed report still shows the settings message when the
  // settings have changed.
  if (state == "configuration-pending" || dunmere_json::isTrue(source, "configurationChanged")) return kSettingsChanged;
  // Past this line the report is valid, which is what allows the counts to be dereferenced and
  // `reasons` to be indexed below. Keep it ahead of them.
  if (!dunmereDiscoveryReportValid(*d) || state == "unconfirmed") return kUnconfirmed;
  if (dunmere_json::isTrue(*d, "stale") || stale) return kOutOfDate;

  const std::int64_t checked = *integer(*d, "directoriesChecked"), found = *integer(*d, "candidateCount");
  // With checked 1 and found 2 this reads "1 directory checked · 2 candidate folders found".
  const std::string counts = std::to_string(checked) + " " + (checked == 1 ? "directory" : "directories") + " checked · " +
                             std::to_string(found) + " candidate " + (found == 1 ? "folder" : "folders") + " found";
  std::vector<std::string> seen;
  std::string reasons;
  const base::Json& codes = (*d)["reasons"];
  for (const auto& code : codes) {
    if (!code.is_string()) continue;
    const std::string c = code.get<std::string>();
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    // Recorded before the text lookup, so a code without a sentence still counts as a reason and
    // keeps a "complete" report from being shown as complete.
    seen.push_back(c);
    auto it = reasonTexts().find(c);
    if (it == reasonTexts().end()) continue;
    if (!reasons.empty()) reasons += " ";
    reasons += it->second;
  }
  // A running search shows its counts alone; reasons gathered so far are left out.
  if (state == "searching")
    return DunmereDiscoveryView{"Searching for backup folders", counts + ". The search is still running; these counts are not final.",
                                true, false};
  // "complete" is believed only with no reason codes and no `searchIncomplete` flag; otherwise it
  // falls through to the incomplete view.
  if (state == "complete" && seen.empty() && !dunmere_json::isTrue(source, "searchIncomplete")) {
    // The one place that sets `confirmed`: a finished search with at least one candidate.
    if (found > 0) return DunmereDiscoveryView{"Backup folder search complete", counts + ".", false, false, true};
    return DunmereDiscoveryView{"Search complete — no backup folders found",
                                counts + ". Choose a backup location manually or review the Host’s search settings.", false, false};
  }
  // Takes whatever is left, including "failed", an unknown state or none. If no code had a
  // sentence, a general one follows the counts.
  return DunmereDiscoveryView{state == "blocked" ? "Backup search blocked" : "Backup search incomplete",
                              counts + ". " +
                                  (reasons.empty() ? "The Host could not finish searching. Review the backup location and retry."
                                                   : reasons),
                              false, false};
}

double dunmereDiscoveryDeadline(const base::Json& d) {
  auto observed = dunmere_json::number(d, "observedAt");
  if (!observed || *observed <= 0) return 0;
  const std::string state = dunmere_json::text(d, "state");
  auto retryAt = dunmere_json::number(d, "retryAt");
  // A finished search stays fresh until two minutes after its planned retry, but at most 1,920,000
  // ms after the observation. Observed at 1,000,000 with a retry at 1,600,000 gives 1,720,000; a
  // retry at 3,000,000 is cut to 2,920,000. A retry before the observation is ignored.
  if ((state == "complete" || state == "blocked" || state == "failed") && retryAt && *retryAt >= *observed)
    return std::clamp(*retryAt + kDiscoveryFreshMs, *observed, *observed + kDiscoveryLongestMs);
  return *observed + kDiscoveryFreshMs;
}

// Only an "error" phase with one of these two details has a sentence; anything else returns
// nothing.
std::optional<std::string> dunmereBackupFailureText(const base::Json& s) {
  if (dunmere_json::text(s, "phase") != "error") return std::nullopt;
  const std::string detail = dunmere_json::text(s, "detail");
  if (detail == "backup-format-unsupported")
    return "A backup is incomplete or uses an unsupported format. Valid backups can still upload; local cleanup is paused.";
  if (detail == "backup-metadata-limit")
    return "A backup exceeds the metadata inspection limit. Valid backups can still upload; local cleanup is paused.";
  return std::nullopt;
}

std::string dunmereGroupedCount(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 before the 2 (six
    // left) and the 5 (three left). Testing `i` first prevents a leading comma in 123456.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string dunmereDetectedFolderSummary(const base::Json& detection, const std::string& path) {
  const base::Json* details = dunmere_json::member(detection, "folderDetails");
  const base::Json* entry = nullptr;
  if (details && details->is_array())
    for (const auto& e : *details)
      if (e.is_object() && dunmere_json::text(e, "path") == path) {
        // Points into `detection`, and the first entry with this path wins if it is listed twice.
        entry = &e;
        break;
      }
  auto count = entry ? integer(*entry, "itemCount") : std::nullopt;
  if (!entry || !dunmere_json::isTrue(*entry, "available") || !count || *count < 0) return "Folder details unavailable";
  const bool complete = dunmere_json::isTrue(*entry, "complete");
  std::string newest;
  auto at = dunmere_json::number(*entry, "newestItemAt");
  // The upper bound keeps the cast to qint64 in range. The date comes out in local time.
  if (at && *at > 0 && *at <= 8.64e15) {
    newest = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*at)).toString("yyyy-MM-dd").toStdString();
  } else if (*count < 1 && complete) {
    // Zero items prove an empty folder only after a complete scan; a partial scan with none found
    // says "Unavailable" instead.
    newest = "No items";
  } else {
    newest = "Unavailable";
  }
  // A partial scan that counted 1234 items without a usable date gives "At least 1,234 items ·
  // Newest found item: Unavailable · Scan incomplete".
  return std::string(complete ? "" : "At least ") + dunmereGroupedCount(*count) + " " + (*count == 1 ? "item" : "items") + " · " +
         (complete ? "Newest item" : "Newest found item") + ": " + newest + (complete ? "" : " · Scan incomplete");
}

}  // namespace tarnwick::app
