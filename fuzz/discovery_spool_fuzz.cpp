// The backup-folder search's spool: task records that the search wrote to disk and reads
// back. The first byte's low three bits say how many tasks are pushed; the rest replaces
// the segment they went to, either as records framed and checksummed as the queue writes
// them (one JSON text a line), or as raw bytes when the byte's top bit is set. Whatever the file holds, a pop gives
// a task that reads back as itself or a failure.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding/sha256_stream.h"
#include "fuzz/fuzz_input.h"
#include "host/dunmere/discovery/spool_queue.h"

namespace tarnwick::dunmere {

namespace {

const std::string kSpool = "C:\\ProgramData\\Tarnwick\\discovery";
std::string gRoot;

std::string hostPath(const std::string& windowsPath) {
  std::string rest = windowsPath.substr(2);
  for (auto& c : rest) c = c == '\\' ? '/' : c;
  return gRoot + "/" + std::string(1, windowsPath[0]) + rest;
}

std::string framed(std::string_view records) {
  std::string out;
  fuzz::FuzzInput in(reinterpret_cast<const std::uint8_t*>(records.data()), records.size());
  while (!in.rest().empty()) {
    const auto json = in.until('\n');
    const auto n = static_cast<std::uint32_t>(json.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += json;
    base::Sha256Stream sum;
    sum.update(json);
    out += sum.finish();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz-spool-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  gRoot = tmpl;
  ::setenv("TARNWICK_SYSTEM_ROOT", gRoot.c_str(), 1);
  const auto spool = hostPath(kSpool);
  std::filesystem::create_directories(spool);
  ::chmod(spool.c_str(), 0700);
  std::atexit([] { std::filesystem::remove_all(gRoot); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  auto queue = newSpoolDiscoveryQueue(kSpool);
  fuzz::check(queue.has_value(), "a spool queue opens");
  const int pushed = 1 + (flags & 7);
  for (int i = 0; i < pushed; ++i) fuzz::check((*queue)->Push({i, ".", 0}).has_value(), "a task is pushed");
  {
    // Same file, new content: the queue keeps reading the segment it knows.
    std::ofstream segment(hostPath((*queue)->name(0)), std::ios::binary | std::ios::trunc);
    const std::string bytes = (flags & 0x80) ? std::string(in.rest()) : framed(in.rest());
    segment.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  for (int i = 0; i < pushed; ++i) {
    auto popped = (*queue)->Pop();
    if (!popped || !popped->present) break;
    auto again = decodeDiscoveryTask(encodeDiscoveryTask(popped->task));
    fuzz::check(again.has_value() && *again == popped->task, "a popped task reads back as itself");
  }
  (void)(*queue)->Close();
  return 0;
}

}  // namespace tarnwick::dunmere
