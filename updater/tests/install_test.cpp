/*
 * Takes staged releases through Apply with the fixture's PowerShell and installer, and checks the
 * scripts, the files left behind and the failure records. Apply checks the signature again, runs
 * the package under the name "update" and puts the old name back whether or not the install
 * succeeds. A failed host install leaves a receipt, while a stage refused beforehand leaves none.
 * The script texts are also compared as whole strings, without running them.
 */
#include "updater/install.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include "platform/process/child_process.h"

#include "base/files/atomic_file.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterInstallTest : public UpdaterTest {
 protected:
  // Uses EXPECT because a gtest ASSERT may only stand in a function returning void. If staging
  // fails, the caller gets an empty path.
  std::filesystem::path stageHost(const InstallerOptions& options = {}) {
    publish("host", 214, options);
    auto staged = Stage(*ctx_, "host");
    EXPECT_TRUE(staged) << staged.error();
    return staged ? staged->folder : std::filesystem::path();
  }
  std::filesystem::path receipt() const { return root_ / "system" / "C" / "ProgramData" / "Tarnwick" / "update-failed.json"; }
  // A missing log reads as an empty string, so "" means that no installer has written to it.
  std::string log() const { return base::readFileLimited(installerLog(), 4096).value_or(""); }
};

TEST(UpdaterScriptTest, SignatureScriptQuotesPathsAndTakesThemLiterally) {
  // A quote inside a single-quoted PowerShell string is doubled, so O'Brien becomes O''Brien. The
  // brackets in [1] would be read as a wildcard by -FilePath and need Escape there; GetVersionInfo
  // takes the path literally, so it gets only the quoting.
  EXPECT_EQ(signatureCheckScriptText("C:\\ProgramData\\O'Brien [1]\\package", "Ossling Remote Solutions Ltd.", "@('Tarnwick Host (Ossling)')", "0.3.49"),
            "$ErrorActionPreference='Stop'; $s=Get-AuthenticodeSignature -FilePath ([System.Management.Automation.WildcardPattern]::Escape("
            "'C:\\ProgramData\\O''Brien [1]\\package')); if($s.Status -ne 'Valid' -or $s.SignerCertificate.GetNameInfo('SimpleName',$false) -ne "
            "'Ossling Remote Solutions Ltd.' -or -not $s.TimeStamperCertificate){throw 'Signature rejected'}; "
            "$v=[Diagnostics.FileVersionInfo]::GetVersionInfo('C:\\ProgramData\\O''Brien [1]\\package'); "
            "if(@('Tarnwick Host (Ossling)') -notcontains $v.ProductName.Trim() -or $v.ProductVersion.Trim() -ne '0.3.49'){throw 'Wrong product or version'}");
  // The result is PowerShell source for an array, which the signature script puts in front of
  // -notcontains; matching either name is enough.
  EXPECT_EQ(acceptedProductNames("technician").value(), "@('Tarnwick Viewer','Tarnwick Technician (Ossling)')");
  // An unknown product gives an error, not an empty list.
  EXPECT_FALSE(acceptedProductNames("agent"));
}

TEST(UpdaterScriptTest, InstallScriptsForBothProducts) {
  // The last two arguments pick the variant: false leaves out "-Verb RunAs", which is why two
  // spaces remain before -Wait, and true adds the check for the system account. With process id 0
  // the condition is 0 -gt 0, so nothing is waited for.
  EXPECT_EQ(installScriptText(0, "C:\\U\\release-1\\update", false, true),
            "if(-not [Security.Principal.WindowsIdentity]::GetCurrent().IsSystem){throw 'Host updates require the service'}; "
            "$ErrorActionPreference='Stop'; if(0 -gt 0){Wait-Process -Id 0 -Timeout 120 -ErrorAction SilentlyContinue}; "
            "$p=Start-Process -FilePath 'C:\\U\\release-1\\update' -ArgumentList '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1'  -Wait -PassThru; "
            "if($p.ExitCode -ne 0){throw 'Update did not complete'}");
  // Process id 4242 makes the condition true, so the script waits for up to 120 seconds.
  // SilentlyContinue is needed because the preference is Stop: without it, a process that has
  // already ended or a timeout would abort the install.
  EXPECT_EQ(installScriptText(4242, "C:\\U\\update", true, false),
            "$ErrorActionPreference='Stop'; if(4242 -gt 0){Wait-Process -Id 4242 -Timeout 120 -ErrorAction SilentlyContinue}; "
            "$p=Start-Process -FilePath 'C:\\U\\update' -ArgumentList '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1' -Verb RunAs -Wait -PassThru; "
            "if($p.ExitCode -ne 0){throw 'Update did not complete'}");
}

