// Searches a generated tree of folders with a few backup sets in it through a spool, and
// times `find` over the same tree in the same run; prints the median and range of the
// ratio over the repeats and the peak memory (the pending folders live in the spool, so
// it stays flat however large the tree).
//   dunmere_discovery_bench [--folders N] [--repeat R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/dunmere/bench/bench_support.h"
#include "host/dunmere/discovery/backup_probe.h"
#include "host/dunmere/discovery/discovery_search.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Folders numbered in breadth-first order in a tree of fan-out 32 below Data (folder n
// is a child of folder (n - 1) / 32); every 20,000th folder holds a dated set. Only one
// path is held at a time, so making the tree does not raise the peak memory.
fsys::path folderPath(const fsys::path& top, long long n) {
  std::vector<long long> chain;
  for (; n > 0; n = (n - 1) / 32) chain.push_back(n);
  fsys::path p = top;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p /= "f" + std::to_string((*it - 1) % 32);
  return p;
}

void makeTree(const fsys::path& top, long long folders) {
  fsys::create_directories(top);
  for (long long n = 1; n <= folders; ++n) {
    const auto p = folderPath(top, n);
    fsys::create_directory(p);
    if (n % 20000 == 1) {
      const auto set = p / "D_2024_01_01-00_00_00";
      fsys::create_directories(set / "Data");
      std::ofstream(set / "RegData.ini") << "[Reference]\nVersion=4.10.123\nSystem=EntraPass Corporate Edition\n";
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double runFind(const fsys::path& dir) {
  return tarnwick::dunmere::bench::timePeer("find", {dir.string(), "-type", "d", "-fprint", "/dev/null"});
}

}  // namespace

int main(int argc, char** argv) {
  long long folders = 100000;
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folders") folders = std::atoll(argv[i + 1]);
    if (flag == "--repeat") repeat = std::atoi(argv[i + 1]);
  }
  char tmpl[] = "/tmp/discovery-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fsys::path root = tmpl;
  setenv("TARNWICK_SYSTEM_ROOT", root.c_str(), 1);
  fsys::create_directories(root / "C" / "Windows");
  fsys::create_directories(root / "C" / "ProgramData" / "spool");
  makeTree(root / "D" / "Data", folders);
  if (repeat < 1) repeat = 1;

  const long beforeKiB = tarnwick::dunmere::bench::peakKiB();
  std::vector<double> ratios, ourTimes, findTimes;
  long long checked = 0, found = 0;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    auto search = tarnwick::dunmere::DiscoverySearch::New({{"D:\\Data", {}}}, "C:\\ProgramData\\spool",
                                                          tarnwick::dunmere::ProbeBackupDirectory);
    if (!search) {
      std::fprintf(stderr, "search: %s\n", search.error().message().c_str());
      return 1;
    }
    tarnwick::dunmere::DiscoveryResult res;
    while ((res = (*search)->Step({}, 256)).State == "searching") {
    }
    (void)(*search)->Close();
    const double ours = seconds(Clock::now() - start);
    const double peer = runFind(root / "D" / "Data");
    if (res.State != "complete") {
      std::fprintf(stderr, "search ended %s\n", res.State.c_str());
      return 1;
    }
    checked = res.DirectoriesChecked;
    found = res.CandidateCount;
    ourTimes.push_back(ours);
    findTimes.push_back(peer);
    ratios.push_back(ours / peer);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("directories checked %lld, candidates %lld, %d runs\n", checked, found, repeat);
  std::printf("search: median %.3f s; find: median %.3f s\n", median(ourTimes), median(findTimes));
  std::printf("ratio to find: median %.2f, range %.2f-%.2f\n", median(ratios), *low, *high);
  std::printf("peak memory: %.1f MiB (%.1f MiB before searching)\n", static_cast<double>(tarnwick::dunmere::bench::peakKiB()) / 1024.0,
              static_cast<double>(beforeKiB) / 1024.0);
  std::error_code ec;
  fsys::remove_all(root, ec);
  return 0;
}
