// Inspects a fixture set of 2 GiB in 2,000 files and compares the time with
// `openssl dgst -sha256` and sha256sum over the same files in the same run, five repeats
// each taken in turn; prints medians, ranges, the ratios and the peak memory.
//   dunmere_inspect_bench [--files N] [--bytes TOTAL] [--repeats N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/dunmere/bench/bench_support.h"
#include "host/dunmere/examine/examine_set.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The returned list starts with RegData.ini and then holds the data files in index order, so the
// peers hash each file of the set.
std::vector<std::string> makeFixture(const std::filesystem::path& setDir, int files, long long total) {
  std::filesystem::create_directories(setDir / "Data");
  std::ofstream(setDir / "RegData.ini") << "[Reference]\nVersion=4.10.123\nSystem=EntraPass Corporate Edition\n";
  std::vector<std::string> paths{(setDir / "RegData.ini").string()};
  std::vector<char> block(1 << 20);
  // The seed is fixed, so a run with the same options gets the same bytes.
  std::mt19937_64 gen(42);
  for (auto& c : block) c = static_cast<char>(gen());
  // Whole division drops the remainder: 2,147,483,648 bytes over 2,000 files gives 1,073,741 each,
  // 1,648 bytes short in all.
  const long long each = total / files;
  for (int i = 0; i < files; ++i) {
    const auto path = setDir / "Data" / ("file" + std::to_string(i) + ".bin");
    std::ofstream out(path, std::ios::binary);
    // Only the first byte changes between files. It is the low byte of the index, so neighbours
    // differ while file 256 repeats file 0.
    block[0] = static_cast<char>(i);
    for (long long left = each; left > 0;) {
      // The last write is cut to what is left: 1,073,741 bytes go out as one block of 1,048,576
      // and one of 25,165.
      const auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(block.size())));
      out.write(block.data(), n);
      left -= n;
    }
    paths.push_back(path.string());
  }
  return paths;
}

double timeSha256sum(const std::vector<std::string>& paths) { return tarnwick::dunmere::bench::timePeer("sha256sum", paths); }

double timeOpenssl(const std::vector<std::string>& paths) {
  std::vector<std::string> arguments{"dgst", "-sha256"};
  // All paths go into a single call, so process start-up is paid once per round and not once per
  // file.
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  return tarnwick::dunmere::bench::timePeer("openssl", arguments);
}

double timeInspection(const std::string& setPath) {
  const auto start = Clock::now();
  auto m = tarnwick::dunmere::Inspect(setPath, "site", "host", std::nullopt,
                                      tarnwick::dunmere::TimeValue::fromSystem(std::chrono::system_clock::now()));
  // The clock is read before the result is checked, and a failed inspection ends the program, so
  // its time never reaches the medians.
  const double t = seconds(Clock::now() - start);
  if (!m) {
    std::fprintf(stderr, "inspection failed: %s\n", m.error().message().c_str());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 2000;
  long long total = 2LL << 30;
  int repeats = 5;
  // Arguments are read in pairs. A last flag without a value is not looked at, and an unknown flag
  // is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    if (flag == "--bytes") total = std::atoll(argv[i + 1]);
    if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  // mkdtemp writes the final name into this array, so it must be writable.
  char tmpl[] = "/tmp/dunmere-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path root = tmpl;
  // Must be set before the first Inspect: the fixture lies under this root at D/Backups, while
  // Inspect is given D:\Backups.
  setenv("TARNWICK_SYSTEM_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root / "C" / "Windows");
  const std::string setName = "D_2024_01_02-03_04_05";
  const auto paths = makeFixture(root / "D" / "Backups" / setName, files, total);
  const std::string setPath = "D:\\Backups\\" + setName;

  timeSha256sum(paths);  // brings the files into the page cache for all
  // Read after the fixture and the first peer run, so the printed figure shows what was reached
  // before any inspection.
  const long before = tarnwick::dunmere::bench::peakKiB();
  std::vector<double> ours, openssl, sha256sum;
  for (int round = 0; round < repeats; ++round) {
    openssl.push_back(timeOpenssl(paths));
    sha256sum.push_back(timeSha256sum(paths));
    ours.push_back(timeInspection(setPath));
  }
  const long after = tarnwick::dunmere::bench::peakKiB();
  namespace bench = tarnwick::dunmere::bench;
  std::printf("files: %d, bytes: %lld, repeats: %d\n", files, total, repeats);
  bench::printTimes("inspection", ours);
  bench::printTimes("openssl dgst -sha256", openssl);
  bench::printTimes("sha256sum", sha256sum);
  bench::printRatio("openssl dgst -sha256 (target <= 0.5)", ours, openssl);
  bench::printRatio("sha256sum", ours, sha256sum);
  std::printf("peak memory: %.1f MiB (before inspecting: %.1f MiB; target < 64 MiB)\n", after / 1024.0, before / 1024.0);
  std::error_code ec;
  // With an error code the removal does not throw, so a failed clean-up leaves the printed results
  // and exit status alone.
  std::filesystem::remove_all(root, ec);
  return 0;
}
