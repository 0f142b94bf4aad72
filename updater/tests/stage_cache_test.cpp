/*
 * Follows a release through the stage cache: Stage fetches it from the fixture's feed, checks its
 * signatures, puts it in a release folder and names that folder in the product's ready record.
 * Cached starts from the record and ValidateStage from a folder, and both judge the stage afresh,
 * so later changes on disk or the passing of time can invalidate it. The tests therefore stage a
 * good release first and then alter the record, the folder, the package or the clock. Cached
 * answers with an empty folder when there is no valid stage, where ValidateStage gives the reason.
 */
#include "updater/stage_cache.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "platform/fs/file_info.h"
#include "updater/tests/test_support.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterStageCacheTest : public UpdaterTest {
 protected:
  int releaseFolders() const {
    // Iterating throws when the cache root does not exist, so call this only after something was
    // staged. Each comparison adds 0 or 1.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(cacheRoot()))
      n += e.path().filename().string().starts_with("release-");
    return n;
  }
  // The limit is twice the 4,096 bytes the updater itself accepts, so a record too long for it
  // could still be read here. A failed read gives an empty text.
  std::string readyRecord() const { return base::readFileLimited(cacheRoot() / "ready-technician.json", 8192).value_or(""); }
  // InstallerOptions names the host product by default, and a technician release signed under that
  // name is refused.
  InstallerOptions viewer() const { return InstallerOptions{.productName = "Tarnwick Viewer"}; }
};

TEST_F(UpdaterStageCacheTest, StagesAVerifiedReleaseAndReportsItFromTheCache) {
  publish("technician", 214, viewer());
  auto staged = Stage(*ctx_, "technician");
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_FALSE(staged->folder.empty());
  EXPECT_EQ(staged->folder.parent_path(), cacheRoot());
  EXPECT_TRUE(std::filesystem::exists(staged->folder / "package"));
  // Dumping the path as a JSON text adds the quotes and doubles its backslashes.
  EXPECT_EQ(base::parseStrict(readyRecord()).value(), base::Json::parse(R"({"stage":)" + base::dumpCompact(base::Json(displayPath(staged->folder))) + "}"));
  EXPECT_TRUE(displayPath(staged->folder).starts_with("C:\\ProgramData\\Tarnwick\\Updates\\release-"));

  auto cached = Cached(*ctx_, "technician");
  EXPECT_EQ(cached.folder, staged->folder);
  EXPECT_EQ(cached.manifest.Build, 214);
  // The literal already ends in an opening quote, so substr(1) drops the one that dumping added;
  // the closing quote stays.
  EXPECT_EQ(Result("ready", cached.folder, cached.manifest),
            R"({"build":214,"phase":"ready","stage":")" + base::dumpCompact(base::Json(displayPath(staged->folder))).substr(1) + R"(,"version":"0.3.49"})");
}

TEST_F(UpdaterStageCacheTest, StagingAgainReplacesTheEarlierStage) {
  publish("technician", 214, viewer());
  auto first = Stage(*ctx_, "technician");
  publish("host", 214);
  auto host = Stage(*ctx_, "host");
  auto second = Stage(*ctx_, "technician");
  ASSERT_TRUE(first && second && host);
  EXPECT_NE(first->folder, second->folder);
  // Three stagings leave two folders: the second technician stage removed the first but must not
  // touch the host's.
  EXPECT_EQ(releaseFolders(), 2) << "the ready stage of each product";
  EXPECT_FALSE(std::filesystem::exists(first->folder));
  EXPECT_EQ(Cached(*ctx_, "technician").folder, second->folder);
  EXPECT_TRUE(ValidateStage(*ctx_, host->folder, "host"));
}

TEST_F(UpdaterStageCacheTest, NothingNewerStagesNothing) {
  publish("technician", 213, viewer());
  auto staged = Stage(*ctx_, "technician");
  ASSERT_TRUE(staged);
  // Nothing newer is a success with an empty folder, so callers have to look at the folder and not
  // just at the result.
  EXPECT_TRUE(staged->folder.empty());
  EXPECT_EQ(Result("current", {}, {}), R"({"build":0,"phase":"current","stage":"","version":""})");
}

TEST_F(UpdaterStageCacheTest, FailedSignatureLeavesNoFolderAndKeepsTheOldRecord) {
  publish("technician", 214, viewer());
  ASSERT_TRUE(Stage(*ctx_, "technician"));
  std::string before = readyRecord();
  for (auto options : {InstallerOptions{.productName = "Tarnwick Viewer", .foreignSigner = true}, InstallerOptions{.productName = "Tarnwick Viewer", .timeStamped = false},
                    InstallerOptions{.productName = "Tarnwick Viewer", .version = "0.3.49.0"}, InstallerOptions{.productName = "Tarnwick Host (Ossling)"}}) {
    publish("technician", 215, options);
    auto staged = Stage(*ctx_, "technician");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "Windows could not verify or apply the signed update");
    EXPECT_EQ(releaseFolders(), 1);
    EXPECT_EQ(readyRecord(), before);
  }
}

TEST_F(UpdaterStageCacheTest, ProductNamesAreTrimmed) {
  publish("technician", 214, InstallerOptions{.productName = "  Tarnwick Viewer "});
  EXPECT_TRUE(Stage(*ctx_, "technician"));
}

