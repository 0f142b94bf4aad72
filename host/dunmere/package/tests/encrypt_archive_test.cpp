/*
 * Seals a small archive with EncryptArchive and checks the result from three sides: the project's
 * own decryptor, a hand parse of the age header, and a separate age package run under Node.js. The
 * fixture writes the plain archive into a staging folder and makes two recovery keys, and each
 * test seals to a destination that does not exist yet. The refusal and failure tests also check
 * the disk, because a failed call must leave no sealed file and must not alter an existing one.
 */
#include "host/dunmere/package/encrypt_archive.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/crypto/age_format.h"
#include "base/crypto/age_reader.h"
#include "base/crypto/hpke.h"
#include "base/crypto/hybrid_kem.h"
#include "base/encoding/base64.h"
#include "host/dunmere/package/tests/packaging_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::dunmere {
namespace {

using testing::FileSizeCap;
using testing::noise;
using testing::readHostFile;
using testing::RecoveryKey;

constexpr const char* kPlain = "C:\\Staging\\job\\backup.zip";
constexpr const char* kSealed = "C:\\Staging\\job\\backup.zip.age";


class EncryptArchiveTest : public testing::PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    dir("C:\\Staging\\job", 0700);
    // 196685 bytes make three full 64 KiB age payload chunks and a last one of 77 bytes, so both
    // the chunk boundaries and a short final chunk are exercised.
    std::string content(3 * 65536 + 77, '\0');
    // The shifted term makes neighbouring chunks differ: byte 0 is 0, while byte 65536 is 128
    // (65536 * 31 is 0 modulo 256, and 65536 >> 9 is 128). Two neighbours swapped would not
    // compare equal.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 9));
    plain_ = content;
    file(kPlain, plain_, 0600);
  }
  std::string plain_;
  RecoveryKey a_, b_;
};

TEST_F(EncryptArchiveTest, EitherRecipientDecryptsToTheExactArchive) {
  auto ok = EncryptArchive(kPlain, kSealed, {a_.recipient, b_.recipient});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(modeOf(kSealed), 0600u);
  const std::string sealed = readHostFile(host(kSealed));
  EXPECT_TRUE(sealed.starts_with("age-encryption.org/v1\n-> mlkem768x25519 "));
  // Each key is tried alone, so one recipient's stanza cannot hide a broken stanza of the other.
  for (const auto* key : {&a_, &b_}) {
    auto back = base::crypto::ageDecrypt(sealed, {key->identity});
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, plain_);
  }
  EXPECT_EQ(readHostFile(host(kPlain)), plain_);  // the plain archive stays
}

TEST_F(EncryptArchiveTest, RecipientListIsChecked) {
  struct Case {
    std::vector<std::string> keys;
    std::string expected;
  };
  // Lists of zero and three keys fail on their length; the others hold an unusable key. The fourth
  // case puts a private identity behind a valid recipient, so looking at the first key alone would
  // not pass it.
  const std::vector<Case> cases = {
      {{}, "one or two recovery recipients are required"},
      {{a_.recipient, b_.recipient, a_.recipient}, "one or two recovery recipients are required"},
      {{"age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"}, "invalid Dunmere public recipient"},
      {{a_.recipient, base::crypto::formatHybridIdentity(b_.identity)}, "invalid Dunmere public recipient"},
      {{"not a key"}, "invalid Dunmere public recipient"},
  };
  for (const auto& c : cases) {
    auto r = EncryptArchive(kPlain, kSealed, c.keys);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.expected);
    // The next case also needs the destination free, or the refusal of an existing file could be
    // reported instead.
    EXPECT_FALSE(exists(kSealed));
  }
}

TEST_F(EncryptArchiveTest, SizeLimitAndExistingDestination) {
  const auto size = static_cast<std::int64_t>(plain_.size());
  // The limit is inclusive: 196685 bytes are refused at a limit of 196684 and accepted at 196685.
  // The accepted call leaves the sealed file that the second half needs.
  auto tooLarge = EncryptArchiveWithLimit(kPlain, kSealed, {a_.recipient}, size - 1);
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_EQ(tooLarge.error().message(), "archive too large");
  EXPECT_FALSE(exists(kSealed));
  ASSERT_TRUE(EncryptArchiveWithLimit(kPlain, kSealed, {a_.recipient}, size).has_value());

  const std::string before = readHostFile(host(kSealed));
  auto again = EncryptArchive(kPlain, kSealed, {a_.recipient});
  ASSERT_FALSE(again.has_value());
  // Encryption is randomised, so equal bytes show that the file was left alone and not just sealed
  // again.
  EXPECT_EQ(readHostFile(host(kSealed)), before);
}

// What one encryption drew from the random source: the ephemeral share of the
// recipient stanza, the file key it wraps and the payload nonce.
struct Draw {
  std::string share, fileKey, nonce;
};

