// The words of the Dunmere panel: search reports, deadlines, sizes, times and folder summaries.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/pages/technician/tarnwick_dunmere_discovery.h"
#include "app/pages/technician/tarnwick_dunmere_texts.h"

namespace tarnwick::app {
namespace {

// Baseline report that, left unchanged, gives "Backup folder search complete". The tests alter one
// or two fields of a fresh copy, so a different title or sentence can be put down to those fields
// alone.
base::Json backupReport(std::string state = "complete") {
  return base::Json{{"version", 1},           {"state", state},          {"searchRevision", 3},
                    {"observedAt", 1.7e12},   {"directoriesChecked", 12}, {"candidateCount", 2},
                    {"reasons", base::Json::array()}};
}

// dunmereDiscoveryView looks for the report under "discovery" in a larger record, so its tests
// wrap the report here. dunmereDiscoveryDeadline takes the bare report and must not be given this
// wrapper.
base::Json withReport(base::Json d) { return base::Json{{"discovery", std::move(d)}}; }

// A report that fails a check must still produce a view, one that neither repeats the doubtful
// counts as fact nor claims that a search is running.
TEST(DunmereDiscoveryTest, ReportsThatBreakARuleShowTheUnconfirmedView) {
  struct Case {
    const char* key;
    // Each row overwrites one field of a valid report: numbers out of range (100'001 candidates,
    // -1 directories, revision 0), an unsupported version, the wrong JSON type ("soon", "none")
    // and a count that is not whole (1.5).
    base::Json value;
  } cases[] = {{"candidateCount", 100'001}, {"directoriesChecked", -1}, {"version", 2},     {"searchRevision", 0},
               {"observedAt", 0},           {"observedAt", "soon"},     {"reasons", "none"}, {"candidateCount", 1.5}};
  for (const auto& c : cases) {
    base::Json d = backupReport();
    d[c.key] = c.value;
    auto view = dunmereDiscoveryView(withReport(d), false, false);
    // ASSERT rather than EXPECT, because the lines below dereference the optional view.
    ASSERT_TRUE(view) << c.key;
    EXPECT_EQ(view->title, "Backup search not confirmed") << c.key << "=" << c.value.dump();
    EXPECT_FALSE(view->searching);
  }
  // Here every field is well formed and the state itself says "unconfirmed"; it ends in the same
  // title as a malformed report.
  base::Json unconfirmed = backupReport("unconfirmed");
  EXPECT_EQ(dunmereDiscoveryView(withReport(unconfirmed), false, false)->title, "Backup search not confirmed");
}

TEST(DunmereDiscoveryTest, TitlesAndSentencesOfEachState) {
  // An empty title means that no view at all is expected. An empty detail means only that the
  // sentence is not compared for that row.
  struct Case {
    base::Json source;
    bool stale, detecting;
    std::optional<std::string> title, detail;
  };
  // A count of 1 selects the singular words "directory" and "folder"; the zero counts in the next
  // report must take the plural.
  base::Json one = backupReport("searching");
  one["directoriesChecked"] = 1;
  one["candidateCount"] = 1;
  base::Json none = backupReport();
  none["directoriesChecked"] = 0;
  none["candidateCount"] = 0;
  // The state is still "complete", but a reason the panel does not know turns the title into
  // "incomplete" and adds the general retry sentence, so an unfamiliar code is not silently
  // dropped.
  base::Json unknownReason = backupReport();
  unknownReason["reasons"] = {"no-such-code"};
  // The repeated "access-denied" must give its sentence once, the number 7 must add no text, and
  // the sentences keep the order of the codes: access first, then the cancelled search.
  base::Json blocked = backupReport("blocked");
  blocked["reasons"] = {"access-denied", "cancelled", "access-denied", 7};
  Case cases[] = {
      {withReport(one), false, false, "Searching for backup folders",
       "1 directory checked · 1 candidate folder found. The search is still running; these counts are not final."},
      {withReport(none), false, false, "Search complete — no backup folders found",
       "0 directories checked · 0 candidate folders found. Choose a backup location manually or review the Host’s search settings."},
      {withReport(backupReport()), false, false, "Backup folder search complete", "12 directories checked · 2 candidate folders found."},
      {withReport(unknownReason), false, false, "Backup search incomplete",
       "12 directories checked · 2 candidate folders found. The Host could not finish searching. Review the backup location and retry."},
      {withReport(blocked), false, false, "Backup search blocked",
       "12 directories checked · 2 candidate folders found. Windows denied access to a location. Check the Host’s folder permissions. "
       "The Host stopped this search before it finished. Retry when ready."},
      {withReport(backupReport()), true, false, "Search progress out of date", std::nullopt},
      {withReport(backupReport("configuration-pending")), false, false, "Waiting for updated search", std::nullopt},
      {base::Json{{"phase", "status-retrying"}}, false, false, "Search progress unavailable", std::nullopt},
      {base::Json{{"detail", "folder-required"}}, false, false, "Backup search not confirmed", std::nullopt},
      {base::Json::object(), false, true, "Waiting for Host search", std::nullopt},
      {base::Json{{"folder", "C:\\B"}}, false, false, std::nullopt, std::nullopt},
  };
  // Two flags come from outside the report: stale replaces the title of a complete report, and
  // detecting gives a waiting title when the source is empty. A source holding only a folder has
  // nothing to say about searching and yields no view.
  for (const auto& c : cases) {
    auto view = dunmereDiscoveryView(c.source, c.stale, c.detecting);
    if (!c.title) {
      EXPECT_FALSE(view) << c.source.dump();
      continue;
    }
    ASSERT_TRUE(view) << c.source.dump();
    EXPECT_EQ(view->title, *c.title) << c.source.dump();
    if (c.detail) {
      EXPECT_EQ(view->detail, *c.detail);
    }
  }
  // "searchIncomplete" sits beside the report, not inside it, and still overrides the "complete"
  // state within.
  base::Json complete = withReport(backupReport());
  complete["searchIncomplete"] = true;
  EXPECT_EQ(dunmereDiscoveryView(complete, false, false)->title, "Backup search incomplete");
  EXPECT_TRUE(dunmereDiscoveryView(withReport(backupReport()), true, false)->outOfDate);
}

// The deadline is the announced next search plus two minutes, held between 2 and 32 minutes after
// observedAt. The lambda converts it to minutes after that moment, so the expected numbers can be
// read directly.
TEST(DunmereDiscoveryTest, DeadlinesFollowTheAnnouncedNextSearchWithin32Minutes) {
  const double at = 1.7e12, minute = 60'000;
  auto deadline = [&](std::string state, std::optional<double> retryAt) {
    base::Json d = backupReport(std::move(state));
    if (retryAt) d["retryAt"] = *retryAt;
    return (dunmereDiscoveryDeadline(d) - at) / minute;
  };
  // A retry 10 minutes ahead gives 10 + 2 = 12. One 120 minutes ahead would give 122 and is cut to
  // 32, and one already past falls back to 2.
  EXPECT_DOUBLE_EQ(deadline("complete", at + 10 * minute), 12);
  EXPECT_DOUBLE_EQ(deadline("complete", at + 120 * minute), 32);
  EXPECT_DOUBLE_EQ(deadline("blocked", at - minute), 2);
  // A running search gets 2 minutes even though retryAt is 10 minutes away, so the announced retry
  // does not extend this state.
  EXPECT_DOUBLE_EQ(deadline("searching", at + 10 * minute), 2);
  EXPECT_DOUBLE_EQ(deadline("failed", std::nullopt), 2);
  // Without a usable observedAt there is nothing to count from, and the result is 0 instead of a
  // time.
  EXPECT_EQ(dunmereDiscoveryDeadline(base::Json{{"observedAt", -5}}), 0);
}

// A megabyte here is 1'048'576 bytes, but a gigabyte is 1000 of those, not 1024. So 1'048'576'000
// bytes is exactly 1000.0 MB, 1024 bytes more switches to 1.00 GB, and 1'572'864'000 bytes is 1500
// MB, shown as 1.50 GB.
TEST(DunmereTextsTest, SizesSwitchToGigabytesAbove1000Megabytes) {
  EXPECT_EQ(dunmereSize(1'048'576'000), "1000.0 MB");
  EXPECT_EQ(dunmereSize(1'048'577'024), "1.00 GB");
  EXPECT_EQ(dunmereSize(1'572'864'000), "1.50 GB");
  EXPECT_EQ(dunmereSize(0), "0.0 MB");
  // Text and null mean that the size is unknown and show a dash, while zero above is a real size.
  EXPECT_EQ(dunmereSize("12"), "—");
  EXPECT_EQ(dunmereSize(nullptr), "—");
}

TEST(DunmereTextsTest, StampsUseTheTwelveHourClock) {
  // Builds the time in the machine's own time zone, so the expected text holds wherever the test
  // runs.
  const auto local = [](int h, int m) { return QDateTime(QDate(2026, 12, 16), QTime(h, m)).toMSecsSinceEpoch(); };
  EXPECT_EQ(dunmereStamp(local(0, 5)), "Dec 16, 12:05 AM");
  EXPECT_EQ(dunmereStamp(local(12, 5)), "Dec 16, 12:05 PM");
  EXPECT_EQ(dunmereStamp(local(23, 59)), "Dec 16, 11:59 PM");
  // Zero, negative numbers, digits sent as text, null and a time too far ahead must all read as
  // not reported, never as a made-up date.
  for (const base::Json& bad : {base::Json(0), base::Json(-1), base::Json("1700000000000"), base::Json(8.7e15), base::Json()})
    EXPECT_EQ(dunmereStamp(bad), "Not reported") << bad.dump();
}

TEST(DunmereTextsTest, LastCheckAndBackupAge) {
  const double t = 1.7e12;
  EXPECT_EQ(dunmereLastCheckText(base::Json{{"lastCheckAt", t}, {"nextCheckAt", t}}), "Not checked yet");
  EXPECT_EQ(dunmereLastCheckText(base::Json{{"lastCheckAt", t}, {"lastCheckReceivedAt", t + 5}}), dunmereStamp(t));
  EXPECT_EQ(dunmereLastCheckText(base::Json{{"lastCheckCompletedAt", t}}), dunmereStamp(t));
  EXPECT_EQ(dunmereLastCheckText(base::Json{{"lastCheckAt", t}, {"awaitingFirstCheck", true}}), "Not checked yet");
  EXPECT_EQ(dunmereLastCheckText(base::Json::object()), "Not checked yet");
  const double hour = 3'600'000;
  // Age counts whole spans of 24 hours: 36 hours is 1.5 and shows 1 day, 49 hours is just over 2.
  // The two "today" cases lie 40 hours apart, more than one date can hold, so calendar days play
  // no part. A backup time ahead of the clock also reads "today", not a negative age.
  EXPECT_EQ(dunmereBackupAge(t, t + 36 * hour), "1 day old");
  EXPECT_EQ(dunmereBackupAge(t, t + 20 * hour), "today");
  EXPECT_EQ(dunmereBackupAge(t, t - 20 * hour), "today");
  EXPECT_EQ(dunmereBackupAge(t, t + 49 * hour), "2 days old");
}

TEST(DunmereTextsTest, FolderSummaries) {
  const qint64 newest = QDateTime(QDate(2026, 3, 4), QTime(10, 0)).toMSecsSinceEpoch();
  // One row for each wording, looked up by path: A is a partial scan, B a single item, C an empty
  // folder, D an unavailable one, and E a partial scan without a newest date.
  base::Json detection = {{"folderDetails",
                           {{{"path", "D:\\A"}, {"available", true}, {"itemCount", 1234}, {"complete", false}, {"newestItemAt", newest}},
                            {{"path", "D:\\B"}, {"available", true}, {"itemCount", 1}, {"complete", true}, {"newestItemAt", newest}},
                            {{"path", "D:\\C"}, {"available", true}, {"itemCount", 0}, {"complete", true}},
                            {{"path", "D:\\D"}, {"available", false}, {"itemCount", 3}},
                            {{"path", "D:\\E"}, {"available", true}, {"itemCount", 1234567}, {"complete", false}}}}};
  // An unfinished scan knows only a lower bound, hence "At least", "Newest found item" and the
  // closing note. These three must change together.
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\A"),
            "At least 1,234 items · Newest found item: 2026-03-04 · Scan incomplete");
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\B"), "1 item · Newest item: 2026-03-04");
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\C"), "0 items · Newest item: No items");
  // D reports 3 items but is not available, so its count must not be shown. The unknown path Z
  // below gets the same text.
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\D"), "Folder details unavailable");
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\E"),
            "At least 1,234,567 items · Newest found item: Unavailable · Scan incomplete");
  EXPECT_EQ(dunmereDetectedFolderSummary(detection, "D:\\Z"), "Folder details unavailable");
}

}  // namespace
}  // namespace tarnwick::app
