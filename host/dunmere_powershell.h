#pragma once
// The two PowerShell scripts of the EntraPass process watch. Each script is built as
// Windows runs it and carries, beside its text, the plan of what the text does; this
// machine carries out the plan (the folder listings through held folders, the signature
// verdict from platform/signing against the vendor trust the agent was built with), so
// the text and the behaviour are tested together.
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/agent_error.h"
#include "platform/fs/context.h"

namespace tarnwick::host {

// Every "EpSEWorkstation.exe" file directly in one of `folders` whose signature is valid
// and of an accepted signer, printed as one compact JSON array of distinct full names.
struct DunmereEntraPassSearch {
  std::vector<std::string> folders;  // Windows paths
};

// The program's signature, read through `heldFd` (the program held open against writers
// and deleters): valid and of an accepted signer prints "valid", anything else fails.
struct DunmereEntraPassVerify {
  std::string program;  // Windows path
  int heldFd = -1;
};

struct DunmerePowerShellScript {
  std::string text;
  std::variant<DunmereEntraPassSearch, DunmereEntraPassVerify> plan;
};

// The program line Windows runs a script with: powershell.exe of the Windows folder's
// System32\WindowsPowerShell\v1.0 with -NoLogo -NoProfile -NonInteractive -Command <text>.
struct DunmerePowerShellCommand {
  std::string program;
  std::vector<std::string> arguments;
};
std::expected<DunmerePowerShellCommand, Error> dunmerePowerShellCommand(const DunmerePowerShellScript& script);

// A PowerShell literal: single quotes, every single quote doubled.
std::string dunmerePowerShellLiteral(std::string_view text);
DunmerePowerShellScript dunmereEntraPassSearchScript(const std::vector<std::string>& folders);
DunmerePowerShellScript dunmereEntraPassVerifyScript(const std::string& program, int heldFd);

// The vendor's signer: an organisation (O=) of the subject among the accepted ones, without
// regard to case, or the simple name "Johnson Controls, Inc" exactly.
bool dunmereAcceptedSigner(std::string_view subject, std::string_view simpleName);

// Runs the script within the context: its standard output, or an error when it failed (the
// context ending first counts as a failure).
std::expected<std::string, Error> dunmerePowerShell(const platform::fs::Context& ctx, const DunmerePowerShellScript& script);

}  // namespace tarnwick::host
