/*
 * Checks the binary format that carries values, method calls and replies between the two ends of a
 * channel. Most tests encode a value, decode the bytes and compare, so they prove that the two
 * directions agree rather than fix the bytes themselves. The last test works the other way and
 * feeds hand-written bytes to the decoders, which must refuse them.
 */
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::engine {
namespace {

TEST(StandardCodecTest, EveryKindRoundTrips) {
  // The text is given with its length because it has a nul inside: 5 bytes for the first word,
  // whose second letter takes two in UTF-8, 1 for the nul and 8 for the rest make 14. Without the
  // length it would end at the nul.
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(int32_t{-7}),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(std::numeric_limits<double>::lowest()),
      EncodableValue(std::string("tëxt\0with nul", 14)),
      EncodableValue(std::vector<uint8_t>{0, 255, 7}),
      EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a"), EncodableValue(EncodableList{})}),
      EncodableValue(EncodableMap{{EncodableValue("dx"), EncodableValue(5)}, {EncodableValue(2), EncodableValue()}}),
  };
  for (const auto& value : values) {
    auto bytes = StandardMethodCodec::encodeValue(value);
    auto decoded = StandardMethodCodec::decodeValue(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, value);
    // The index says which type the value holds, so this catches a number that comes back equal
    // but in another type.
    EXPECT_EQ(decoded->index(), value.index());
  }
}

// Doubles are ordered totally: a NaN key is a key of its own, not the equal of every number.
TEST(StandardCodecTest, NanAndSignedZeroMapKeysStayApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EncodableMap map;
  for (double key : {nan, 1.0, 0.0, -0.0, -nan, std::numeric_limits<double>::infinity()})
    map.emplace(EncodableValue(key), EncodableValue(std::to_string(map.size())));
  // With the plain < of doubles, a NaN would count as equivalent to any key and 0.0 as equal to
  // -0.0, and the map would drop entries. Six entries also mean that the two NaNs are told apart
  // by their sign.
  ASSERT_EQ(map.size(), 6u);
  EXPECT_TRUE(EncodableValue(nan) == EncodableValue(nan));
  EXPECT_FALSE(EncodableValue(nan) == EncodableValue(1.0));
  EXPECT_TRUE(EncodableValue(1.0) < EncodableValue(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(EncodableValue(std::numeric_limits<double>::infinity()) < EncodableValue(nan));
  EXPECT_TRUE(EncodableValue(-1.0) < EncodableValue(-0.0));

  // Decoding refuses a repeated key, so the round trip works only if the decoder tells these six
  // apart as well.
  auto bytes = StandardMethodCodec::encodeValue(EncodableValue(map));
  auto decoded = StandardMethodCodec::decodeValue(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->getIf<EncodableMap>()->size(), 6u);
  EXPECT_EQ(*decoded, EncodableValue(map));
}

TEST(StandardCodecTest, Int32AndInt64StayApart) {
  // The value 5 would fit in 32 bits, but the encoder goes by the type held and not by the size of
  // the number. A reader that asks for the other width gets null.
  auto bytes = StandardMethodCodec::encodeValue(EncodableValue(int64_t{5}));
  auto decoded = StandardMethodCodec::decodeValue(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->getIf<int32_t>(), nullptr);
  EXPECT_EQ(*decoded->getIf<int64_t>(), 5);
}

TEST(StandardCodecTest, MethodCallsAndEnvelopes) {
  auto call = StandardMethodCodec::encodeMethodCall({"bumpMouse", EncodableValue(EncodableList{EncodableValue(7)})});
  auto decodedCall = StandardMethodCodec::decodeMethodCall(call.data(), call.size());
  ASSERT_TRUE(decodedCall);
  EXPECT_EQ(decodedCall->method, "bumpMouse");
  EXPECT_EQ(decodedCall->arguments, EncodableValue(EncodableList{EncodableValue(7)}));

  auto ok = StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(true));
  auto okReply = StandardMethodCodec::decodeEnvelope(ok.data(), ok.size());
  ASSERT_TRUE(okReply);
  EXPECT_EQ(okReply->kind, MethodReply::Kind::Success);
  EXPECT_EQ(okReply->result, EncodableValue(true));

  auto err = StandardMethodCodec::encodeErrorEnvelope({"E_CODE", "went wrong", EncodableValue(3)});
  auto errReply = StandardMethodCodec::decodeEnvelope(err.data(), err.size());
  ASSERT_TRUE(errReply);
  EXPECT_EQ(errReply->kind, MethodReply::Kind::Error);
  EXPECT_EQ(errReply->error.code, "E_CODE");
  EXPECT_EQ(errReply->error.message, "went wrong");
  EXPECT_EQ(errReply->error.details, EncodableValue(3));

  // An empty message is the reply for not implemented. It is a valid envelope, unlike the empty
  // input to decodeValue below, which is an error.
  auto none = StandardMethodCodec::decodeEnvelope(nullptr, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, MethodReply::Kind::NotImplemented);
}

TEST(StandardCodecTest, MalformedInputIsRefused) {
  std::vector<uint8_t> deep;
  // Each round opens a list with a count of one, so the next round's list is its single element.
  // The bytes are well formed once the last value is added, which leaves the depth limit as the
  // one reason to refuse them.
  for (int i = 0; i < kMaxCodecDepth + 2; ++i) deep.insert(deep.end(), {'L', 1, 0, 0, 0});
  deep.push_back('n');
  // The counts here claim more than the message holds: the text says 9 bytes and has 1, and the
  // list says 0x7fffffff elements and has none. In the last small case one complete value is
  // followed by a byte that belongs to nothing.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"unknown tag", {'x'}},
      {"truncated int32", {'i', 1, 2}},
      {"text longer than the message", {'s', 9, 0, 0, 0, 'a'}},
      {"list count beyond the message", {'L', 0xff, 0xff, 0xff, 0x7f}},
      {"duplicate map key", {'M', 2, 0, 0, 0, 'n', 't', 'n', 'f'}},
      {"trailing bytes", {'n', 'n'}},
      {"nesting too deep", deep},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_FALSE(StandardMethodCodec::decodeValue(bytes.data(), bytes.size())) << name;
  // This holds a complete integer where the method name should be, so it is refused for its type
  // and not for being cut short.
  const std::vector<uint8_t> nameNotText = {'i', 1, 0, 0, 0, 'n'};
  EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(nameNotText.data(), nameNotText.size()));
  // The first byte says what kind of reply follows, and 7 is not one that the decoder accepts.
  const std::vector<uint8_t> badEnvelope = {7, 'n'};
  EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(badEnvelope.data(), badEnvelope.size()));
}

}  // namespace
}  // namespace tarnwick::engine
