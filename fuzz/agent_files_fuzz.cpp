// The agent's own files as anyone who can write them may leave them: a staged set's
// prepared.json and its verification receipt, the remote-access setting access.json, an
// enrollment request handed on the command line, the protected enrollment recovery record
// and the modules' public record. The first byte picks the file; the rest is its content. Files are written under a
// system root of the target's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "host/access_policy.h"
#include "host/data_dir.h"
#include "host/dunmere/worker/prepared_record.h"
#include "host/enrollment.h"
#include "host/module_seams.h"

namespace {

std::filesystem::path& systemRoot() {
  static std::filesystem::path root;
  return root;
}

// `text` written where the agent reads the Windows path `path`; the host path, or none.
std::optional<std::filesystem::path> place(std::string_view path, std::string_view text) {
  auto host = tarnwick::host::hostPath(path);
  if (!host) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(host->parent_path(), ec);
  std::ofstream(*host, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return *host;
}

void receipt(std::string_view text) {
  auto read = tarnwick::dunmere::parseReceipt(text);
  if (!read) return;
  // What the agent writes of a receipt it read reads back as that receipt.
  const std::string written = tarnwick::dunmere::receiptJson(*read);
  auto again = tarnwick::dunmere::parseReceipt(written);
  tarnwick::fuzz::check(again && tarnwick::dunmere::receiptJson(*again) == written, "a receipt survives being written again");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  systemRoot() = std::filesystem::temp_directory_path() / ("agent-files-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(systemRoot() / "C");
  ::setenv("TARNWICK_SYSTEM_ROOT", systemRoot().c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(systemRoot(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte() % 6;
  const auto text = in.rest();
  switch (which) {
    case 0: (void)tarnwick::dunmere::parsePrepared(text); break;
    case 1: receipt(text); break;
    case 2:
      if (place("C:\\FuzzAgent\\access.json", text)) (void)tarnwick::host::readAccessPolicy("C:\\FuzzAgent\\access.json");
      break;
    case 3:
      if (auto host = place("C:\\FuzzAgent\\enroll.json", text)) (void)tarnwick::host::readEnrollmentRequest(*host);
      break;
    case 4:
      if (place(tarnwick::host::recoveryFile(), text)) (void)tarnwick::host::readRecovery();
      break;
    default:
      if (place(tarnwick::host::dataFile("modules-public.json"), text)) (void)tarnwick::host::readModulesPublic();
      break;
  }
  return 0;
}