TEST_F(UpdaterStageCacheTest, AnInvalidStageIsNeverReported) {
  publish("technician", 214, viewer());
  auto staged = Stage(*ctx_, "technician");
  ASSERT_TRUE(staged);
  auto record = cacheRoot() / "ready-technician.json";

  // A record over 4,096 bytes is not read.
  std::string valid = readyRecord();
  // Without its closing brace the record has one byte less, the pad member's opening adds 8 and
  // the end adds 2, which is the 9 taken off the filler. A record of 100 bytes gets 3988 bytes of
  // filler: 99 + 8 + 3988 + 2 = 4097.
  std::string big = valid.substr(0, valid.size() - 1) + ",\"pad\":\"" + std::string(4097 - valid.size() - 9, 'x') + "\"}";
  ASSERT_EQ(big.size(), 4097u);
  ASSERT_TRUE(base::writeFileAtomic(record, big));
  EXPECT_TRUE(Cached(*ctx_, "technician").folder.empty());
  // Cuts the last filler byte with the two closing characters and puts those two back, giving
  // 4,096 bytes.
  ASSERT_TRUE(base::writeFileAtomic(record, big.substr(0, big.size() - 3) + "\"}"));
  EXPECT_FALSE(Cached(*ctx_, "technician").folder.empty()) << "4,096 bytes are read";

  // Folders outside the cache root, through a link, or deleted.
  auto outside = root_ / "system" / "C" / "release-1";
  std::filesystem::create_directories(outside);
  // The copy holds the same files as the valid stage, so its place outside the cache root is the
  // only thing wrong with it.
  std::filesystem::copy(staged->folder, outside, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  auto link = cacheRoot() / "release-2";
  std::filesystem::create_directory_symlink(staged->folder, link);
  auto junction = cacheRoot() / "release-4";
  std::filesystem::copy(staged->folder, junction, std::filesystem::copy_options::recursive);
  ASSERT_TRUE(ValidateStage(*ctx_, junction, "technician")) << "a plain copy is a valid stage";
  ASSERT_TRUE(platform::fs::setReparseMarker(junction.string(), platform::fs::kTagMountPoint));
  // release-3 was never created and covers the deleted folder. The record is rewritten for each
  // folder because Cached knows a stage only through it.
  for (const auto& folder : {outside, link, cacheRoot() / "release-3", junction}) {
    base::Json r = base::Json::object();
    r["stage"] = displayPath(folder);
    ASSERT_TRUE(base::writeFileAtomic(record, base::dumpCompact(r)));
    EXPECT_TRUE(Cached(*ctx_, "technician").folder.empty()) << folder;
    EXPECT_FALSE(ValidateStage(*ctx_, folder, "technician"));
  }
  EXPECT_EQ(ValidateStage(*ctx_, outside, "technician").error(), "invalid update stage");
}

// A ready record names one folder directly in the cache, never the cache itself nor a
// folder elsewhere, whatever way the path is spelled.
TEST_F(UpdaterStageCacheTest, AReadyRecordNamesOnlyAFolderDirectlyInTheRoot) {
  std::filesystem::create_directories(cacheRoot());
  const std::string root = cacheRoot().string();
  const struct {
    std::string stage;
    std::optional<std::string> folder;
  } cases[] = {
      {root + "/release-1", "release-1"},
      {root + "/x/../release-2", "release-2"},
      {root + "/.", std::nullopt},
      {root + "/", std::nullopt},
      {root + "/release-1/", std::nullopt},
      {root + "/release-1/..", std::nullopt},
      {root, std::nullopt},
      {cacheRoot().parent_path().string() + "/release-1", std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json record = {{"stage", c.stage}};
    EXPECT_EQ(readyRecordFolder(record.dump(), root), c.folder) << c.stage;
  }
  nlohmann::json typed = {{"stage", root + "/release-1"}, {"version", 2}};
  EXPECT_EQ(readyRecordFolder(typed.dump(), root), std::nullopt) << "a member not a text";
}

TEST_F(UpdaterStageCacheTest, ChangedPackageOrEndedWindowInvalidatesTheStage) {
  publish("technician", 214, viewer());
  auto staged = Stage(*ctx_, "technician");
  ASSERT_TRUE(staged);
  {
    // Overwrites the fourth byte in place, so the size still matches and only the content differs.
    // The block closes the stream, which writes the change out before the stage is judged.
    std::fstream f(staged->folder / "package", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('#');
  }
  EXPECT_TRUE(Cached(*ctx_, "technician").folder.empty());
  EXPECT_EQ(ValidateStage(*ctx_, staged->folder, "technician").error(), "staged update was modified");

  auto again = Stage(*ctx_, "technician");
  ASSERT_TRUE(again);
  // The manifest expires 24 hours after it was made, so 25 hours end its window while signature
  // and package are still intact.
  clock_.advance(std::chrono::hours(25));
  EXPECT_TRUE(Cached(*ctx_, "technician").folder.empty());
  EXPECT_EQ(ValidateStage(*ctx_, again->folder, "technician").error(), "update metadata expired or invalid");
}

TEST_F(UpdaterStageCacheTest, TheInstalledBuildIsNeverAValidStage) {
  // The bytes are kept so that the manifest for build 213 can carry the digest and size of the
  // package already staged. Only its build number is then at fault.
  std::string bytes = publish("host", 214);
  auto staged = Stage(*ctx_, "host");
  ASSERT_TRUE(staged);
  EXPECT_TRUE(ValidateStage(*ctx_, staged->folder, "host"));
  // Check treats a signed build 213 as "nothing newer"; a stage of it is refused outright.
  ASSERT_TRUE(base::writeFileAtomic(staged->folder / "manifest.json", envelope(manifestJson("host", 213, bytes))));
  EXPECT_EQ(ValidateStage(*ctx_, staged->folder, "host").error(), "update is not a newer compatible release");
  EXPECT_EQ(ValidateStage(*ctx_, staged->folder, "technician").error(), "update is not a newer compatible release");
}

}  // namespace
}  // namespace tarnwick::updater::testing
