/*
 * Pins the exact JSON text of the record writers, including key order, fields left at their
 * defaults and null for an absent version.
 */
#include "host/dunmere/records_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick::dunmere {
namespace {

TEST(RecordsJson, KeysInOrderAndTimes) {
  RetentionRead r;
  r.Received = 5;
  r.Total = 10;
  r.Stage = "verify";
  r.Inspection = 1;
  EXPECT_EQ(base::dumpCompact(retentionReadJson(r)),
            R"({"received":5,"total":10,"files":0,"totalFiles":0,"lastProgressAt":"0001-01-01T00:00:00Z",)"
            R"("completed":false,"stage":"verify","inspection":1,"cycleReceived":0,"cycleFiles":0})");
  // 1700000000 is 22:13:20 UTC; the offset of -18000 seconds makes it 17:13:20-05:00, and
  // 120000000 nanoseconds shorten to .12.
  EXPECT_EQ(base::dumpCompact(versionJson(Version{"CE", "4.10.123", "e", {1700000000, 120000000, -18000}})),
            R"({"edition":"CE","fullVersion":"4.10.123","evidence":"e","observedAt":"2023-11-14T17:13:20.12-05:00"})");
  EXPECT_EQ(base::dumpCompact(versionJson(std::nullopt)), "null");
  EXPECT_EQ(base::dumpCompact(folderSummaryJson({"D:\\B", 3, 42, true, false})),
            R"({"path":"D:\\B","itemCount":3,"newestItemAt":42,"available":true,"complete":false})");
}

}  // namespace
}  // namespace tarnwick::dunmere
