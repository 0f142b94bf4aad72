/*
 * Checks that a digest does not depend on how the input is split, and that one stream can be used
 * twice.
 */
#include <string>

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
  // Would give a different digest if bytes from the first round remained.
  s.update(text);
  EXPECT_EQ(s.finish(), sha256(text));
}

}  // namespace
}  // namespace tarnwick::base
