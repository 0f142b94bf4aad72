#pragma once
// The one runner of PowerShell scripts. Each script is built as Windows runs it and
// carries, beside its text, the plan of what the text does; this machine carries out the
// plan (signature verdict from platform/signing, installer as a child process), so the
// text and the behaviour are tested together.
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "platform/signing/trust_store.h"
#include "updater/process.h"

namespace tarnwick::updater {

// Accept the installer only with a valid, time-stamped signature of `identity` and a
// version resource naming one of `productNames` and exactly `version`.
struct SignatureCheckPlan {
  std::filesystem::path package;
  std::string identity;
  std::vector<std::string> productNames;
  std::string version;
};

// Wait up to 120 s for `waitPid` (when above 0), run the installer silently and require
// exit code 0; `requireSystem` refuses to run outside Local System.
struct InstallPlan {
  pid_t waitPid = 0;
  std::filesystem::path installer;  // the name it runs under
  int installerFd = -1;             // the verified installer, run from this descriptor
  bool elevate = false;
  bool requireSystem = false;
};

// The program line that runs a script on Windows: powershell.exe of the Windows folder
// (the known folder, which no environment moves), without a window, with its flags.
struct PowerShellCommand {
  std::string program;
  std::vector<std::string> arguments;
};

struct PowerShellScript {
  std::string text;
  std::variant<SignatureCheckPlan, InstallPlan> plan;
  PowerShellCommand command() const;
};

inline constexpr std::string_view kPowerShellFailed = "Windows could not verify or apply the signed update";

class PowerShell {
 public:
  virtual ~PowerShell() = default;
  // Fails with kPowerShellFailed; the script's own error texts are not passed on.
  virtual std::expected<void, std::string> run(const PowerShellScript& script) = 0;
};

class LocalPowerShell final : public PowerShell {
 public:
  LocalPowerShell(Processes& processes, platform::signing::TrustStore trust, base::Clock& clock)
      : processes_(processes), trust_(std::move(trust)), clock_(clock) {}
  std::expected<void, std::string> run(const PowerShellScript& script) override;

 private:
  Processes& processes_;
  platform::signing::TrustStore trust_;
  base::Clock& clock_;
};

// A value placed in a script: single-quoted, every single quote doubled.
std::string quotePowerShell(std::string_view value);

}  // namespace tarnwick::updater
