#pragma once
// The Dunmere panel's words for sizes and times, and the check times of a status, chosen
// so that a missing or malformed member reads as not reported rather than as good news.
#include <string>

#include "base/json/strict_json.h"

namespace tarnwick::app {

// "—" for anything but a number; megabytes with one decimal up to 1,000 MB, then gigabytes
// with two.
std::string dunmereSize(const base::Json& bytes);

// "Dec 16, 12:05 AM" in local time; "Not reported" for a missing, non-positive or
// out-of-range time.
std::string dunmereStamp(const base::Json& millis);

// When the Host last checked its backups.
std::string dunmereLastCheckText(const base::Json& status);

// The age of the newest backup for "Backups located — most recent backup …": "today" under
// one whole day (also in the future), else "N day(s) old".
std::string dunmereBackupAge(double lastBackupAt, double nowMs);

}  // namespace tarnwick::app
