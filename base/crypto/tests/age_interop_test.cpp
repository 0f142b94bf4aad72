/*
 * Checks the age code against an independent Node.js implementation in both directions, using
 * files in a scratch directory. The fixture finds the peer script, makes the directory and runs
 * the peer through the shell, while the tests do our half in process. One test encrypts here and
 * lets the peer decrypt, the other takes the peer's keys and ciphertext and decrypts here. Without
 * Node.js or the npm package the tests are skipped, not failed.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/crypto/age_reader.h"
#include "base/crypto/age_writer.h"
#include "base/crypto/primitives.h"
#include "base/crypto/tests/test_data.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::base::crypto {
namespace {


class AgeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* deps = TARNWICK_NPM_TEST_DEPS;
    const char* peer = TARNWICK_AGE_PEER;
    // Skipping before dir_ is set leaves it empty, so TearDown, which still runs after a skip, has
    // nothing to remove.
    if (!std::filesystem::exists(std::filesystem::path(deps) / "node_modules/age-encryption") || std::system("node --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Node.js or the npm package age-encryption is missing (run scripts/setup); interop not checked";
    deps_ = deps;
    peer_ = peer;
    // Six random bytes become twelve hex digits, which keeps concurrent runs out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("age_interop_" + hexEncode(randomBytes(6)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void runPeer(const std::string& args) {
    // The single quotes keep a path with spaces as one shell argument.
    std::string cmd = "node '" + peer_ + "' '" + deps_ + "' " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void writeFile(const std::filesystem::path& p, std::string_view data) {
    // The unnamed stream is closed at the end of this statement, so the peer started next sees the
    // complete file.
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::string hexEncode(std::string_view b) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    // Iterating as unsigned char keeps bytes from 0x80 up from giving a negative index: 0xAF
    // yields 10 and 15, written "af".
    for (unsigned char c : b) { out += d[c >> 4]; out += d[c & 15]; }
    return out;
  }

  std::string deps_, peer_;
  std::filesystem::path dir_;
};

TEST_F(AgeInterop, PeerDecryptsWhatWeWrite) {
  HybridIdentity identity = generateHybridIdentity();
  writeFile(dir_ / "identity.txt", formatHybridIdentity(identity));
  // Three full 64 KiB chunks and a short last one of 123 bytes.
  std::string plain = randomBytes(3 * 65536 + 123);
  std::string file;
  auto writer = AgeWriter::start({*recipientOf(identity)}, [&](std::string_view b) -> std::expected<void, std::string> {
    file.append(b);
    return {};
  });
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write(plain).has_value());
  // The last chunk has to be marked as final, so the file is complete after close and must not be
  // saved earlier.
  ASSERT_TRUE(writer->close().has_value());
  writeFile(dir_ / "ours.age", file);
  runPeer("decrypt '" + (dir_ / "identity.txt").string() + "' '" + (dir_ / "ours.age").string() + "' '" + (dir_ / "plain.out").string() + "'");
  EXPECT_EQ(testing::readFile(dir_ / "plain.out"), plain);
}

TEST_F(AgeInterop, WeDecryptWhatThePeerWrites) {
  runPeer("keygen '" + (dir_ / "identity.txt").string() + "' '" + (dir_ / "recipient.txt").string() + "'");
  // An exact multiple of the chunk size: the second full chunk is itself the final one, with no
  // empty chunk after it.
  std::string plain = randomBytes(2 * 65536);
  writeFile(dir_ / "plain.in", plain);
  runPeer("encrypt '" + (dir_ / "recipient.txt").string() + "' '" + (dir_ / "plain.in").string() + "' '" + (dir_ / "theirs.age").string() + "'");
  auto identity = parseHybridIdentity(testing::readFile(dir_ / "identity.txt"));
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // Their recipient text must be one our writer accepts, too.
  std::string recipientText = testing::readFile(dir_ / "recipient.txt");
  EXPECT_TRUE(parseHybridRecipient(recipientText).has_value());
  auto back = ageDecrypt(testing::readFile(dir_ / "theirs.age"), {*identity});
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, plain);
}

}  // namespace
}  // namespace tarnwick::base::crypto
