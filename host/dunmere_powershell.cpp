/*
 * Builds the PowerShell text that finds the workstation program or verifies its signature, and
 * carries out the same checks natively. A script object holds the text together with a plan made
 * from the same inputs: dunmerePowerShellCommand puts the text on a command line, while
 * dunmerePowerShell works from the plan alone and starts no PowerShell. The rules thus exist
 * twice, and a change to a script's steps or accepted signers has to be made in the native code as
 * well.
 */
#include "host/dunmere_powershell.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/json/strict_json.h"
#include "base/strings/ascii.h"
#include "host/agent_constants.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/console_session.h"
#include "platform/signing/code_signature.h"

namespace tarnwick::host {
namespace {


// The search script spells this name out itself, so both have to change together.
constexpr const char* kWorkstation = "EpSEWorkstation.exe";

Error scriptError(const std::string& text) { return fail(text).error(); }

// The accepted signers, as the scripts test them.
constexpr const char* kSignerFunction =
    "function Test-DunmereSigner($cert) {\n"
    "  if ($null -eq $cert) { return $false }\n"
    "  $accepted = @('Kantech', 'Kantech Systems Inc.', 'Tyco Safety Products Canada Ltd', 'Tyco Safety Products Canada Ltd.', "
    "'Johnson Controls International plc')\n"
    // One component a line, so that a comma inside a quoted value starts none.
    "  $names = $cert.SubjectName.Decode([System.Security.Cryptography.X509Certificates.X500DistinguishedNameFlags]::UseNewLines) -split \"`r?`n\"\n"
    "  foreach ($name in $names) {\n"
    "    if ($name -cmatch '^\\s*O=\\s*\"(.*)\"\\s*$') { $o = $Matches[1] } elseif ($name -cmatch '^\\s*O=(.*)$') { $o = $Matches[1].Trim() } else { continue }\n"
    "    if ($accepted -contains $o) { return $true }\n"
    "  }\n"
    "  return $cert.GetNameInfo([System.Security.Cryptography.X509Certificates.X509NameType]::SimpleName, $false) -ceq 'Johnson Controls, Inc'\n"
    "}\n";

// The same five names as $accepted above, where -contains ignores case too. Johnson Controls, Inc
// is missing here because it is matched on the certificate's simple name instead.
constexpr const char* kAcceptedOrganisations[] = {"Kantech", "Kantech Systems Inc.", "Tyco Safety Products Canada Ltd",
                                                   "Tyco Safety Products Canada Ltd.", "Johnson Controls International plc"};

// What Get-AuthenticodeSignature says of the file behind a descriptor: valid and signed
// by the vendor.
bool vendorSigned(int fd, const platform::signing::TrustStore& trust) {
  char path[64];
  // Going through the descriptor makes the check read the file already open, even if its name
  // leads elsewhere by now. The prefix has 14 characters and an int at most 11, so 64 bytes are
  // enough.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  auto verdict = platform::signing::verifyFileSignature(path, trust);
  // A valid signature alone does not tell whose it is, so the signer is tested as well.
  return verdict && verdict->status == platform::signing::SignatureStatus::Valid && dunmereAcceptedSigner(verdict->signerSubject, verdict->signerSimpleName);
}

std::expected<std::string, Error> runSearch(const platform::fs::Context& ctx, const DunmereEntraPassSearch& plan, const platform::signing::TrustStore& trust) {
  std::vector<std::string> found;
  for (const auto& folder : plan.folders) {
    if (!ctx.err()) return std::unexpected(scriptError("search script stopped"));
    // A folder that cannot be listed is a terminating error of the script.
    auto host = platform::fs::toHostPath(folder);
    if (!host) return std::unexpected(scriptError("search folder refused"));
    auto dir = platform::fs::ConfinedDir::openPath(*host, folder);
    if (!dir) return std::unexpected(scriptError("search folder unreadable"));
    auto reader = platform::fs::DirectoryReader::open(*dir);
    if (!reader) return std::unexpected(scriptError("search folder unreadable"));
    auto listing = reader->next(0);
    if (listing.failure && !listing.failure->hasKind(platform::fs::FailureKind::EndOfData)) return std::unexpected(scriptError("search folder unreadable"));
    for (const auto& e : listing.entries) {
      // Names are compared without regard to case, as -ne does in the script; the result keeps the
      // spelling found on disk.
      if (!e.isRegular() || e.reparseTag != 0 || !platform::fs::equalsIgnoreCase(e.name, kWorkstation)) continue;
      // Opened from the listed folder itself, never through a link.
      auto file = dir->open(e.name, O_RDONLY | O_NONBLOCK);
      if (!file) continue;
      struct stat st{};
      // The type is tested again on the descriptor, as the entry may have been replaced since the
      // listing; O_NONBLOCK keeps the open from hanging on a pipe. A file that fails here is
      // skipped, whereas an unreadable folder ends the search.
      if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || !vendorSigned(file->fd(), trust)) continue;
      const std::string full = platform::fs::joinWindows(folder, e.name);
      // A folder may be named twice in the plan; its program is still listed once, as with
      // Select-Object -Unique.
      if (std::find(found.begin(), found.end(), full) == found.end()) found.push_back(full);
    }
  }
  // Tested once more, so a search stopped during its last folder does not pass for a complete one.
  if (!ctx.err()) return std::unexpected(scriptError("search script stopped"));
  base::Json list = base::Json::array();
  for (const auto& f : found) list.push_back(f);
  // Nothing found still gives an array, [] and a line end, so an empty result differs from a
  // failure.
  return base::dumpCompact(list) + "\r\n";
}

std::expected<std::string, Error> runVerify(const platform::fs::Context& ctx, const DunmereEntraPassVerify& plan, const platform::signing::TrustStore& trust) {
  // The held descriptor decides, not the program path in the plan. A negative descriptor gives the
  // same error as a refused signature, the script's exit 1.
  if (plan.heldFd < 0 || !vendorSigned(plan.heldFd, trust)) return std::unexpected(scriptError("verification script exited with 1"));
  if (!ctx.err()) return std::unexpected(scriptError("verification script stopped"));
  return std::string("valid\r\n");
}

}  // namespace

