/*
 * Gives the benchmarks a way to time a peer program and to print medians, ranges and ratios. A
 * peer that is missing or fails ends the whole process, so callers with an optional peer ask
 * installed first.
 */
#include "host/dunmere/bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/process/child_process.h"

namespace tarnwick::dunmere::bench {
namespace {

std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    const auto candidate = std::filesystem::path(dir) / program;
    std::error_code ec;
    // The error_code overload makes an unreadable folder a plain miss instead of an exception, and
    // the search moves on.
    if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return {};
}

}  // namespace

double timePeer(const std::string& program, const std::vector<std::string>& arguments) {
  const auto found = onPath(program);
  if (found.empty()) {
    std::fprintf(stderr, "%s is not on PATH\n", program.c_str());
    std::exit(1);
  }
  platform::process::ProcessOptions options;
  options.timeout = std::chrono::minutes(30);
  options.maxOutputBytes = 64 << 10;  // enough for an error text; the rest is read and dropped
  // The clock starts after the PATH search, so only starting and running the peer is timed.
  const auto start = std::chrono::steady_clock::now();
  auto run = platform::process::runProcess(found, arguments, options);
  const auto took = std::chrono::steady_clock::now() - start;
  if (!run || run->exitCode != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 run ? run->standardError.c_str() : run.error().message.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(took).count();
}

bool installed(const std::string& program) { return !onPath(program).empty(); }

long peakKiB() { return platform::process::peakMemoryKiB(); }

Spread spread(std::vector<double> seconds) {
  if (seconds.empty()) return {};
  std::sort(seconds.begin(), seconds.end());
  // Of five timings, index 2 is the middle one; of four, it is the higher of the two middle ones.
  return Spread{seconds[seconds.size() / 2], seconds.front(), seconds.back()};
}

void printTimes(const char* what, const std::vector<double>& seconds) {
  const auto s = spread(seconds);
  std::printf("%s: %.3f s (%.3f-%.3f)\n", what, s.median, s.low, s.high);
}

void printRatio(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i) ratios.push_back(ours[i] / peer[i]);
  const auto r = spread(ratios);
  // The headline divides the two medians, while the range comes from the pairs. Ours 2, 3, 9
  // against 1, 3, 2 prints 1.500 (1.000-4.500), although the median of the pairs is 2.
  std::printf("ratio to %s: %.3f (%.3f-%.3f)\n", what, spread(ours).median / spread(peer).median, r.low, r.high);
}

}  // namespace tarnwick::dunmere::bench
