/*
 * Runs the age reader over a directory of vector files, each a block of "key: value" lines, a
 * blank line and then the encrypted file. The loader turns them into cases, and one shared check
 * compares the outcome with the expected success or kind of failure. Hybrid cases go through full
 * decryption with their identities. The others enter after the key unwrap, with the file key given
 * in the vector.
 */
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/crypto/age_reader.h"
#include "base/crypto/tests/test_data.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto {
namespace {

struct AgeCase {
  std::string name;
  std::map<std::string, std::string> fields;
  std::vector<std::string> identities;
  std::string file;
};

// The first blank line ends the text block. Later blank lines belong to the file body, which may
// hold arbitrary bytes.
AgeCase load(const std::filesystem::path& path) {
  AgeCase c;
  c.name = path.filename().string();
  std::string text = testing::readFile(path);
  auto split = text.find("\n\n");
  std::string head = text.substr(0, split);
  c.file = text.substr(split + 2);
  std::size_t pos = 0;
  while (pos < head.size()) {
    auto end = head.find('\n', pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The cut at the blank line also drops the newline of the last header line, so that line ends
    // at npos and pos jumps to the end to stop the loop.
    pos = end == std::string::npos ? head.size() : end + 1;
    auto colon = line.find(": ");
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    // Identities may repeat and are collected in order; for another repeated key the last value
    // wins.
    if (key == "identity") c.identities.push_back(value);
    else c.fields[key] = value;
  }
  // Indexing yields an empty string when the key is absent, where at() would throw. Inflating here
  // means the tests see plain age bytes.
  if (c.fields["compressed"] == "zlib") c.file = testing::zlibInflate(c.file);
  return c;
}

// The strings must match the wording of the vectors' "expect" field exactly, since check compares
// them as text.
std::string expectation(AgeErrorKind kind) {
  switch (kind) {
    case AgeErrorKind::Header: return "header failure";
    case AgeErrorKind::NoMatch: return "no match";
    case AgeErrorKind::HeaderMac: return "HMAC failure";
    case AgeErrorKind::Payload: return "payload failure";
  }
  return "?";
}

void check(const AgeCase& c, const std::expected<std::string, AgeError>& result) {
  const std::string& expect = c.fields.at("expect");
  if (expect == "success") {
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    // The vectors store the SHA-256 of the plaintext in hex, not the plaintext.
    EXPECT_EQ(hexEncode(sha256(*result)), c.fields.at("payload")) << c.name;
  } else {
    ASSERT_FALSE(result.has_value()) << c.name << " decrypted but expected " << expect;
    EXPECT_EQ(expectation(result.error().kind), expect) << c.name << ": " << result.error().message;
  }
}

// Directory order is unspecified, so the tests name the case in their traces instead of giving an
// index.
std::vector<AgeCase> cases(bool hybrid) {
  std::vector<AgeCase> out;
  for (const auto& entry : std::filesystem::directory_iterator(testing::dataDir() / "age"))
    if (entry.path().filename().string().starts_with("hybrid") == hybrid) out.push_back(load(entry.path()));
  return out;
}

TEST(AgeVectors, HybridRecipientCases) {
  int checked = 0;
  for (const auto& c : cases(true)) {
    std::vector<HybridIdentity> ids;
    bool onlyHybrid = true;
    for (const auto& text : c.identities) {
      auto id = parseHybridIdentity(text);
      if (!id) onlyHybrid = false;
      else ids.push_back(*id);
    }
    // A case that also needs a classic X25519 identity tests that recipient type.
    if (!onlyHybrid) continue;
    SCOPED_TRACE(c.name);
    // A fatal assertion inside check returns from check alone, so the remaining cases still run.
    check(c, ageDecrypt(c.file, ids));
    ++checked;
  }
  // The lower bound keeps the test from passing when the directory is empty or most cases were
  // skipped.
  EXPECT_GE(checked, 15);
}

// The header grammar, the MAC and the payload stream are the same for every recipient
// type, so these cases run with their known file key in place of the stanza unwrap.
TEST(AgeVectors, HeaderMacAndPayloadCasesOfAnyRecipientType) {
  int checked = 0;
  for (const auto& c : cases(false)) {
    // With the file key handed in, no stanza is matched, so this outcome cannot arise.
    if (c.fields.at("expect") == "no match") continue;
    SCOPED_TRACE(c.name);
    check(c, ageDecryptWithFileKeyForTesting(c.file, testing::unhex(c.fields.at("file key"))));
    ++checked;
  }
  EXPECT_GE(checked, 40);
}

}  // namespace
}  // namespace tarnwick::base::crypto
