/*
 * Exercises the update cache against a hostile or untidy file system: folders owned by another
 * user, planted links, files changed after staging, and runs killed halfway. Most tests stage a
 * release from the fixture's service, disturb the tree under the cache root, then call the updater
 * and look at both its answer and what is left on disk. The installer log and marker files show
 * whether a program ran. Changing owners and starting processes as another user require the tests
 * to run as root.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files/atomic_file.h"
#include "platform/process/child_process.h"
#include "platform/signing/code_signature.h"
#include "updater/install.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"
#include "updater/viewer_update_server.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater::testing {
namespace {

// Must equal the number written out in the setpriv arguments of startAsUser.
constexpr uid_t kUser = 54321;

std::set<std::string> releaseFolderNames(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.path().filename().string().starts_with("release-")) out.insert(e.path().filename().string());
  return out;
}

// Waits until another process gets somewhere, for at most ten seconds.
template <typename Pred>
bool eventually(Pred ready) {
  // The steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class UpdaterCacheSafetyTest : public UpdaterTest {
 protected:
  std::filesystem::path programData() const { return root_ / "system" / "C" / "ProgramData"; }
  std::string stageOf(const StagedRelease& staged) const { return displayPath(staged.folder); }
  // Runs a shell script as the ordinary user.
  static std::expected<int, platform::process::ProcessError> startAsUser(const std::string& script) {
    // Dropping the supplementary groups matters: group rights inherited from root would let the
    // script do more than an ordinary user could.
    return platform::process::startDetachedForTesting("/usr/bin/setpriv", {"--reuid=54321", "--regid=54321", "--clear-groups", "/bin/sh", "-c", script});
  }
  // Lets the ordinary user reach the system root, as users reach C:\ on Windows.
  void openTheWayForUsers() {
    // ProgramData is not in the list; tests that need users to get that far open it themselves.
    for (auto p : {root_, root_ / "system", root_ / "system" / "C"}) std::filesystem::permissions(p, std::filesystem::perms(0755));
  }
};

// The stage itself is genuine and root's own; only its parent folder belongs to the user, which is
// enough to rename Updates away and put another tree in its place. Apply must refuse because of
// that owner, whichever tree it meets.
TEST_F(UpdaterCacheSafetyTest, AUserOwnedTarnwickFolderIsRefusedWhileTheUserSwapsUpdatesUnderIt) {
  publish("host", 214);
  auto staged = Stage(*ctx_, "host");
  ASSERT_TRUE(staged) << staged.error();
  // The user made ProgramData\Tarnwick before the updater did: the folder is theirs.
  openTheWayForUsers();
  std::filesystem::permissions(programData(), std::filesystem::perms(0755));
  auto tarnwick = programData() / "Tarnwick";
  ASSERT_EQ(::chown(tarnwick.c_str(), kUser, kUser), 0);
  // Their own Updates tree: the same release name, with a program that leaves a mark.
  auto mark = root_ / "user-program-ran";
  auto fake = tarnwick / "Fake";
  // The same release name makes the staged path lead here whenever the swap is in effect.
  auto fakeRelease = fake / staged->folder.filename();
  std::filesystem::create_directories(fakeRelease);
  std::filesystem::copy_file(staged->folder / "manifest.json", fakeRelease / "manifest.json");
  std::ofstream(fakeRelease / "package") << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  std::filesystem::permissions(fakeRelease / "package", std::filesystem::perms(0777));
  // A copy under the running name too, so the mark would also appear if the updater ran that file.
  std::filesystem::copy_file(fakeRelease / "package", fakeRelease / "update");
  for (auto p : {fake, fakeRelease, fakeRelease / "package", fakeRelease / "update", fakeRelease / "manifest.json"})
    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);

  // The user swaps the two Updates folders back and forth, a bounded number of times.
  auto done = root_ / "swapper-done";
  // Each round moves the real tree aside, puts the fake one in place, then undoes both. The final
  // mv restores the real tree if the loop stopped in between. The 20000 rounds end the script even
  // if the test fails before it writes the done file.
  std::string script = "cd '" + tarnwick.string() + "' || exit 1\n"
                       "i=0; while [ $i -lt 20000 ] && [ ! -e '" + done.string() + "' ]; do\n"
                       "  mv Updates Real 2>/dev/null; mv Fake Updates 2>/dev/null; mv Updates Fake 2>/dev/null; mv Real Updates 2>/dev/null\n"
                       "  i=$((i+1)); done\n"
                       "mv Real Updates 2>/dev/null; exit 0\n";
  int swapper = startAsUser(script).value();
  // Repeated because each Apply may meet the swap at a different moment.
  for (int i = 0; i < 20; ++i) {
    auto applied = Apply(*ctx_, staged->folder, "host", "", 0);
    ASSERT_FALSE(applied) << "an install from a folder that another user controls";
  }
  // Ends the loop early; waiting for the child then makes sure that nothing moves any more during
  // the checks below.
  std::ofstream(done) << "";
  int status = 0;
  ::waitpid(swapper, &status, 0);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the user's program ran as SYSTEM";
  EXPECT_FALSE(std::filesystem::exists(installerLog()));
}

// Refusing is not enough here: the updater creates missing folders, so a late check would already
// have made Updates inside the link's target.
TEST_F(UpdaterCacheSafetyTest, ALinkedTarnwickFolderIsRefusedBeforeAnythingIsMadeInItsTarget) {
  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  auto target = root_ / "elsewhere";
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(programData());
  std::filesystem::create_directory_symlink(target, programData() / "Tarnwick");
  auto staged = Stage(*ctx_, "technician");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "update directory must not use symbolic links");
  EXPECT_TRUE(std::filesystem::is_empty(target));
  // Recording a failure also writes below the cache root, so it has to stop at the link as well.
  SaveFailure("technician");
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST_F(UpdaterCacheSafetyTest, FailureMarkersBehindAPlantedLinkAreNeitherReportedNorRemoved) {
  // The user made ProgramData\Tarnwick first and put a link Updates -> a folder of theirs
  // with files named as both markers.
  auto tarnwick = programData() / "Tarnwick";
  auto theirs = root_ / "theirs";
  std::filesystem::create_directories(tarnwick);
  openTheWayForUsers();
  std::filesystem::permissions(programData(), std::filesystem::perms(0755));
  std::filesystem::create_directories(theirs);
  // The plain name is the technician's marker and the "-host" one the host's, so both products
  // have something to find behind the link.
  for (auto name : {"last-update-failed", "last-update-failed-host"}) std::ofstream(theirs / name) << "Update did not complete";
  for (auto p : {tarnwick, theirs, theirs / "last-update-failed", theirs / "last-update-failed-host"}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  std::filesystem::create_directory_symlink(theirs, tarnwick / "Updates");
  // lchown changes the link itself; chown would follow it to the target.
  ASSERT_EQ(::lchown((tarnwick / "Updates").c_str(), kUser, kUser), 0);

  for (auto product : {"technician", "host"}) {
    EXPECT_FALSE(failurePending(product)) << product;
    EXPECT_FALSE(TakeFailure(product)) << product;
  }
  auto service = ViewerUpdateService::create(*ctx_, "/bin/true");
  // Had the planted marker been believed, the service would not report "current".
  EXPECT_EQ(service->viewerUpdateSnapshot()["phase"], "current");
  EXPECT_TRUE(std::filesystem::exists(theirs / "last-update-failed"));
  EXPECT_TRUE(std::filesystem::exists(theirs / "last-update-failed-host"));

  // Once the folder is the service's own, a marker is found, reported once and removed there.
  std::filesystem::remove(tarnwick / "Updates");
  // The link is gone and the folder is root's again, so the same calls must now work. This shows
  // that the refusals above came from the planted link and owner.
  ASSERT_EQ(::chown(tarnwick.c_str(), 0, 0), 0);
  SaveFailure("host");
  EXPECT_TRUE(failurePending("host"));
  // Markers are kept per product: the host's failure must not show up for the technician.
  EXPECT_FALSE(failurePending("technician"));
  EXPECT_TRUE(TakeFailure("host"));
  // The first take removed the marker, so a failure is reported once.
  EXPECT_FALSE(TakeFailure("host"));
  EXPECT_TRUE(std::filesystem::exists(theirs / "last-update-failed-host"));
}

// Write access to a parent is enough to rename the update folder, so the mode of Tarnwick counts
// and not only that of Updates.
TEST_F(UpdaterCacheSafetyTest, ParentFoldersOthersMayWriteAreRefused) {
  std::filesystem::create_directories(programData() / "Tarnwick");
  ::chmod((programData() / "Tarnwick").c_str(), 0777);
  EXPECT_EQ(privateDir(cacheRoot()).error(), "other users can modify the update directory");
  EXPECT_FALSE(std::filesystem::exists(cacheRoot()));
  // A shared folder with the sticky bit (as /tmp) keeps others from renaming what it holds.
  ::chmod((programData() / "Tarnwick").c_str(), 01777);
  // 01777 is the refused 0777 plus the sticky bit, so that bit alone makes the difference.
  EXPECT_TRUE(privateDir(cacheRoot()));
}

// Each staging makes a new folder and its closing sweep drops the one before, so three requests
// leave one release folder.
TEST_F(UpdaterCacheSafetyTest, RepeatedStagingKeepsOnlyTheReadyStageAndOneBeingStaged) {
  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  auto service = ViewerUpdateService::create(*ctx_, "/bin/true");
  // Three stage requests, as any interactive user may send them over the pipe.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(service->startViewerUpdate("stage"));
    // The request returns before the staging ends; without the wait the next one could meet it
    // still running.
    service->waitForOperationsForTesting();
    ASSERT_EQ(service->viewerUpdateSnapshot()["phase"], "ready");
  }
  auto cached = Cached(*ctx_, "technician");
  ASSERT_FALSE(cached.folder.empty());
  EXPECT_EQ(releaseFolderNames(cacheRoot()), std::set<std::string>{cached.folder.filename().string()});

  // A killed staging left a partial download; another is running right now.
  auto killed = cacheRoot() / "release-11";
  std::filesystem::create_directory(killed);
  std::ofstream(killed / "package") << std::string(1000, 'p');
  auto running = cacheRoot() / "release-12";
  std::filesystem::create_directory(running);
  base::UniqueFd hold(::open(running.c_str(), O_RDONLY | O_DIRECTORY));
  // Stands in for a staging under way. An flock belongs to the open file description, so the
  // cleanup's own open of the folder conflicts with it even inside one process.
  ASSERT_EQ(::flock(hold.get(), LOCK_EX), 0);
  std::ofstream(cacheRoot() / ".ready-technician.json.tmp77") << "{";

  auto previewed = CleanCache(true);
  ASSERT_TRUE(previewed);
  EXPECT_EQ(previewed->Stages, std::vector<std::string>{displayPath(killed)});
  // 1000 bytes of the partial package plus the single "{" of the temporary. The temporary counts
  // in the bytes but is not listed among the stages.
  EXPECT_EQ(previewed->Bytes, 1001);
  EXPECT_TRUE(std::filesystem::exists(killed));

  auto cleaned = CleanCache(false);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->Stages, std::vector<std::string>{displayPath(killed)});
  // The real cleanup must report the same stages and bytes as the preview did.
  EXPECT_EQ(cleaned->Bytes, 1001);
  EXPECT_EQ(releaseFolderNames(cacheRoot()), (std::set<std::string>{cached.folder.filename().string(), "release-12"}));
  EXPECT_FALSE(std::filesystem::exists(cacheRoot() / ".ready-technician.json.tmp77"));
  // The path is dumped as a JSON string to get its escapes; substr(1) drops its opening quote,
  // which the literal before it already supplies.
  EXPECT_EQ(cleanupResultJson(*cleaned), R"({"stages":[")" + base::dumpCompact(base::Json(displayPath(killed))).substr(1) + R"(],"bytes":1001})");
  // Cached validates from scratch, so this also shows that the cleanup left the ready stage whole.
  EXPECT_EQ(Cached(*ctx_, "technician").folder, cached.folder);
}

TEST_F(UpdaterCacheSafetyTest, AnInstallKilledWhileItRunsIsRecoveredByTheNextApply) {
  // The installer runs long the first time, so the update program is killed while it waits.
  auto started = root_ / "installer-started";
  // exec keeps the shell's process number, so the number written to the file is that of the sleep.
  // On the second run the file exists, and the script goes straight on to its log line.
  std::string slow = "#!/bin/sh\nif [ ! -e '" + started.string() + "' ]; then echo $$ > '" + started.string() + "'; exec sleep 600; fi\n";
  platform::signing::SigningRequest request{{std::string(kIdentity), signingKey_.seed}, platform::signing::SigningKey{"Test Stamps", stampKey_.seed},
                                            nowSeconds(), "Tarnwick Host (Ossling)", "0.3.49"};
  std::string bytes = *platform::signing::signBytes(slow + "echo \"$@\" >> '" + installerLog().string() + "'\nexit 0\n", request);
  // The service's replies are set by hand because this release carries an installer of the test's
  // own; the manifest is made from the same signed bytes that are served.
  service_->reply("GET", "/updates/host-windows-amd64.json", webservice::Reply::json(200, envelope(manifestJson("host", 214, bytes))));
  service_->reply("GET", "/updates/artifacts/host.exe", webservice::Reply{200, bytes, "application/octet-stream"});
  auto staged = Stage(*ctx_, "host");
  ASSERT_TRUE(staged) << staged.error();

  int updater = platform::process::startDetachedForTesting(std::getenv("TARNWICK_UPDATE_PROGRAM"), {"apply", "host", stageOf(*staged), "", "0"});
  // The redirection creates the file before the number is in it, hence the size check.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started) && std::filesystem::file_size(started) > 0; }));
  ASSERT_TRUE(std::filesystem::exists(staged->folder / "update"));
  ::kill(updater, SIGKILL);
  int status = 0;
  ::waitpid(updater, &status, 0);
  std::ifstream pidFile(started);
  pid_t installerPid = 0;
  pidFile >> installerPid;
  // Killing the updater does not end its installer. The number must be positive, because kill with
  // 0 would signal the test's own process group.
  if (installerPid > 0) ::kill(installerPid, SIGKILL);
  ASSERT_FALSE(std::filesystem::exists(staged->folder / "package")) << "the kill left the running name";

  // The stage is found with "update" and no "package"; it has to be put back under its name before
  // it can be verified and run.
  auto applied = Apply(*ctx_, staged->folder, "host", "", 0);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(std::filesystem::exists(staged->folder / "package"));
  EXPECT_FALSE(std::filesystem::exists(staged->folder / "update"));
  EXPECT_TRUE(std::filesystem::exists(installerLog()));
}

TEST_F(UpdaterCacheSafetyTest, ApplyRefusesAStageChangedAfterStaging) {
  std::string bytes = publish("host", 214);
  auto staged = Stage(*ctx_, "host");
  ASSERT_TRUE(staged);
  {
    // Opened for reading and writing so the file is not truncated. One byte is overwritten and the
    // length stays the same, so only a check of the contents can notice.
    std::fstream f(staged->folder / "package", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2);
    f.put('!');
  }
  EXPECT_EQ(Apply(*ctx_, staged->folder, "host", "", 0).error(), "staged update was modified");
  // A fresh stage, so the second half does not stumble over the package changed above.
  auto again = Stage(*ctx_, "host");
  ASSERT_TRUE(again);
  auto other = manifestJson("host", 215, bytes);
  ASSERT_TRUE(base::writeFileAtomic(again->folder / "manifest.json", envelopeOfPayload(base::dumpCompact(other) + " ")));
  std::string document = base::readFileLimited(again->folder / "manifest.json", 20000).value();
  // The searched text is 13 characters long, so offset 14 is the second character of the
  // signature. The document keeps its shape and only the signature is wrong.
  document[document.find("\"signature\":\"") + 14] ^= 1;
  ASSERT_TRUE(base::writeFileAtomic(again->folder / "manifest.json", document));
  EXPECT_EQ(Apply(*ctx_, again->folder, "host", "", 0).error(), "update signature verification failed");
  EXPECT_FALSE(std::filesystem::exists(installerLog()));
  // Refused before the installer was given its running name.
  EXPECT_TRUE(std::filesystem::exists(again->folder / "package"));
}

}  // namespace
}  // namespace tarnwick::updater::testing
