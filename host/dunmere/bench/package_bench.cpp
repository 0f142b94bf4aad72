// Packages and encrypts a fixture set and compares the wall time with the same two
// passes done by `zip -5 -r` and the age command line (X25519 recipient), and by tar with
// pigz's parallel compression at level 5 and age where pigz is installed, measured in the
// same run, five repeats taken in turn; prints medians, ranges, the ratios and this
// process's peak memory.
//   dunmere_package_bench [--bytes N] [--files N] [--repeats N] [--keep]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/crypto/age_keys.h"
#include "host/dunmere/bench/bench_support.h"
#include "host/dunmere/package/encrypt_archive.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/package/package.h"

namespace {

namespace fs = std::filesystem;
namespace dunmere = tarnwick::dunmere;
namespace base = tarnwick::base;
namespace bench = tarnwick::dunmere::bench;
using Clock = std::chrono::steady_clock;

constexpr const char* kSetName = "D_2024_05_06-07_08_09";

// Database-like content: runs of records with repeated structure and random fields,
// so that deflate has real work and real gains, as with EntraPass data files.
void writeFixtureFile(const fs::path& path, std::uint64_t bytes, std::mt19937_64& rng) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 16, '\0');
  while (bytes > 0) {
    // Each record is 64 bytes, so a block of 65,536 holds 1,024 of them.
    for (std::size_t i = 0; i < block.size(); i += 64) {
      std::uint64_t r = rng();
      // The 12 is a minimum width: r >> 20 can have 14 digits, so the text is 40 to 42 characters
      // long and stays inside its 64 bytes.
      std::snprintf(&block[i], 64, "REC%012llu|card=%08x|door=%04u|", static_cast<unsigned long long>(r >> 20),
                    static_cast<unsigned>(r), static_cast<unsigned>(r % 9973));
      // Starts at offset 40, which overwrites the terminating zero and any digits that pushed the
      // text longer, so the last 24 bytes of each record are random and compress badly.
      for (std::size_t k = i + 40; k < i + 64; ++k) block[k] = static_cast<char>(rng());
    }
    // Cuts the last block to the bytes still owed: a file of 1,073,741 bytes takes 16 whole blocks
    // and then 25,165 bytes.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Hands back the status from std::system, where 0 means success; callers compare with 0 and the
// failing command is printed here.
int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t totalBytes = 1ull << 30;
  int files = 1000;
  bool keep = false;
  int repeats = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A flag takes the next argument only if there is one, and ++i steps over it so that it is not
    // read as a flag.
    if (a == "--bytes" && i + 1 < argc) totalBytes = std::stoull(argv[++i]);
    else if (a == "--files" && i + 1 < argc) files = std::stoi(argv[++i]);
    else if (a == "--repeats" && i + 1 < argc) repeats = std::max(1, std::stoi(argv[++i]));
    else if (a == "--keep") keep = true;
  }
  char tmpl[] = "/tmp/dunmere-package-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  // Must come before the first library call: the paths given as C:\... below match the folders
  // made under root/C.
  setenv("TARNWICK_SYSTEM_ROOT", root.c_str(), 1);
  const fs::path set = root / "C/Backups" / kSetName;
  const fs::path staging = root / "C/Staging";
  fs::create_directories(set / "Data");
  // Both sides name their archive backup.zip, so each gets its own folder. Staging also lies
  // outside the set, so zip does not pack its own output.
  fs::create_directories(staging / "ours");
  fs::create_directories(staging / "peer");
  // One generator runs on through all files, so their contents differ, while the fixed seed
  // repeats the same set in the next run.
  std::mt19937_64 rng(42);
  for (int i = 0; i < files; ++i)
    writeFixtureFile(set / "Data" / ("table" + std::to_string(i) + ".dat"), totalBytes / static_cast<std::uint64_t>(files), rng);
  std::ofstream(set / "RegData.ini") << "[Reference]\r\nVersion=4.10.123\r\n";

  const std::string setWin = std::string("C:\\Backups\\") + kSetName;
  // Inspected once, before the rounds, and reused by each Package call, so inspection is not part
  // of the measured time.
  auto manifest = dunmere::Inspect(setWin, "site-bench", "host-bench", std::nullopt, dunmere::TimeValue{});
  if (!manifest) {
    std::fprintf(stderr, "inspect: %s\n", manifest.error().message().c_str());
    return 1;
  }
  // Only the recipient is used below; the archives are never decrypted here. The peers encrypt to
  // the X25519 key made next.
  auto identity = base::crypto::generateHybridIdentity();
  const std::string recipient = base::crypto::formatHybridRecipient(*base::crypto::recipientOf(identity));
  if (run("age-keygen -o '" + (staging / "x25519.txt").string() + "' 2> /dev/null") != 0) return 1;
  const std::string x25519 = [&] {
    std::ifstream in(staging / "x25519.txt");
    std::string line, pub;
    // The public key is read back from the comment line in the key file; the prefix "# public key:
    // " is 14 characters, hence substr(14).
    while (std::getline(in, line))
      if (line.starts_with("# public key: ")) pub = line.substr(14);
    return pub;
  }();

  const bool pigz = bench::installed("pigz");
  // Runs one step and returns its wall time. A step that reports failure ends the program, so a
  // time cut short by an error cannot improve a median.
  auto timed = [](const auto& step) {
    auto t0 = Clock::now();
    if (!step()) std::exit(1);
    return seconds(t0, Clock::now());
  };
  // Called before the clock starts. zip updates an archive that already exists, so without this
  // the later rounds would do different work from the first.
  auto fresh = [&](const char* folder) {
    fs::remove(staging / folder / "backup.zip");
    fs::remove(staging / folder / "backup.zip.age");
  };
  std::vector<double> ours, zipAge, pigzAge;
  for (int round = 0; round < repeats; ++round) {
    fresh("ours");
    ours.push_back(timed([&] {
      auto packaged = dunmere::Package(setWin, "C:\\Staging\\ours\\backup.zip", *manifest);
      // If packaging failed, its own result is carried on as sealed, so a single check reports the
      // error from either pass.
      auto sealed = packaged ? dunmere::EncryptArchive("C:\\Staging\\ours\\backup.zip",
                                                       "C:\\Staging\\ours\\backup.zip.age", {recipient})
                             : packaged;
      if (!sealed) std::fprintf(stderr, "ours: %s\n", sealed.error().message().c_str());
      return sealed.has_value();
    }));
    fresh("peer");
    zipAge.push_back(timed([&] {
      // The archive path is absolute because the shell has changed into the set, which makes the
      // stored names relative to it. age starts only if zip succeeded.
      return run("cd '" + set.string() + "' && zip -5 -r -q '" + (staging / "peer/backup.zip").string() + "' .") == 0 &&
             run("age -r " + x25519 + " -o '" + (staging / "peer/backup.zip.age").string() + "' '" +
                 (staging / "peer/backup.zip").string() + "'") == 0;
    }));
    if (pigz) {
      // Removed outside the timed step, like the other outputs.
      fs::remove(staging / "peer/backup.tar.gz.age");
      pigzAge.push_back(timed([&] {
        // The three programs run at the same time and no intermediate archive reaches the disk,
        // unlike in the two-pass peers.
        return run("cd '" + set.string() + "' && tar -cf - . | pigz -5 | age -r " + x25519 + " -o '" +
                   (staging / "peer/backup.tar.gz.age").string() + "'") == 0;
      }));
    }
  }

  rusage self{};
  // RUSAGE_SELF leaves out child processes, so the memory of zip, age, tar and pigz is not
  // counted. Linux gives ru_maxrss in KiB, so 65,536 becomes 64 MiB.
  getrusage(RUSAGE_SELF, &self);
  const double peakMiB = static_cast<double>(self.ru_maxrss) / 1024.0;
  // The sizes come from the archives of the last round, so they must be read before the folder is
  // removed.
  std::printf("fixture: %d files, %.1f MiB; archive %.1f MiB (zip: %.1f MiB); %d repeats\n", files,
              static_cast<double>(manifest->Bytes) / (1 << 20),
              static_cast<double>(fs::file_size(staging / "ours/backup.zip")) / (1 << 20),
              static_cast<double>(fs::file_size(staging / "peer/backup.zip")) / (1 << 20), repeats);
  bench::printTimes("package+encrypt", ours);
  bench::printTimes("zip -5 -r + age", zipAge);
  bench::printRatio("zip -5 -r + age (target <= 0.5)", ours, zipAge);
  if (pigz) {
    bench::printTimes("tar | pigz -5 | age", pigzAge);
    bench::printRatio("tar | pigz -5 | age", ours, pigzAge);
  } else {
    std::printf("pigz is not installed: no parallel-compression peer\n");
  }
  std::printf("peak memory: %.1f MiB (target < 64 MiB)\n", peakMiB);
  if (!keep) fs::remove_all(root);
  return 0;
}
