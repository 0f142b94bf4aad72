/*
 * Runs a staged installer through PowerShell and keeps the record of failed updates. Apply
 * validates the stage, gives the installer its running name, and runs the install script; the old
 * name returns when Apply ends. Each script is passed on as text together with a plan that carries
 * the same facts, so the two must be changed together. Failures are recorded in two places: a
 * failed Host install leaves a JSON receipt in the agent data folder, while the markers in the
 * cache root are saved, taken and looked up under one name built by failureMarkerPath.
 */
#include "updater/install.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "updater/private_dir.h"
#include "updater/program_names.h"
#include "updater/stage_cache.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

// These are PowerShell array expressions that go into the signature script as they are. They must
// list the same names as namesOf, which fills the plan for the same check.
constexpr std::string_view kHostNames = "@('Tarnwick Host (Ossling)')";
constexpr std::string_view kTechnicianNames = "@('Tarnwick Viewer','Tarnwick Technician (Ossling)')";

// Any product other than "host" gets the viewer's names, so call this only after
// acceptedProductNames has accepted the product.
std::vector<std::string> namesOf(std::string_view product) {
  if (product == "host") return {"Tarnwick Host (Ossling)"};
  return {"Tarnwick Viewer", "Tarnwick Technician (Ossling)"};
}

std::expected<std::filesystem::path, std::string> viewerProgram() {
  auto dir = viewerInstallDir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(kViewerProgram);
}

// Writes the Host failure receipt; the install error comes first, then any step that failed.
std::string withReceipt(const std::string& installError, const Manifest& manifest) {
  auto dir = agentDataDir();
  if (!dir) return installError + "\n" + dir.error();
  if (auto ok = privateDir(*dir); !ok) return installError + "\n" + ok.error();
  base::Json receipt = base::Json::object();
  receipt["build"] = manifest.Build;
  receipt["phase"] = "error";
  receipt["version"] = manifest.Version;
  // Written under a side name and then renamed, so that a reader of update-failed.json does not
  // meet a half-written receipt.
  auto fresh = *dir / "update-failed.json.new";
  if (auto ok = base::writeFileAtomic(fresh, base::dumpCompact(receipt)); !ok) return installError + "\n" + ok.error().message;
  std::error_code ec;
  std::filesystem::rename(fresh, *dir / "update-failed.json", ec);
  if (ec) return installError + "\n" + ec.message();
  return installError;
}

// Keeps the installer under its running name only while it runs; a run killed meanwhile
// is mended by the next validation of the stage.
class RunningInstallerName {
 public:
  // Keeps only a reference, so the folder must outlive this object; in Apply the stage is declared
  // first for that reason.
  explicit RunningInstallerName(const platform::fs::HeldFolder& folder) : folder_(folder) {}
  ~RunningInstallerName() {
    if (moved_) (void)folder_.rename(std::string(kRunningInstaller), "package");
  }
  RunningInstallerName(const RunningInstallerName&) = delete;
  RunningInstallerName& operator=(const RunningInstallerName&) = delete;

  std::expected<void, std::string> move() {
    if (auto moved = folder_.rename("package", std::string(kRunningInstaller)); !moved) return std::unexpected(moved.error().message());
    // Set only after the rename succeeded, so the destructor does not move back a file that was
    // never moved.
    moved_ = true;
    return {};
  }
  std::filesystem::path path() const { return folder_.path() / std::string(kRunningInstaller); }

 private:
  const platform::fs::HeldFolder& folder_;
  bool moved_ = false;
};

}  // namespace

std::optional<std::string_view> acceptedProductNames(std::string_view product) {
  if (product == "host") return kHostNames;
  if (product == "technician") return kTechnicianNames;
  return std::nullopt;
}

// The script throws unless the signature is valid, the signer's simple name equals the identity, a
// timestamp is present, and the trimmed product name and version match. The path is
// wildcard-escaped for -FilePath, which would otherwise read brackets in it as a pattern;
// GetVersionInfo takes it literally. productNames is inserted unquoted and must already be a
// PowerShell expression.
std::string signatureCheckScriptText(std::string_view packagePath, std::string_view identity, std::string_view productNames, std::string_view version) {
  std::string package = quotePowerShell(packagePath);
  return "$ErrorActionPreference='Stop'; $s=Get-AuthenticodeSignature -FilePath ([System.Management.Automation.WildcardPattern]::Escape(" + package +
         ")); if($s.Status -ne 'Valid' -or $s.SignerCertificate.GetNameInfo('SimpleName',$false) -ne " + quotePowerShell(identity) +
         " -or -not $s.TimeStamperCertificate){throw 'Signature rejected'}; $v=[Diagnostics.FileVersionInfo]::GetVersionInfo(" + package + "); if(" +
         std::string(productNames) + " -notcontains $v.ProductName.Trim() -or $v.ProductVersion.Trim() -ne " + quotePowerShell(version) +
         "){throw 'Wrong product or version'}";
}

// A waitPid of 0 gives "if(0 -gt 0)", so nothing is waited for. Otherwise the wait lasts at most
// 120 seconds, and a process that is already gone or still running after that does not stop the
// installer from starting. -PassThru supplies the process object whose exit code is tested; any
// code but 0 throws.
std::string installScriptText(pid_t waitPid, std::string_view installerPath, bool elevate, bool hostProduct) {
  std::string pid = std::to_string(waitPid);
  std::string script = "$ErrorActionPreference='Stop'; if(" + pid + " -gt 0){Wait-Process -Id " + pid +
                       " -Timeout 120 -ErrorAction SilentlyContinue}; $p=Start-Process -FilePath " + quotePowerShell(installerPath) +
                       " -ArgumentList '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1' " + (elevate ? "-Verb RunAs" : "") +
                       " -Wait -PassThru; if($p.ExitCode -ne 0){throw 'Update did not complete'}";
  // Put in front of the rest, so that a wrong account is refused before anything is waited for or
  // started.
  if (hostProduct) script = "if(-not [Security.Principal.WindowsIdentity]::GetCurrent().IsSystem){throw 'Host updates require the service'}; " + script;
  return script;
}

