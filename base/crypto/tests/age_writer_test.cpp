/*
 * Tests the age writer by encrypting random data in pieces and reading it back with the reader.
 * The sink given to the writer collects the output in a string, or fails on purpose to test error
 * handling. Sizes around the chunk boundary, several recipients, a damaged payload and a failing
 * sink are covered. A writer is started, fed and then closed, and the output is complete only
 * after close.
 */
#include <gtest/gtest.h>

#include "base/crypto/age_format.h"
#include "base/crypto/age_reader.h"
#include "base/crypto/age_writer.h"
#include "base/crypto/primitives.h"

namespace tarnwick::base::crypto {
namespace {

// The order of the fields matters: members are initialised as declared, and recipient is derived
// from identity.
struct Keys {
  HybridIdentity identity = generateHybridIdentity();
  HybridRecipient recipient = *recipientOf(identity);
};

std::string encrypt(const std::vector<HybridRecipient>& recipients, std::string_view plain, std::size_t piece) {
  std::string out;
  auto writer = AgeWriter::start(recipients, [&](std::string_view b) -> std::expected<void, std::string> {
    out.append(b);
    return {};
  });
  EXPECT_TRUE(writer.has_value());
  // The piece size need not divide the chunk size, so the writer has to buffer across calls.
  // substr shortens the last piece, and empty input makes no write call at all.
  for (std::size_t pos = 0; pos < plain.size(); pos += piece) EXPECT_TRUE(writer->write(plain.substr(pos, piece)).has_value());
  EXPECT_TRUE(writer->close().has_value());
  return out;
}

TEST(AgeWriter, RoundTripsAtChunkBoundaries) {
  Keys k;
  const std::size_t chunk = age::kChunkBytes;
  // One byte either side of a full chunk shows whether the final chunk is split and marked
  // correctly.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk, 3 * chunk + 5}) {
    SCOPED_TRACE(size);
    std::string plain = randomBytes(size);
    std::string file = encrypt({k.recipient}, plain, 1000);
    auto back = ageDecrypt(file, {k.identity});
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, plain);
    // Payload overhead: nonce plus one tag per chunk, and an empty payload is one empty chunk.
    std::size_t chunks = size == 0 ? 1 : (size + chunk - 1) / chunk;
    auto headerEnd = file.find("\n--- ");
    ASSERT_NE(headerEnd, std::string::npos);
    // The search starts past the newline before the "--- " line, so it finds the one that ends it;
    // adding 1 counts that newline as header.
    std::size_t headerBytes = file.find('\n', headerEnd + 1) + 1;
    // For example, a size of chunk + 1 makes 2 chunks and so 32 bytes of tags.
    EXPECT_EQ(file.size(), headerBytes + age::kPayloadNonceBytes + size + 16 * chunks);
  }
}

TEST(AgeWriter, EitherOfTwoRecipientsDecryptsAndStrangersDoNot) {
  Keys a, b, stranger;
  std::string plain = randomBytes(100000);
  std::string file = encrypt({a.recipient, b.recipient}, plain, 4096);
  EXPECT_TRUE(file.starts_with("age-encryption.org/v1\n-> mlkem768x25519 "));
  // Each identity is tried alone, so neither can succeed through the other's stanza.
  for (const auto* id : {&a.identity, &b.identity}) {
    auto back = ageDecrypt(file, {*id});
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, plain);
  }
  auto none = ageDecrypt(file, {stranger.identity});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, AgeErrorKind::NoMatch);

  std::string tampered = file;
  // The last byte belongs to the final chunk's tag. The header stays intact, so the error must be
  // Payload and not HeaderMac.
  tampered[tampered.size() - 1] ^= 1;
  auto bad = ageDecrypt(tampered, {a.identity});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, AgeErrorKind::Payload);
}

TEST(AgeWriter, SinkFailureStopsTheWriter) {
  Keys k;
  int calls = 0;
  // Only the second write fails: a sink that recovers must not be handed a file with a chunk missing.
  auto writer = AgeWriter::start({k.recipient}, [&](std::string_view) -> std::expected<void, std::string> {
    // The second call has to fall inside write, because start is required to succeed.
    if (++calls == 2) return std::unexpected("disk full");
    return {};
  });
  ASSERT_TRUE(writer.has_value());
  auto ok = writer->write(std::string(3 * age::kChunkBytes, 'x'));
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error(), "disk full");
  // The sink would accept data again from its third call on, so this refusal has to come from the
  // failure the writer remembers.
  EXPECT_FALSE(writer->write("more").has_value());
  EXPECT_FALSE(writer->close().has_value());
  EXPECT_FALSE(AgeWriter::start({}, [](std::string_view) -> std::expected<void, std::string> { return {}; }).has_value());
}

}  // namespace
}  // namespace tarnwick::base::crypto
