/*
 * Checks small base64 and hex conversions and the malformed input that decoding must refuse.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/encoding/base64.h"

namespace tarnwick::base {
namespace {

TEST(Base64, StrictDecodingRefusesWhatEncodingNeverWrites) {
  EXPECT_EQ(base64Encode("ab", Base64Alphabet::Url, false), "YWI");
  EXPECT_EQ(base64Decode("YWI", Base64Alphabet::Url, false).value(), "ab");
  // In order: nonzero spare bits, unwanted padding, a foreign character, and too few bits for a
  // byte.
  for (const char* bad : {"YWJ", "YW=", "YWI*", "Y"}) EXPECT_FALSE(base64Decode(bad, Base64Alphabet::Url, false)) << bad;
  EXPECT_EQ(hexDecode("0aFf").value(), std::string("\x0a\xff", 2));
  EXPECT_FALSE(hexDecode("0g"));
}

}  // namespace
}  // namespace tarnwick::base
