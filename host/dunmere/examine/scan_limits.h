#pragma once
// Bounds of the set and folder scans (completion check, inventory, empty-set test).
#include <cstdint>

namespace tarnwick::dunmere {

struct ScanLimits {
  std::int64_t entries = 100000;
  std::int64_t inventoryBytes = std::int64_t{1} << 50;
};

const ScanLimits& scanLimits();

// Smaller bounds for one test.
class ScopedScanLimitsForTesting {
 public:
  explicit ScopedScanLimitsForTesting(ScanLimits limits);
  ~ScopedScanLimitsForTesting();
  ScopedScanLimitsForTesting(const ScopedScanLimitsForTesting&) = delete;
  ScopedScanLimitsForTesting& operator=(const ScopedScanLimitsForTesting&) = delete;

 private:
  ScanLimits previous_;
};

}  // namespace tarnwick::dunmere