// An apostrophe is doubled inside a single-quoted literal: C:\It's becomes 'C:\It''s'.
std::string dunmerePowerShellLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "''";
    else out.push_back(c);
  }
  return out + "'";
}

DunmerePowerShellScript dunmereEntraPassSearchScript(const std::vector<std::string>& folders) {
  std::string list;
  // C:\A and D:\B give 'C:\A','D:\B'. An empty list gives @(), so the loop has no turns and the
  // answer is [].
  for (const auto& f : folders) list += (list.empty() ? "" : ",") + dunmerePowerShellLiteral(f);
  // The name is compared again after -Filter, because the file system's own matching can let other
  // names through. The @( ) in the last line keeps a single path a JSON array instead of a bare
  // string.
  std::string text = std::string("$ErrorActionPreference='Stop'\n") + kSignerFunction + "$found = @()\n" + "foreach ($folder in @(" + list + ")) {\n" +
                     "  foreach ($item in Get-ChildItem -LiteralPath $folder -Filter 'EpSEWorkstation.exe' -File) {\n" +
                     "    if ($item.Name -ne 'EpSEWorkstation.exe') { continue }\n" +
                     "    $sig = Get-AuthenticodeSignature -LiteralPath $item.FullName\n" +
                     "    if ($sig.Status -ne 'Valid' -or -not (Test-DunmereSigner $sig.SignerCertificate)) { continue }\n" +
                     "    $found += $item.FullName\n" + "  }\n" + "}\n" +
                     "ConvertTo-Json -Compress -InputObject @($found | Select-Object -Unique)\n";
  return DunmerePowerShellScript{std::move(text), DunmereEntraPassSearch{folders}};
}

DunmerePowerShellScript dunmereEntraPassVerifyScript(const std::string& program, int heldFd) {
  // The text can name the file only by its path; the descriptor travels in the plan. Nothing here
  // closes it, so the caller has to keep it open until the script has run.
  std::string text = std::string("$ErrorActionPreference='Stop'\n") + kSignerFunction + "$sig = Get-AuthenticodeSignature -LiteralPath " +
                     dunmerePowerShellLiteral(program) + "\n" +
                     "if ($sig.Status -ne 'Valid' -or -not (Test-DunmereSigner $sig.SignerCertificate)) { exit 1 }\n" + "'valid'\n";
  return DunmerePowerShellScript{std::move(text), DunmereEntraPassVerify{program, heldFd}};
}

std::expected<DunmerePowerShellCommand, Error> dunmerePowerShellCommand(const DunmerePowerShellScript& script) {
  auto windows = platform::session::sessions().windowsDirectory();
  if (!windows) return std::unexpected(scriptError("Windows folder unknown"));
  // The full path is built from the Windows folder, so a powershell.exe elsewhere on the search
  // path is not picked up.
  std::string program = *windows;
  for (const char* part : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}) program = platform::fs::joinWindows(program, part);
  // -Command takes what follows it as script text, so it has to be the last option.
  return DunmerePowerShellCommand{std::move(program), {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", script.text}};
}

bool dunmereAcceptedSigner(std::string_view subject, std::string_view simpleName) {
  // The subject's components, split at commas outside double quotes, so that a quoted
  // value holding ",O=..." names no organisation.
  bool quoted = false;
  // For CN=x, O="A, O=Kantech" the parts are CN=x and O="A, O=Kantech". The second gives the value
  // A, O=Kantech, which equals no accepted name.
  std::size_t start = 0;
  // Runs one step past the end, so the last component, which no comma follows, is handled by the
  // same code.
  for (std::size_t i = 0; i <= subject.size(); ++i) {
    if (i < subject.size() && subject[i] == '"') quoted = !quoted;
    if (i < subject.size() && (subject[i] != ',' || quoted)) continue;
    std::string_view part = base::asciiTrim(subject.substr(start, i - start));
    start = i + 1;
    if (!part.starts_with("O=")) continue;
    std::string_view value = base::asciiTrim(part.substr(2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (std::any_of(std::begin(kAcceptedOrganisations), std::end(kAcceptedOrganisations),
                    [&](const char* o) { return platform::fs::equalsIgnoreCase(value, o); }))
      return true;
  }
  // Reached when no organisation matched; compared exactly, like -ceq in the script.
  return simpleName == "Johnson Controls, Inc";
}

std::expected<std::string, Error> dunmerePowerShell(const platform::fs::Context& ctx, const DunmerePowerShellScript& script) {
  // A context that has already ended fails here, before the trust store is fetched.
  if (!ctx.err()) return std::unexpected(scriptError("script not started"));
  const auto trust = entraPassSigningTrust();
  // The plan's type chooses the check. A new plan type would fall into the else branch, so it
  // needs its own case here.
  return std::visit(
      [&](const auto& plan) {
        using T = std::decay_t<decltype(plan)>;
        if constexpr (std::is_same_v<T, DunmereEntraPassSearch>) return runSearch(ctx, plan, trust);
        else return runVerify(ctx, plan, trust);
      },
      script.plan);
}

}  // namespace tarnwick::host