// Cuts the first hybrid stanza out of the header text, then unwraps the file key with the
// identity's private key. If decoding or unwrapping fails, fileKey stays empty, which callers must
// check.
Draw drawOf(const std::string& sealed, const base::crypto::HybridIdentity& identity) {
  Draw d;
  const auto stanza = sealed.find("-> mlkem768x25519 ");
  const auto shareEnd = sealed.find('\n', stanza);
  // The stanza prefix is 18 characters long, trailing space included; the share runs from there to
  // the end of the line.
  d.share = sealed.substr(stanza + 18, shareEnd - stanza - 18);
  const auto macLine = sealed.find("\n--- ", shareEnd);
  // The wrapped key is base64 folded over lines, so the line breaks are dropped before decoding.
  std::string body;
  for (char c : sealed.substr(shareEnd + 1, macLine - shareEnd - 1))
    if (c != '\n') body += c;
  // The search starts past the newline that macLine points at, and so finds the end of the MAC
  // line. The binary payload follows, beginning with its 16-byte nonce.
  const auto payload = sealed.find('\n', macLine + 1) + 1;
  d.nonce = sealed.substr(payload, 16);
  auto enc = base::base64Decode(d.share, base::Base64Alphabet::Standard, false);
  auto key = base::crypto::hybrid::expandPrivateKey(identity.seed);
  auto wrapped = base::base64Decode(body, base::Base64Alphabet::Standard, false);
  if (!enc || !key || !wrapped) return d;
  auto context = base::crypto::hpke::setupBaseRecipient(*enc, *key, base::crypto::age::kHybridInfo);
  if (!context) return d;
  auto fileKey = context->open("", *wrapped);
  if (fileKey) d.fileKey = *fileKey;
  return d;
}

TEST_F(EncryptArchiveTest, EveryEncryptionDrawsFreshKeysAndNonce) {
  constexpr const char* kSecond = "C:\\Staging\\job\\second.zip.age";
  ASSERT_TRUE(EncryptArchive(kPlain, kSealed, {a_.recipient}).has_value());
  // Same archive and same recipient, so the differences below can come only from the random draws.
  ASSERT_TRUE(EncryptArchive(kPlain, kSecond, {a_.recipient}).has_value());
  const Draw first = drawOf(readHostFile(host(kSealed)), a_.identity);
  const Draw second = drawOf(readHostFile(host(kSecond)), a_.identity);
  // Sizes come first: an empty key from a failed unwrap would differ from a real one and pass the
  // inequality below.
  ASSERT_EQ(first.fileKey.size(), 16u);
  ASSERT_EQ(second.fileKey.size(), 16u);
  EXPECT_NE(first.fileKey, second.fileKey);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.share, second.share);
}

// An age implementation nobody here wrote opens the staged archive for either key.
TEST_F(EncryptArchiveTest, IndependentImplementationDecryptsForEitherRecipient) {
  const std::filesystem::path deps = TARNWICK_NPM_TEST_DEPS;
  if (!std::filesystem::exists(deps / "node_modules/age-encryption") || std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Node.js or the npm package age-encryption is missing (run scripts/setup); interop not checked";
  ASSERT_TRUE(EncryptArchive(kPlain, kSealed, {a_.recipient, b_.recipient}).has_value());
  const auto script = root_ / "decrypt.mjs";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before node starts. Its arguments are the module, the identity file, the sealed file and the
  // output, in that order.
  std::ofstream(script) << "import { readFileSync, writeFileSync } from 'node:fs';\n"
                           "const age = await import(process.argv[2]);\n"
                           "const d = new age.Decrypter();\n"
                           "d.addIdentity(readFileSync(process.argv[3], 'utf8'));\n"
                           "writeFileSync(process.argv[5], await d.decrypt(readFileSync(process.argv[4])));\n";
  const std::string module = "file://" + (deps / "node_modules/age-encryption/dist/index.js").string();
  for (const auto* key : {&a_, &b_}) {
    std::ofstream(root_ / "identity.txt") << base::crypto::formatHybridIdentity(key->identity);
    // Without this, the second key could pass on the output left by the first.
    std::filesystem::remove(root_ / "plain.out");
    std::string cmd = "node '" + script.string() + "' '" + module + "' '" + (root_ / "identity.txt").string() + "' '" + host(kSealed) +
                      "' '" + (root_ / "plain.out").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(readHostFile(root_ / "plain.out"), plain_);
  }
}

TEST_F(EncryptArchiveTest, OutputWriteFailureComesBackWithItsCause) {
  // Larger than the write buffer, so the encrypted file is written while chunks are sealed.
  constexpr const char* kLarge = "C:\\Staging\\job\\large.zip";
  file(kLarge, noise(1024 * 1024), 0600);
  platform::fs::Status r;
  {
    // The cap covers the whole process, so the large input is written before it and the scope ends
    // before the results are checked.
    FileSizeCap cap(1024);
    r = EncryptArchive(kLarge, kSealed, {a_.recipient});
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "write " + host(kSealed) + ": " + platform::fs::Failure::fromErrno(EFBIG).message());
  auto cause = r.error().cause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->message(), platform::fs::Failure::fromErrno(EFBIG).message());
  EXPECT_TRUE(r.error().hasWin32(112));  // a full disk stays recognisable
  EXPECT_FALSE(exists(kSealed));
}

}  // namespace
}  // namespace tarnwick::dunmere
