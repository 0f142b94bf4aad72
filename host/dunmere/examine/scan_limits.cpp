/*
 * Keeps the scan bounds in one process-wide value, which a scoped override replaces and its
 * destructor puts back.
 */
#include "host/dunmere/examine/scan_limits.h"

namespace tarnwick::dunmere {

namespace {
ScanLimits current;
}

const ScanLimits& scanLimits() { return current; }

ScopedScanLimitsForTesting::ScopedScanLimitsForTesting(ScanLimits limits) : previous_(current) { current = limits; }
ScopedScanLimitsForTesting::~ScopedScanLimitsForTesting() { current = previous_; }

}  // namespace tarnwick::dunmere
