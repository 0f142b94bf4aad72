#pragma once
// What the backup-engine benchmarks share: timing a peer program in the same run, and
// this process's peak memory.
#include <string>
#include <vector>

namespace tarnwick::dunmere::bench {

// Runs `program` (found on PATH) with `arguments`, its output discarded, and gives the
// seconds it took; ends the benchmark when it cannot start or does not exit with 0.
double timePeer(const std::string& program, const std::vector<std::string>& arguments);

// Whether `program` is on PATH, for peers that a machine may not have.
bool installed(const std::string& program);

// The peak resident memory of this process so far, in KiB.
long peakKiB();

// Five or so timings of one thing: their median and range.
struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spread(std::vector<double> seconds);

// Prints "what: median s (low-high)" and, for a peer, the ratio of `ours` to it with the
// ratio's range over the repeats taken pairwise (ours of repeat i over the peer's).
void printTimes(const char* what, const std::vector<double>& seconds);
void printRatio(const char* what, const std::vector<double>& ours, const std::vector<double>& peer);

}  // namespace tarnwick::dunmere::bench