std::expected<void, std::string> VerifyNative(const Context& ctx, const platform::fs::HeldFolder& folder, const platform::fs::OpenFile& package,
                                              const Manifest& manifest) {
  // Also guards namesOf below, which does not reject an unknown product itself.
  auto names = acceptedProductNames(manifest.Product);
  if (!names) return std::unexpected("invalid product");
  // The verdict is about the open file itself, whatever its name comes to mean meanwhile.
  PowerShellScript script{signatureCheckScriptText(displayPath(folder.path() / "package"), ctx.settings.codeSigningIdentity, *names, manifest.Version),
                          SignatureCheckPlan{platform::fs::descriptorPath(package.fd()), ctx.settings.codeSigningIdentity, namesOf(manifest.Product),
                                             manifest.Version}};
  return ctx.powershell.run(script);
}

std::expected<void, std::string> Apply(const Context& ctx, const std::filesystem::path& folder, std::string_view product, std::string_view, pid_t waitPid,
                                       bool* installRan) {
  // Tells the caller, if it asked, whether the script was handed to PowerShell: it stays false for
  // a refused stage or a failed rename, and is true from just before the run, even if that run
  // fails.
  if (installRan != nullptr) *installRan = false;
  auto stage = openValidStage(ctx, folder, product);
  if (!stage) return std::unexpected(stage.error());
  const Manifest* manifest = &stage->manifest;
  if (!isProduct(product)) return std::unexpected("invalid product");
  // From the check to the run everything goes through the held folder and the open
  // installer: the file that was verified is the file that runs.
  RunningInstallerName installer(stage->folder);
  if (auto moved = installer.move(); !moved) return moved;
  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  bool host = product == "host";
  // Only a viewer update under an ordinary account asks for elevation. LocalSystem needs none, and
  // the Host script refuses every other account itself.
  bool elevate = !host && !user->isLocalSystem();
  PowerShellScript script{installScriptText(waitPid, displayPath(installer.path()), elevate, host),
                          InstallPlan{waitPid, installer.path(), stage->package.fd(), elevate, host}};
  if (installRan != nullptr) *installRan = true;
  auto installed = ctx.powershell.run(script);
  if (!installed) {
    // Only a failed script run leaves a receipt; the refusals further up return without one.
    if (host) return std::unexpected(withReceipt(installed.error(), *manifest));
    return installed;
  }
  // Under LocalSystem the viewer is not started, since a child process would normally inherit the
  // system account.
  if (!host && !user->isLocalSystem()) {
    auto viewer = viewerProgram();
    if (!viewer) return std::unexpected(viewer.error());
    if (auto started = ctx.processes.startDetached(*viewer, {}); !started) return std::unexpected(started.error());
  }
  return {};
}

// Best effort: a missing install folder or a failed start is not reported, and the caller still
// returns the error of the update itself.
void ReopenAfterFailure(const Context& ctx, std::string_view) {
  if (auto viewer = viewerProgram()) (void)ctx.processes.startDetached(*viewer, {});
}

// For "host" the name is last-update-failed-host. Saving, taking and looking up all derive their
// name from here, so a change reaches all three.
std::filesystem::path failureMarkerPath(const std::filesystem::path& cacheRoot, std::string_view product) {
  // The viewer's marker keeps the name that earlier releases wrote.
  if (product == "technician") return cacheRoot / "last-update-failed";
  return cacheRoot / ("last-update-failed-" + std::string(product));
}

namespace {

// The marker's name inside the cache root.
std::string failureMarkerName(std::string_view product) { return failureMarkerPath({}, product).filename().string(); }

// The cache root, held after the same walk every cache step makes (no link followed, no
// folder that another account could change); without `create` a missing root is no root.
std::optional<platform::fs::HeldFolder> heldCacheRoot(bool create) {
  auto rootPath = CacheRoot();
  if (!rootPath) return std::nullopt;
  if (create) {
    auto root = privateDir(*rootPath);
    if (!root) return std::nullopt;
    return std::move(*root);
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*rootPath, ec);
  if (ec) return std::nullopt;
  auto root = platform::fs::HeldFolder::openTrusted(absolute, updateFolderTrust());
  if (!root) return std::nullopt;
  return std::move(*root);
}

}  // namespace

// Returns nothing, so a marker that cannot be written is simply absent and the next check will not
// report the failure.
void SaveFailure(std::string_view product) {
  auto root = heldCacheRoot(true);
  if (!root) return;
  (void)writeWhole(*root, failureMarkerName(product), kFailureMarkerContent);
}

// The removal is itself the test: true means that this call deleted the marker, so one saved
// failure is reported once and a second call gets false.
bool TakeFailure(std::string_view product) {
  auto root = heldCacheRoot(true);
  if (!root) return false;
  return root->removeFile(failureMarkerName(product)).has_value();
}

// Leaves the marker in place, unlike TakeFailure, and does not create the cache root just to look;
// a root that is missing or refused counts as no failure.
bool failurePending(std::string_view product) {
  auto root = heldCacheRoot(false);
  return root && root->info(failureMarkerName(product)).has_value();
}

}  // namespace tarnwick::updater
