/*
 * Builds the texts that a transfer-list row shows and draws new job numbers. getStatus() works out
 * the file count and byte amounts, then asks display() for a result word, which falls back to
 * jobStateDisplay(). Those words pass through the translator, while counts and sizes are joined on
 * as they are. JobID::next() stands apart and uses only the core, a log and its own counter.
 */
#include "app/models/job_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/shell/text_format.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

std::string jobStateDisplay(JobState state, const Translator& tr) {
  switch (state) {
    case JobState::none: return tr("Waiting");
    case JobState::inProgress: return tr("Transfer file");
    case JobState::done: return tr("Finished");
    case JobState::error: return tr("Error");
    case JobState::paused: return {};
  }
  return {};
}

// For a transfer, err decides the word only once the state is done, so a done job with err
// "skipped" reads Skipped instead of Finished. A file deletion with err "cancel" reads Cancel in
// whatever state it is.
std::string JobProgress::display(const Translator& tr) const {
  if (type == JobType::transfer && state == JobState::done) {
    if (err == "cancel") return tr("Cancel");
    if (err == "skipped") return tr("Skipped");
  }
  if (type == JobType::deleteFile && err == "cancel") return tr("Cancel");
  return jobStateDisplay(state, tr);
}

// A total below 1 returns early, so the division never meets zero. The rest rounds to the nearest
// whole: 2 of 3 bytes gives 67%.
std::string JobProgress::percentText() const {
  if (totalSize < 1) return "0%";
  const double percent = static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100.0;
  return std::to_string(static_cast<long long>(std::llround(percent))) + "%";
}

std::string JobProgress::getStatus(const Translator& tr) {
  // A reported fileNum of 2 is shown as 3. The limit test keeps the + 1 from overflowing, and
  // min() below caps the result at numEntries.
  const int64_t shown = fileNumReported && fileNum < std::numeric_limits<int64_t>::max() ? fileNum + 1 : fileNum;
  int64_t count;
  if (state == JobState::done) {
    finishedSize = totalSize;
    count = numEntries;
  } else {
    count = std::min(shown, numEntries);
  }
  const std::string files = std::to_string(count) + "/" + std::to_string(numEntries) + " files";
  const std::string total = totalSize < 1 ? std::string() : readableFileSize(static_cast<double>(totalSize));
  const std::string bytes = totalSize < 1 || finishedSize < 1
                                ? std::string()
                                : readableFileSize(static_cast<double>(finishedSize)) + " / " +
                                      readableFileSize(static_cast<double>(totalSize));
  auto append = [](std::string& s, const std::string& sep, const std::string& part) {
    if (part.empty()) return;
    if (!s.empty()) s += sep;
    s += part;
  };
  switch (type) {
    case JobType::deleteFile: return display(tr);
    case JobType::deleteDir: {
      std::string s = state == JobState::done || state == JobState::error ? display(tr) : std::string();
      append(s, " ", files);
      append(s, ", ", total);
      return s;
    }
    case JobType::transfer: {
      std::string s = state == JobState::none || state == JobState::inProgress ? std::string() : display(tr);
      append(s, ", ", files);
      if (state != JobState::inProgress) append(s, ", ", total);
      else append(s, ", ", bytes);
      return s;
    }
    case JobType::other: break;
  }
  return display(tr);
}

int64_t JobID::next(CorvexaImpl* core, const std::function<void(const std::string&)>& log) {
  std::string error = "the core is not bound";
  if (core) {
    auto answer = core->mainGetCommonSync("transfer-job-id");
    if (answer) {
      int64_t value = 0;
      const auto* end = answer->data() + answer->size();
      auto [ptr, ec] = std::from_chars(answer->data(), end, value);
      // from_chars stops at the first character it cannot use, so ptr must reach the end: "12a" is
      // refused and the local counter answers.
      if (ec == std::errc() && ptr == end && !answer->empty()) return value;
      error = "not a number: " + *answer;
    } else {
      error = answer.error().toString();
    }
  }
  if (log) log("Failed to get transfer job id: " + error);
  return ++counter;
}

}  // namespace tarnwick::app::models
