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
  std::filesystem::path installer;
  bool elevate = false;
  bool requireSystem = false;
};

struct PowerShellScript {
  std::string text;
  std::variant<SignatureCheckPlan, InstallPlan> plan;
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
  explicit LocalPowerShell(Processes& processes) : processes_(processes) {}
  std::expected<void, std::string> run(const PowerShellScript& script) override;

 private:
  Processes& processes_;
};

// A value placed in a script: single-quoted, every single quote doubled.
std::string quotePowerShell(std::string_view value);

}  // namespace tarnwick::updater
