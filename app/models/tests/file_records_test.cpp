// Folder listings, path rules, download checks, selection and the job records' texts.
#include <gtest/gtest.h>

#include "base/strings/tests/device_name_spellings.h"
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "app/models/file_records.h"
#include "app/models/job_records.h"

namespace tarnwick::app::models {
namespace {

// The path stays empty here, so a test that needs one, such as the selection test, must set it
// after the call. Types in use are 1 for a folder, 3 for a drive and 4 for a file.
EntryPtr recordEntry(std::string name, int64_t type, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  e->entryType = type;
  e->size = size;
  e->modifiedTime = modified;
  return e;
}

std::vector<std::string> names(const std::vector<EntryPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e->name);
  return out;
}

using Names = std::vector<std::string>;

TEST(FileRecordsTest, ListingsAreReadStrictly) {
  auto dir = FileDirectory::fromText(
      R"({"id":0,"path":"C:\\Users","entries":[{"entry_type":1,"modified_time":5,"name":"a","size":0},)"
      R"({"entry_type":4,"modified_time":6,"name":"b.txt","size":9}]})");
  ASSERT_TRUE(dir) << dir.error().message;
  // The JSON gives entries no path, so the path checked below comes from this call, which joins
  // "C:\Users" and "b.txt" by the Windows rule that true selects.
  dir->format(true);
  ASSERT_EQ(dir->entries.size(), 2u);
  EXPECT_EQ(dir->entries[1]->path, "C:\\Users\\b.txt");
  EXPECT_EQ(dir->entries[1]->size, 9);

  // Each text breaks one rule and is otherwise a full listing, so an accepted one points at the
  // check that was lost. One bad entry, such as the last with a number for a name, refuses the
  // whole listing and is not just left out.
  for (const char* bad : {
           R"({"path":"/","entries":[]})",                                          // no id
           R"({"id":"0","path":"/","entries":[]})",                                 // id of another type
           R"({"id":0,"path":"/","entries":{}})",                                   // entries not a list
           R"({"id":0,"path":"/","entries":[{"entry_type":4,"name":"x","size":1}]})",  // entry without a time
           R"({"id":0,"path":"/","entries":[{"entry_type":4,"modified_time":1,"name":7,"size":1}]})",
       })
    EXPECT_FALSE(FileDirectory::fromText(bad)) << bad;
}

TEST(FileRecordsTest, SortsPutFoldersFirstByNameAndFilesByTheColumn) {
  const std::vector<EntryPtr> list = {recordEntry("b.TXT", 4, 10, 3), recordEntry("Zeta", 1, 0, 1), recordEntry("a.doc", 4, 30, 9),
                                      recordEntry("README", 4, 20, 5),  recordEntry("alpha", 1, 0, 7), recordEntry("C.txt", 4, 5, 2)};
  struct Case {
    SortBy sort;
    bool ascending;
    Names want;
  };
  // With ascending true, size runs from largest to smallest (30, 20, 10, 5) and time from newest
  // to oldest (9, 7, 5, 3, 2, 1); false gives the exact reverse. By size the folders stay in front
  // and follow their names. By time folders and files mix: alpha at 7 lands between a.doc at 9 and
  // README at 5.
  const Case cases[] = {
      {SortBy::name, true, {"alpha", "Zeta", "a.doc", "b.TXT", "C.txt", "README"}},
      {SortBy::name, false, {"Zeta", "alpha", "README", "C.txt", "b.TXT", "a.doc"}},
      {SortBy::size, true, {"alpha", "Zeta", "a.doc", "README", "b.TXT", "C.txt"}},
      {SortBy::size, false, {"Zeta", "alpha", "C.txt", "b.TXT", "README", "a.doc"}},
      {SortBy::modified, true, {"a.doc", "alpha", "README", "b.TXT", "C.txt", "Zeta"}},
      {SortBy::modified, false, {"Zeta", "C.txt", "b.TXT", "README", "alpha", "a.doc"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(sortList(list, c.sort, c.ascending)), c.want) << sortByText(c.sort) << " " << c.ascending;

  // By type: "doc" < "readme" (no dot: the whole name) < "txt", where both .txt files share
  // one extension whatever their case.
  auto byType = names(sortList(list, SortBy::type, true));
  // Just the first four are compared, because b.TXT and C.txt tie on their extension and the test
  // leaves their order open.
  EXPECT_EQ(Names(byType.begin(), byType.begin() + 4), (Names{"alpha", "Zeta", "a.doc", "README"}));

  // A Windows root's drives stay together by name whichever column.
  const std::vector<EntryPtr> drives = {recordEntry("D:", 3, 0, 1), recordEntry("C:", 3, 0, 2)};
  // Both drives have size 0 and arrive with D: first, so neither the column nor the input order
  // could give C: before D:; the name must.
  EXPECT_EQ(names(sortList(drives, SortBy::size, true)), (Names{"C:", "D:"}));
  EXPECT_EQ(names(sortList(drives, SortBy::type, true)), (Names{"C:", "D:"}));
}

TEST(FileRecordsTest, PathRulesOfBothSides) {
  // The root already ends in a separator, so join must not add a second one; the next case has
  // none and gets one.
  EXPECT_EQ(PathUtil::join("C:\\", "Users", true), "C:\\Users");
  EXPECT_EQ(PathUtil::join("C:\\Users", "me", true), "C:\\Users\\me");
  EXPECT_EQ(PathUtil::join("/", "C:", true), "C:");  // a drive of a Windows peer's root
  EXPECT_EQ(PathUtil::join("/home", "me", false), "/home/me");
  EXPECT_EQ(PathUtil::dirname("C:\\Users\\me", true), "C:\\Users");
  EXPECT_EQ(PathUtil::dirname("C:\\Users", true), "C:\\");
  // A root is its own parent, so walking upwards ends there and does not run on to an empty path.
  EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\");
  EXPECT_EQ(PathUtil::dirname("/home", false), "/");
  EXPECT_EQ(PathUtil::dirname("a\\b", false), ".");  // a backslash is part of a POSIX name
  // Under the Windows rule both slashes separate, and the drive's element keeps its backslash,
  // since that is what makes it a root.
  EXPECT_EQ(PathUtil::split("C:/Users\\me", true), (Names{"C:\\", "Users", "me"}));
  // A share's root is the server and the share together, so dirname and split never treat the
  // server alone as a folder.
  EXPECT_EQ(PathUtil::split("\\\\srv\\share\\x", true), (Names{"\\\\srv\\share", "x"}));
  EXPECT_EQ(PathUtil::split("/home/me/", false), (Names{"/", "home", "me"}));
  // The Windows root matches whatever its case. The parts left over, a and b, are then joined to
  // the other root with that side's own separator.
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\Data", "c:\\data\\a\\b", true, "/srv/in", false), "/srv/in/a/b");
  EXPECT_EQ(PathUtil::getOtherSidePath("/srv", "/srv/x", false, "D:\\", true), "D:\\x");

  struct Name {
    const char* name;
    bool windows, posix;          // PathUtil::validName
    bool downloadWin, downloadPosix;  // DownloadPaths::validName
  };
  // The two rules part on names that end in a dot or a blank, which only the download rule refuses
  // for a Windows target, and on "." and "..", which it refuses for both targets while PathUtil
  // lets them pass.
  const Name table[] = {
      {"report.txt", true, true, true, true},
      {"", false, false, false, false},
      {"a/b", false, false, false, false},
      {"a\\b", false, true, false, true},
      {"a:b", false, true, false, true},
      {"what?", false, true, false, true},
      {"trailing.", true, true, false, true},
      {"blank ", true, true, false, true},
      {"..", true, true, false, false},
      {".", true, true, false, false},
      // Device names open a device on Windows, with any extension and in any case.
      {"aux", false, true, false, true},
      {"CON", false, true, false, true},
      {"COM1", false, true, false, true},
      {"LPT1.log", false, true, false, true},
      {"NUL.txt", false, true, false, true},
      {"prn.tar.gz", false, true, false, true},
      {"Lpt9", false, true, false, true},
      {"con .txt", false, true, false, true},
      {"COM\xc2\xb9", false, true, false, true},
      {"COM0", false, true, false, true},
      // Names that only look like one are files.
      {"COM10", true, true, true, true},
      {"console", true, true, true, true},
      {"auxiliary.txt", true, true, true, true},
      {"nul_report", true, true, true, true},
      {"my.con", true, true, true, true},
      {".nul", true, true, true, true},
  };
  for (const auto& n : table) {
    EXPECT_EQ(PathUtil::validName(n.name, true), n.windows) << n.name;
    EXPECT_EQ(PathUtil::validName(n.name, false), n.posix) << n.name;
    EXPECT_EQ(DownloadPaths::validName(n.name, true), n.downloadWin) << n.name;
    EXPECT_EQ(DownloadPaths::validName(n.name, false), n.downloadPosix) << n.name;
  }
  // Every spelling of a device, for a name of the peer's and for a folder made on Windows.
  for (const auto name : base::testing::kDeviceNameSpellings) {
    EXPECT_FALSE(DownloadPaths::validName(name, true)) << name;
    EXPECT_FALSE(PathUtil::validName(name, true)) << name;
    // On POSIX the same spellings are ordinary names, so a rule that refused them on both sides
    // would block legal files.
    EXPECT_TRUE(PathUtil::validName(name, false)) << name;
  }
  for (const auto name : base::testing::kOrdinaryNameSpellings) EXPECT_TRUE(DownloadPaths::validName(name, true)) << name;
  // The explicit length of 3 keeps the zero byte in the string; without it the name would be just
  // "a" and would pass.
  EXPECT_FALSE(PathUtil::validName(std::string("a\0b", 3), false));
  EXPECT_FALSE(DownloadPaths::validName(std::string("a\0b", 3), false));
}

TEST(FileRecordsTest, EveryElementOfAPathInsideADownloadedFolderIsChecked) {
  // sourceWindows decides how the path is split, windowsTarget which names are allowed.
  // "sub\aux\x" from a Windows peer splits into three and fails on aux; "sub\aux" from a POSIX
  // peer is one name, which Windows cannot hold because of its backslash. Empty elements, as in
  // "a//b", "a/" and the empty path, are refused as well.
  const struct {
    const char* path;
    bool sourceWindows, windowsTarget, valid;
  } cases[] = {
      {"a.txt", true, true, true},          {"sub/deeper/a.txt", false, true, true}, {"sub\\a.txt", true, true, true},
      {"sub/CON.txt", false, true, false},  {"sub\\aux\\x", true, true, false},    {"sub\\aux", false, true, false},
      {"sub/aux", false, false, true},      {"../x", false, false, false},         {"a/../../x", true, true, false},
      {"/etc/passwd", false, false, false}, {"a//b", false, false, false},          {"a/", false, true, false},
      {"", true, true, false},              {"C:\\x", true, true, false},          {"dir./x", true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadPaths::validRelativePath(c.path, c.sourceWindows, c.windowsTarget), c.valid) << c.path;
  // The device name sits in the middle, so checking the last element alone would not be enough.
  for (const auto name : base::testing::kDeviceNameSpellings)
    EXPECT_FALSE(DownloadPaths::validRelativePath("dir/" + std::string(name) + "/x", false, true)) << name;
}

TEST(FileRecordsTest, MapDirectoryKeepsADownloadInsideItsFolder) {
  EXPECT_EQ(DownloadPaths::mapDirectory("/home/u/dir", "/home/u/dir", "C:\\Down", true, false).value(), "C:\\Down");
  EXPECT_EQ(DownloadPaths::mapDirectory("/home/u/dir", "/home/u/dir/a/b", "C:\\Down\\dir", true, false).value(),
            "C:\\Down\\dir\\a\\b");
  // The peer's root matches without regard to case, yet "Sub" keeps the peer's spelling in the
  // result.
  EXPECT_EQ(DownloadPaths::mapDirectory("C:\\Src", "c:\\src\\Sub", "/tmp/in", false, true).value(), "/tmp/in/Sub");
  struct Refusal {
    const char* remoteDir;
    bool localWindows;
  };
  const Refusal refusals[] = {
      {"/home/u/other", true},         // outside the root
      {"/home/u/dir/../other", true},  // climbs out
      {"/home/u/dir/a\\b", true},      // a name Windows cannot hold
      {"/home/u/dir/dot.", true},      // a trailing dot to Windows
      {"/home/u/dirx", false},         // a sibling that starts like the root
  };
  for (const auto& r : refusals) {
    auto mapped = DownloadPaths::mapDirectory("/home/u/dir", r.remoteDir, "C:\\Down", r.localWindows, false);
    ASSERT_FALSE(mapped) << r.remoteDir;
    EXPECT_EQ(mapped.error().code, FileRecordCode::format);
    // The message carries the peer's folder as it was sent, not the place it would have mapped to.
    EXPECT_EQ(mapped.error().message, std::string("Invalid download directory: ") + r.remoteDir);
  }
  // The length of 6 carries the zero byte along; as a plain C string this would read "/r/a", a
  // folder that maps without trouble.
  EXPECT_FALSE(DownloadPaths::mapDirectory("/r", std::string("/r/a\0b", 6), "C:\\D", true, false));
  // A trailing dot is fine for a POSIX target.
  EXPECT_TRUE(DownloadPaths::mapDirectory("/home/u/dir", "/home/u/dir/dot.", "/tmp/in", false, false));
  // The place a sub-folder maps to is within the local root by the same rule that checks it;
  // a root that is no folder of its own maps nowhere below it.
  const struct {
    const char* localRoot;
    bool mapped;
  } roots[] = {{"C:\\", true}, {"C:\\Down\\", true}, {"\\\\server\\share", true}, {"\\\\server\\share\\in", true},
               {"\\", true},   {"Down", true},           {"C:", false},                   {"\\\\server", false},
               {"\\\\", false}};
  for (const auto& r : roots) {
    auto mapped = DownloadPaths::mapDirectory("/home/u/dir", "/home/u/dir/a/b", r.localRoot, true, false);
    EXPECT_EQ(mapped.has_value(), r.mapped) << r.localRoot;
    if (mapped) {
      // Feeding the result back through partsWithin must give the same two parts. If the joining
      // and the checking rule disagreed about a root, a mapped folder could count as outside its
      // own download.
      EXPECT_EQ(PathUtil::partsWithin(r.localRoot, *mapped, true), (std::vector<std::string>{"a", "b"})) << r.localRoot;
    }
    // Mapping the root itself adds nothing below it, so it succeeds even for "C:" and "\\server",
    // which refuse a sub-folder.
    EXPECT_TRUE(DownloadPaths::mapDirectory("/home/u/dir", "/home/u/dir", r.localRoot, true, false)) << r.localRoot;
  }
}

TEST(FileRecordsTest, PartsWithinRefusesAPathThatClimbsBackOut) {
  using Parts = std::optional<std::vector<std::string>>;
  // An empty list means the path is the base itself, while no value means it is not within the
  // base. Callers must keep the two apart.
  struct Case {
    const char* path;
    bool windows;
    Parts parts;
  } cases[] = {
      {"/srv/data", false, Parts(std::vector<std::string>{})},
      {"/srv/data/a/./b", false, Parts({"a", "b"})},
      {"/srv/data/a/../../../etc", false, std::nullopt},  // inside after "a", then out
      {"/srv/data/a/..", false, std::nullopt},
      {"/srv/database", false, std::nullopt},
      {"C:\\SRV\\Data\\x\\..\\..\\Windows", true, std::nullopt},
      {"c:\\srv\\data\\X", true, Parts({"X"})},
  };
  for (const auto& c : cases) {
    // The base differs in case from the Windows paths above, so the match must ignore case there.
    // "X" still comes back as the path spells it, and "/srv/data/a/.." is refused although it ends
    // at the base.
    const std::string base = c.windows ? "C:\\srv\\data" : "/srv/data";
    EXPECT_EQ(PathUtil::partsWithin(base, c.path, c.windows), c.parts) << c.path;
  }
}

TEST(FileRecordsTest, PeerNumbersAtTheirLimitsShowWithoutOverflow) {
  Entry far;
  far.modifiedTime = std::numeric_limits<int64_t>::max();
  // This many seconds cannot be held as milliseconds in 64 bits, so the date must come out invalid
  // and not wrap round to some ordinary day.
  EXPECT_FALSE(far.lastModified().isValid());
  far.modifiedTime = 1700000000;
  EXPECT_EQ(far.lastModified().toSecsSinceEpoch(), 1700000000);
  JobProgress job;
  // A reported file number counts from zero and is shown one higher. Adding one to the largest
  // int64_t would overflow, so the expected text stays at the limit.
  job.fileNumReported = true;
  job.fileNum = std::numeric_limits<int64_t>::max();
  job.numEntries = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(job.getStatus([](const std::string& s) { return s; }), "9223372036854775807/9223372036854775807 files");
}

// Lets Windows paths be checked on a POSIX file system: the variable set here makes "C:\Down"
// stand for C/Down below a temporary folder. The variable belongs to the whole process, so
// TearDown must clear it or later tests would look below a folder that is gone.
class EnsureNoLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("tw-links-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "C" / "Down" / "real");
    ::setenv("TARNWICK_SYSTEM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    ::unsetenv("TARNWICK_SYSTEM_ROOT");
  }
  std::filesystem::path root_;
};

TEST_F(EnsureNoLinksTest, ALinkOnTheWayIsRefusedAndNewFoldersPass) {
  // "new" and "deeper" do not exist yet, and a folder still to be made cannot be a link, so
  // missing elements must pass.
  EXPECT_TRUE(DownloadPaths::ensureNoLinks("C:\\Down", "C:\\Down\\real\\new\\deeper"));
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "C" / "Down" / "real" / "hop");
  auto linked = DownloadPaths::ensureNoLinks("C:\\Down", "C:\\Down\\real\\hop\\x");
  ASSERT_FALSE(linked);
  // The error names the link itself and not the target "x" below it, so the user can see which
  // element stopped the download.
  EXPECT_EQ(linked.error().message, "Download directory contains a link: C:\\Down\\real\\hop");
  // The folder itself is not inside itself, and a path outside it is refused.
  for (const char* target : {"C:\\Down", "C:\\Other\\x"}) {
    auto refused = DownloadPaths::ensureNoLinks("C:\\Down", target);
    ASSERT_FALSE(refused);
    // "C:\Other" does not exist, but neither did "new" above; it is refused for lying outside the
    // folder, with the same message mapDirectory gives.
    EXPECT_EQ(refused.error().message, std::string("Invalid download directory: ") + target);
  }
}

TEST(FileRecordsTest, SelectionKeepsFreshEntriesOfTheSameKind) {
  SelectedItems sel(true);
  auto drive = recordEntry("C:", 3);
  auto file = recordEntry("a", 4);
  auto folder = recordEntry("b", 1);
  file->path = "/x/a";
  folder->path = "/x/b";
  // A drive is turned away without an error, and the selection stays empty and so not valid.
  sel.add(drive);
  EXPECT_FALSE(sel.valid());
  EXPECT_TRUE(sel.items.get().empty());
  sel.add(file);
  // Adding the same entry again changes nothing: three accepted calls leave two items.
  sel.add(file);
  sel.add(folder);
  EXPECT_EQ(sel.items.get().size(), 2u);
  EXPECT_TRUE(sel.valid());

  // After a reload "a" is a folder now: it leaves; "b" is the fresh entry.
  auto freshA = recordEntry("a", 1);
  auto freshB = recordEntry("b", 1);
  freshA->path = "/x/a";
  freshB->path = "/x/b";
  // Items are matched with the new listing by path and must keep their kind. "/x/a" went from type
  // 4 to type 1 and is dropped, while "/x/b" stays a folder.
  sel.reconcile({freshA, freshB});
  ASSERT_EQ(sel.items.get().size(), 1u);
  // This compares pointers, so an old entry with equal fields would fail; the selection must hold
  // the listing's own object.
  EXPECT_EQ(sel.items.get()[0], freshB);
  sel.remove(freshB);
  EXPECT_FALSE(sel.valid());
}

std::string identity(const std::string& s) { return s; }

// fileNumReported and finishedSize keep their defaults, so a test that needs them sets them on the
// returned record.
JobProgress job(JobType type, JobState state, int64_t numEntries, int64_t totalSize = 0, int64_t fileNum = 0,
                std::string err = {}) {
  JobProgress j;
  j.type = type;
  j.state = state;
  j.numEntries = numEntries;
  j.totalSize = totalSize;
  j.fileNum = fileNum;
  j.err = std::move(err);
  return j;
}

TEST(JobRecordsTest, StatusLinesAndPercent) {
  const Translator tr = identity;
  auto waiting = job(JobType::transfer, JobState::inProgress, 2, 2048);
  // Until a file number is reported the line shows the plain count and leaves out the sizes,
  // although a total of 2048 is known.
  EXPECT_EQ(waiting.getStatus(tr), "0/2 files");
  waiting.fileNumReported = true;
  waiting.finishedSize = 1024;
  EXPECT_EQ(waiting.getStatus(tr), "1/2 files, 1.00 KB / 2.00 KB");
  EXPECT_EQ(waiting.percentText(), "50%");

  // A finished transfer counts every file and completes its bytes once read.
  auto finished = job(JobType::transfer, JobState::done, 3, 1024);
  finished.finishedSize = 10;
  EXPECT_EQ(finished.getStatus(tr), "Finished, 3/3 files, 1.00 KB");
  // 10 of 1024 bytes would be about 1%, so 100% shows that getStatus changed the record. The
  // percent must therefore be asked for after the status.
  EXPECT_EQ(finished.percentText(), "100%");

  struct Case {
    JobProgress job;
    std::string status;
  };
  // For a finished job the texts "cancel" and "skipped" replace the word "Finished", while another
  // error such as "denied" shows as plain "Error". A transfer that is done counts all its files
  // even with fileNum 0, a failed one does not, and deleting a single file shows no count.
  const Case cases[] = {
      {job(JobType::transfer, JobState::done, 1, 0, 0, "cancel"), "Cancel, 1/1 files"},
      {job(JobType::transfer, JobState::done, 1, 0, 0, "skipped"), "Skipped, 1/1 files"},
      {job(JobType::transfer, JobState::paused, 4, 100, 1), "1/4 files, 100.00 B"},
      {job(JobType::transfer, JobState::error, 2, 0, 0, "denied"), "Error, 0/2 files"},
      {job(JobType::deleteFile, JobState::none, 0, 0, 0, "cancel"), "Cancel"},
      {job(JobType::deleteFile, JobState::done, 0), "Finished"},
      {job(JobType::deleteDir, JobState::none, 3, 2048, 1), "1/3 files, 2.00 KB"},
      {job(JobType::deleteDir, JobState::done, 3), "Finished 3/3 files"},
  };
  // Each case is copied because getStatus may change the record it is called on, and the table is
  // const.
  for (auto c : cases) EXPECT_EQ(c.job.getStatus(tr), c.status);
  // With a total of zero there is nothing to divide by, and the answer is 0%.
  EXPECT_EQ(JobProgress{}.percentText(), "0%");
  EXPECT_EQ(jobStateDisplay(JobState::none, tr), "Waiting");
  EXPECT_EQ(jobStateDisplay(JobState::inProgress, tr), "Transfer file");
  EXPECT_EQ(jobStateDisplay(JobState::paused, tr), "");
}

TEST(JobRecordsTest, JobNumbersFallBackToALocalCount) {
  JobID ids;
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // The null first argument leaves no one to ask for a number, so each call logs one line and
  // counts on locally from 1.
  EXPECT_EQ(ids.next(nullptr, log), 1);
  EXPECT_EQ(ids.next(nullptr, log), 2);
  EXPECT_EQ(ids.next(nullptr, log), 3);
  ASSERT_EQ(lines.size(), 3u);
  // Finding the prefix at position 0 is a starts-with test; the reason that follows it is left
  // open.
  EXPECT_EQ(lines[0].rfind("Failed to get transfer job id: ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::app::models
