/*
 * Checks that hashing in pieces matches hashing at once, and that the base64 and hex decoders
 * accept exact input and refuse malformed input.
 */
#include <gtest/gtest.h>

#include "base/encoding/base64.h"
#include "base/encoding/sha256_stream.h"

namespace tarnwick::base {
namespace {

TEST(Sha256Stream, PiecesHashLikeTheWholeAndTheStreamStartsOver) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256Stream s;
  s.update(text.substr(0, 7));
  s.update(text.data() + 7, text.size() - 7);
  EXPECT_EQ(s.finishHex(), "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  // No reset is needed in between, because finishHex already restarted the stream.
  s.update(text);
  EXPECT_EQ(s.finish(), sha256(text));
}

TEST(Base64, StrictDecodingRefusesWhatEncodingNeverWrites) {
  EXPECT_EQ(base64Encode("ab", Base64Alphabet::Url, false), "YWI");
  EXPECT_EQ(base64Decode("YWI", Base64Alphabet::Url, false).value(), "ab");
  // Decoding is unpadded here, so the '=' in "YW=" counts as a foreign character.
  for (const char* bad : {"YWJ", "YW=", "YWI*", "Y"}) EXPECT_FALSE(base64Decode(bad, Base64Alphabet::Url, false)) << bad;
  EXPECT_EQ(hexDecode("0aFf").value(), std::string("\x0a\xff", 2));
  EXPECT_FALSE(hexDecode("0g"));
}

}  // namespace
}  // namespace tarnwick::base
