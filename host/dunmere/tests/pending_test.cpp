/*
 * Checks which failures count as a backup still being written, and that the mark survives wrapping
 * while unrelated failures pass through unchanged.
 */
#include "host/dunmere/pending.h"

#include <gtest/gtest.h>

namespace tarnwick::dunmere {
namespace {

using platform::fs::FailureKind;

TEST(Pending, TextAndWrapping) {
  const Failure p = backupPending("backup is still changing");
  EXPECT_EQ(p.message(), "backup is still being written: backup is still changing");
  EXPECT_TRUE(isPending(p));
  EXPECT_TRUE(isPending(Failure::wrap("cycle: %w", p)));
  // The same words alone do not make a failure pending.
  EXPECT_FALSE(isPending(Failure("backup is still being written")));
}

TEST(Pending, EntriesThatDisappearedOrAreLocked) {
  const Failure notFound = Failure::ofKind(FailureKind::NotFound);
  struct Case {
    const char* name;
    Failure failure;
    bool pending;
  };
  // Depth matters for the missing-path codes: 3 directly or 53 under one wrapper is pending, but 3
  // under two wrappers is not. Codes 32 and 33 are sharing and lock conflicts, and 32 is found
  // even two levels down.
  const Case cases[] = {
      {"not found", Failure::path("open", "D:\\x", notFound), true},
      {"path not found", Failure::fromWin32(3), true},
      {"bad network path, wrapped once", Failure::path("lstat", "\\\\s\\x", Failure::fromWin32(53)), true},
      {"path not found two levels down", Failure::wrap("a: %w", Failure::wrap("b: %w", Failure::fromWin32(3))), false},
      {"sharing violation anywhere", Failure::wrap("a: %w", Failure::wrap("b: %w", Failure::fromWin32(32))), true},
      {"lock violation", Failure::fromWin32(33), true},
      {"permission", Failure::path("open", "D:\\x", Failure::ofKind(FailureKind::Permission)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure out = pendingIfEntryDisappeared(c.failure);
    EXPECT_EQ(isPending(out), c.pending);
    if (c.pending) {
      EXPECT_EQ(out.message(), "backup is still being written: backup entry changed or is locked for writing");
    } else {
      // The original failure must still be recognisable.
      EXPECT_TRUE(out.is(c.failure));
    }
  }
}

}  // namespace
}  // namespace tarnwick::dunmere
