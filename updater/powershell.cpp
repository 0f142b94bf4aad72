/*
 * Carries out script plans directly: the variant inside a script selects either a signature
 * verdict or an installer run, while the script's text is not consulted. Both paths reduce to a
 * boolean, and a false one becomes a single fixed error, so callers cannot tell which condition
 * failed.
 */
#include "updater/powershell.h"

#include "base/strings/ascii.h"
#include "platform/security/security_descriptor.h"
#include "platform/signing/code_signature.h"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::seconds kWaitForCaller{120};

bool signatureAccepted(const SignatureCheckPlan& plan, const platform::signing::TrustStore& trust) {
  auto verdict = platform::signing::verifyFileSignature(plan.package, trust);
  if (!verdict || verdict->status != platform::signing::SignatureStatus::Valid) return false;
  if (verdict->signerSimpleName != plan.identity || !verdict->timeStamped) return false;
  bool known = false;
  // Whitespace is trimmed from the file's product name only, so the plan's names must be given
  // without padding. An empty list accepts nothing.
  for (const auto& name : plan.productNames) known = known || base::asciiTrim(verdict->productName) == name;
  return known && base::asciiTrim(verdict->productVersion) == plan.version;
}

bool installSucceeded(const InstallPlan& plan, Processes& processes, base::Clock& clock) {
  if (plan.requireSystem && !platform::security::runningAsLocalSystem()) return false;
  // The caller is given its time to close; the install goes on whether or not it did.
  if (plan.waitPid > 0) processes.waitForExit(plan.waitPid, kWaitForCaller, clock);
  auto code = processes.runAndWait(plan.installer, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/UPDATE=1"}, plan.installerFd);
  // An installer that yields no exit code counts as failed, just like a nonzero one.
  return code && *code == 0;
}

}  // namespace

PowerShellCommand PowerShellScript::command() const {
  return PowerShellCommand{"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", text}};
}

std::string quotePowerShell(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::expected<void, std::string> LocalPowerShell::run(const PowerShellScript& script) {
  bool ok = std::visit(
      [this](const auto& plan) {
        using T = std::decay_t<decltype(plan)>;
        // The else branch is written for InstallPlan; a further plan type needs a branch of its
        // own.
        if constexpr (std::is_same_v<T, SignatureCheckPlan>) return signatureAccepted(plan, trust_);
        else return installSucceeded(plan, processes_, clock_);
      },
      script.plan);
  if (!ok) return std::unexpected(std::string(kPowerShellFailed));
  return {};
}

}  // namespace tarnwick::updater
