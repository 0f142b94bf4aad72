/*
 * Checks lookUpName with a name that resolves and with two that are refused before a thread
 * starts.
 */
#include "platform/network/name_lookup.h"

#include <gtest/gtest.h>

namespace tarnwick::platform::network {
namespace {

TEST(NameLookup, ALoopbackNameResolvesAndNoNameIsMissing) {
  EXPECT_EQ(lookUpName("localhost", std::chrono::seconds(10)), NameLookup::Found);
  EXPECT_EQ(lookUpName("", std::chrono::seconds(10)), NameLookup::Missing);
  // The explicit length, 5 + 1 + 4 = 10, keeps the NUL inside the view.
  EXPECT_EQ(lookUpName(std::string_view("local\0host", 10), std::chrono::seconds(10)), NameLookup::Missing);
}

}  // namespace
}  // namespace tarnwick::platform::network
