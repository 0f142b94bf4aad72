// What the agent's two PowerShell scripts print back about an EntraPass installation: the
// search's answer naming the workstation program, and the verify script's verdict. The
// first byte picks the answer; a search answer's first line is a further folder searched.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/dunmere_entrapass.h"
#include "platform/fs/windows_paths.h"

namespace {

std::string_view lastPart(std::string_view path) {
  const auto at = path.rfind('\\');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

void search(std::string_view extraFolder, std::string_view answer) {
  std::vector<std::string> folders{"C:\\Program Files (x86)\\Kantech\\Server_SE", "C:\\Program Files (x86)\\Kantech\\Server_SE\\Bin",
                                   std::string(extraFolder)};
  const auto program = tarnwick::host::dunmereSearchAnswer(answer, folders);
  if (!program) return;
  // Only the workstation program directly inside a searched folder is taken; the start and
  // its working folder rely on both.
  const auto at = program->rfind('\\');
  tarnwick::fuzz::check(at != std::string::npos, "an accepted program has a folder");
  tarnwick::fuzz::check(tarnwick::platform::fs::equalsIgnoreCase(lastPart(*program), tarnwick::host::kEntraPassWorkstation),
                        "an accepted program is the workstation program");
  const std::string folder = at == 2 ? program->substr(0, 3) : program->substr(0, at);
  bool inFolder = false;
  for (const auto& f : folders) inFolder = inFolder || tarnwick::platform::fs::equalsIgnoreCase(f, folder);
  tarnwick::fuzz::check(inFolder, "an accepted program lies in a searched folder");
}

void verify(std::string_view answer) {
  if (!tarnwick::host::dunmereVerifyAnswer(answer)) return;
  const auto b = answer.find("valid");
  tarnwick::fuzz::check(b != std::string_view::npos && answer.substr(0, b).find_first_not_of(" \t\r\n\v\f") == std::string_view::npos &&
                            answer.substr(b + 5).find_first_not_of(" \t\r\n\v\f") == std::string_view::npos,
                        "only the verdict itself, blanks around it aside, is taken as valid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  if (in.byte() % 2 == 0) {
    const auto folder = in.until('\n');
    search(folder, in.rest());
  } else {
    verify(in.rest());
  }
  return 0;
}
