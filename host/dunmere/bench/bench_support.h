#pragma once
// What the backup-engine benchmarks share: timing a peer program in the same run, and
// this process's peak memory.
#include <string>
#include <vector>

namespace tarnwick::dunmere::bench {

// Runs `program` (found on PATH) with `arguments`, its output discarded, and gives the
// seconds it took; ends the benchmark when it cannot start or does not exit with 0.
double timePeer(const std::string& program, const std::vector<std::string>& arguments);

// The peak resident memory of this process so far, in KiB.
long peakKiB();

}  // namespace tarnwick::dunmere::bench