TEST_F(UpdaterInstallTest, HostInstallRunsTheInstallerSilentlyAndRestoresThePackage) {
  auto folder = stageHost();
  ASSERT_TRUE(Apply(*ctx_, folder, "host", "", 0));
  // The log holds exactly one line, so the installer ran once and with just these switches.
  EXPECT_EQ(log(), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1\n");
  EXPECT_TRUE(std::filesystem::exists(folder / "package"));
  EXPECT_FALSE(std::filesystem::exists(folder / "update"));
  EXPECT_FALSE(std::filesystem::exists(receipt()));
  // The install script is the last one run; signature checks come before it.
  EXPECT_TRUE(powershell_->scripts.back().starts_with("if(-not [Security.Principal.WindowsIdentity]::GetCurrent().IsSystem)"));
  EXPECT_NE(powershell_->scripts.back().find("-FilePath 'C:\\ProgramData\\Tarnwick\\Updates\\release-"), std::string::npos);
}

TEST_F(UpdaterInstallTest, FailedHostInstallLeavesAReceipt) {
  // Any exit code other than 0 makes the install script throw; 3 stands for such a failure.
  auto folder = stageHost({.exitCode = 3});
  auto applied = Apply(*ctx_, folder, "host", "", 0);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Windows could not verify or apply the signed update");
  // The receipt records which build failed, as compact JSON with no newline at the end.
  EXPECT_EQ(base::readFileLimited(receipt(), 8191).value(), R"({"build":214,"phase":"error","version":"0.3.49"})");
  // No ".new" file may remain beside the finished receipt.
  EXPECT_FALSE(std::filesystem::exists(receipt().string() + ".new"));
  // The package gets its name back after a failure too, so the stage keeps its usual layout.
  EXPECT_TRUE(std::filesystem::exists(folder / "package"));
  EXPECT_FALSE(std::filesystem::exists(folder / "update"));
}

TEST_F(UpdaterInstallTest, AnInvalidStageInstallsNothingAndLeavesNoReceipt) {
  auto folder = stageHost();
  // Without its manifest the folder no longer counts as a stage, so Apply must stop before the
  // installer starts.
  std::filesystem::remove(folder / "manifest.json");
  EXPECT_FALSE(Apply(*ctx_, folder, "host", "", 0));
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(std::filesystem::exists(receipt()));
  // The folder does not exist yet, so resolving its path fails first. Only the first seven
  // characters are compared, leaving the rest of the message open.
  EXPECT_EQ(Apply(*ctx_, root_ / "system" / "C" / "release-9", "host", "", 0).error().substr(0, 7), "resolve");
  std::filesystem::create_directories(root_ / "system" / "C" / "release-9");
  // Now the path resolves, but an empty folder outside the update cache is still refused as a
  // stage.
  EXPECT_EQ(Apply(*ctx_, root_ / "system" / "C" / "release-9", "host", "", 0).error(), "invalid update stage");
}

TEST_F(UpdaterInstallTest, ScriptsRunThroughPowerShellOfTheWindowsFolder) {
  auto folder = stageHost();
  ASSERT_TRUE(Apply(*ctx_, folder, "host", "", 0));
  ASSERT_EQ(powershell_->commands.size(), 3u) << "signature checks of stage and install, then the install";
  for (const auto& command : powershell_->commands) {
    // The full path is expected, so the program is not looked up through the search path.
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    ASSERT_EQ(command.arguments.size(), 5u);
    // -NoProfile keeps profile scripts from running first, and -NonInteractive keeps a prompt from
    // blocking an unattended update. The script text follows as the fifth argument.
    EXPECT_EQ(std::vector<std::string>(command.arguments.begin(), command.arguments.begin() + 4),
              (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command"}));
  }
  EXPECT_EQ(powershell_->commands.back().arguments[4], powershell_->scripts.back());
}

TEST_F(UpdaterInstallTest, TheWaitForTheCallerEndsAfterOneHundredTwentySecondsOfTheClock) {
  auto folder = stageHost();
  // The process sleeps for 600 seconds, far beyond the 120 second limit, so the wait can end only
  // by timeout. It is killed and reaped at the end of the test.
  int caller = platform::process::startDetachedForTesting("/bin/sleep", {"600"});
  // Lets the test clock move on by itself, so the two minutes pass without being waited for in
  // real time.
  clock_.setAutoAdvanceForTesting(true);
  auto before = clock_.monotonic();
  ASSERT_TRUE(Apply(*ctx_, folder, "host", "", caller));
  EXPECT_GE(clock_.monotonic() - before, std::chrono::seconds(120));
  // The upper bound allows less than one second beyond the limit, which catches a wait that
  // overshoots or runs twice.
  EXPECT_LT(clock_.monotonic() - before, std::chrono::seconds(121));
  EXPECT_EQ(log(), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1\n") << "the install goes on after the wait";
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
}

TEST_F(UpdaterInstallTest, FailureMarkersArePerProduct) {
  // With no marker saved there is nothing to take, and the answer is false.
  EXPECT_FALSE(TakeFailure("technician"));
  SaveFailure("technician");
  EXPECT_EQ(base::readFileLimited(cacheRoot() / "last-update-failed", 100).value(), "Update did not complete");
  EXPECT_FALSE(TakeFailure("host")) << "a Host check must not consume the viewer's marker";
  // Asking whether a failure is pending leaves the marker there; only the take below removes it,
  // so a second take finds nothing.
  EXPECT_TRUE(failurePending("technician"));
  EXPECT_TRUE(TakeFailure("technician"));
  EXPECT_FALSE(TakeFailure("technician"));
}

}  // namespace
}  // namespace tarnwick::updater::testing
