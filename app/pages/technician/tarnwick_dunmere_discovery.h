#pragma once
// The Host's backup-folder search as the modules dialog shows it: a search report turned
// into a title and a sentence, the time after which a report that was not replaced is out
// of date, and the texts of a failed backup check. A report that is missing, old or
// malformed is never shown as a result.
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"

namespace tarnwick::app {

inline constexpr double kDiscoveryFreshMs = 120'000;
inline constexpr double kDiscoveryLongestMs = 1'920'000;
inline constexpr std::int64_t kMaxCandidateCount = 100'000;

struct DunmereDiscoveryView {
  std::string title;
  std::string detail;
  bool searching = false;  // an indeterminate progress bar goes with it
  bool outOfDate = false;
  // The report confirms backup folders: the only view that may read as good news.
  bool confirmed = false;
};

// Small readers of the status records, which arrive as the service sent them.
namespace dunmere_json {
const base::Json* member(const base::Json& object, std::string_view key);
bool isTrue(const base::Json& object, std::string_view key);
// The member when it is a finite number.
std::optional<double> number(const base::Json& object, std::string_view key);
std::string text(const base::Json& object, std::string_view key);
bool isObject(const base::Json& object, std::string_view key);
// The member when it is an object; an empty object otherwise.
base::Json objectOr(const base::Json& object, std::string_view key);
// A member as a form shows it: text as it is, other values in their JSON form, nothing for null.
std::string word(const base::Json* v);
}  // namespace dunmere_json

// Every rule of a search report holds: version 1, a positive integer revision, a finite
// positive observation time, counts in range and a list of reasons.
bool dunmereDiscoveryReportValid(const base::Json& report);

// The view of `source`'s "discovery" report (or of its lack); none when there is nothing
// to say about the search.
std::optional<DunmereDiscoveryView> dunmereDiscoveryView(const base::Json& source, bool stale, bool detecting);

// Milliseconds since the epoch after which the report is out of date; 0 without a usable time.
double dunmereDiscoveryDeadline(const base::Json& report);

// The sentence of a failed backup check whose cause the technician can act on.
std::optional<std::string> dunmereBackupFailureText(const base::Json& status);

// "1,234,567".
std::string dunmereGroupedCount(std::int64_t n);

// One found folder of a "multiple-folders" detection: its item count and newest item.
std::string dunmereDetectedFolderSummary(const base::Json& detection, const std::string& path);

}  // namespace tarnwick::app
