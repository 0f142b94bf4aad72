/*
 * Checks ML-KEM-768 against vector files and, where the range is small enough, by exhaustive
 * loops. The fixture loads one file of intermediate values, and its tests rebuild key generation,
 * encapsulation and decapsulation from the internal helpers, comparing after the steps before they
 * try the complete functions. A mismatch thus points to the first wrong step. The other tests
 * cover implicit rejection, long sampling, malformed keys and sizes, and the modular arithmetic.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "base/crypto/mlkem768.h"
#include "base/crypto/mlkem768_internal.h"
#include "base/crypto/primitives.h"
#include "base/crypto/tests/test_data.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto::mlkem {
namespace {

using testing::dataDir;
using testing::unhex;

// The vector file is parsed once per suite into a static list that the tests only read.
// Polynomials are compared as coefficients where the file lists them and otherwise in their 12-bit
// encoding.
class IntermediateValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { values_ = testing::readKeyValues(dataDir() / "mlkem/intermediate-ML-KEM-768.txt"); }

  // The n-th value under `label`; some labels repeat (r is first a seed, then a vector).
  static std::string raw(const std::string& label, int occurrence = 0) {
    // The count drops only on a matching label, because && skips the decrement otherwise. For
    // ("r", 1) the first r lowers it from 1 to 0 and the second is returned.
    for (const auto& [k, v] : values_)
      if (k == label && occurrence-- == 0) return v;
    // A fatal assertion needs a void function, so a missing label is recorded as a failure and an
    // empty string goes back.
    ADD_FAILURE() << "no vector value " << label;
    return {};
  }
  static std::string bytes(const std::string& label, int occurrence = 0) { return unhex(raw(label, occurrence)); }
  static detail::Poly coefficients(const std::string& label) {
    std::string text = raw(label);
    // Cuts off the opening and closing bracket around the comma-separated list.
    std::istringstream in(text.substr(1, text.size() - 2));
    detail::Poly p{};
    std::string item;
    // stoi skips the space after a comma, and at() throws if the list has more entries than a
    // polynomial holds.
    for (std::size_t i = 0; std::getline(in, item, ','); ++i) p.at(i) = static_cast<std::uint16_t>(std::stoi(item));
    return p;
  }

  // A list of pairs, not a map, since labels repeat and their order tells them apart.
  static inline std::vector<std::pair<std::string, std::string>> values_;
};

std::string encodeMatrix(const detail::Matrix& a) {
  std::string out;
  for (const auto& row : a) out += detail::encodeVec(row, 12);
  return out;
}

// Each polynomial needs its own nonce under the shared seed: a start of 0 uses 0, 1, 2 and a start
// of 3 uses 3, 4, 5.
detail::PolyVec cbdVec(std::string_view seed, std::uint8_t firstNonce) {
  detail::PolyVec v{};
  for (int i = 0; i < detail::kK; ++i) v[i] = detail::sampleCbd(2, seed, static_cast<std::uint8_t>(firstNonce + i));
  return v;
}

// Takes the vector by value, so the caller keeps the untransformed polynomials for its own
// comparisons.
detail::PolyVec nttVec(detail::PolyVec v) {
  for (auto& p : v) detail::ntt(p);
  return v;
}

// These published values predate the key-size byte that the final standard appends to
// d before hashing, so key generation is checked from rho and sigma onwards; the seed
// expansion itself is pinned by the HPKE vector and by the interop tests.
std::string draftSeeds(std::string_view d) { return sha3_512(d); }

TEST_F(IntermediateValues, KeyGenerationStepByStep) {
  std::string g = draftSeeds(bytes("d"));
  // The 64-byte hash splits into the public matrix seed and the secret noise seed, 32 bytes each.
  std::string rho = g.substr(0, 32), sigma = g.substr(32);
  EXPECT_EQ(rho, bytes("ρ"));
  EXPECT_EQ(sigma, bytes("σ"));

  detail::Matrix a = detail::expandA(rho);
  // A single coefficient list comes first: it tests the sampling without relying on the 12-bit
  // encoder used below.
  EXPECT_EQ(a[0][0], coefficients("A[0, 0]"));
  EXPECT_EQ(encodeMatrix(a), bytes("A"));
  EXPECT_EQ(encodeMatrix(detail::transpose(a)), bytes("A^T"));

  // The error vector continues the nonces where the secret stopped; starting at 0 again would make
  // e equal to s.
  detail::PolyVec s = cbdVec(sigma, 0), e = cbdVec(sigma, 3);
  EXPECT_EQ(s[0], coefficients("s[0]"));
  EXPECT_EQ(detail::encodeVec(s, 12), bytes("s"));
  EXPECT_EQ(detail::encodeVec(e, 12), bytes("e"));
  detail::PolyVec sHat = nttVec(s), eHat = nttVec(e);
  EXPECT_EQ(sHat[0], coefficients("NTT(s[0])"));
  EXPECT_EQ(detail::encodeVec(eHat, 12), bytes("NTT(e)"));

  detail::PolyVec t{};
  // Computes t = A * s + e wholly in the NTT domain, which is why the error is transformed too.
  for (int i = 0; i < detail::kK; ++i) t[i] = detail::add(detail::dot(a[i], sHat), eHat[i]);
  EXPECT_EQ(detail::encodeVec(t, 12), bytes("t"));

  detail::PkeKeys pke = detail::pkeKeyGen(rho, sigma);
  EXPECT_EQ(pke.ek, bytes("ek"));
  // The inner decryption key is the transformed secret alone; the other parts are joined to it
  // below.
  EXPECT_EQ(pke.dk, detail::encodeVec(sHat, 12));
  EXPECT_EQ(sha3_256(pke.ek), bytes("H(ek)"));
  // The full key is secret, public key, hash of the public key and z: 1152 + 1184 + 32 + 32 = 2400
  // bytes.
  EXPECT_EQ(pke.dk + pke.ek + sha3_256(pke.ek) + bytes("z"), bytes("dk"));
}

TEST_F(IntermediateValues, EncapsulationStepByStep) {
  std::string ek = bytes("ek"), m = bytes("m");
  // Hashing the public key along with m ties the shared secret and the randomness to this
  // recipient.
  std::string g = sha3_512(m + sha3_256(ek));
  EXPECT_EQ(g.substr(0, 32), bytes("K"));
  std::string r = g.substr(32);
  EXPECT_EQ(r, bytes("r", 0));

  // Each message bit becomes a coefficient: 0 stays 0 and 1 becomes 1665, which is q / 2 rounded
  // up, as far from 0 as possible modulo q.
  EXPECT_EQ(detail::byteEncode(detail::decompressPoly(detail::byteDecode(m, 1), 1), 12), bytes("μ"));
  detail::PolyVec y = cbdVec(r, 0), e1 = cbdVec(r, 3);
  // Nonces 0 to 5 are used up by the two vectors, so the single polynomial takes 6.
  detail::Poly e2 = detail::sampleCbd(2, r, 6);
  EXPECT_EQ(detail::encodeVec(y, 12), bytes("r", 1));
  EXPECT_EQ(detail::encodeVec(e1, 12), bytes("e1"));
  EXPECT_EQ(detail::byteEncode(e2, 12), bytes("e2"));
  detail::PolyVec yHat = nttVec(y);
  EXPECT_EQ(detail::encodeVec(yHat, 12), bytes("NTT(r)"));

  // The public key holds three polynomials of 384 bytes, so the matrix seed starts at 1152.
  // Encryption uses the transpose of the matrix from key generation.
  detail::Matrix aT = detail::transpose(detail::expandA(ek.substr(1152)));
  detail::PolyVec u{};
  for (int i = 0; i < detail::kK; ++i) {
    u[i] = detail::dot(aT[i], yHat);
    // The error e1 was never transformed, so the product has to leave the NTT domain before the
    // two are added.
    detail::inverseNtt(u[i]);
    u[i] = detail::add(u[i], e1[i]);
  }
  EXPECT_EQ(detail::encodeVec(u, 12), bytes("u"));
  EXPECT_EQ(u[0], coefficients("u[0]"));
  EXPECT_EQ(detail::compressPoly(u[0], detail::kDu), coefficients("compress(u[0])"));

  detail::Poly v = detail::dot(detail::decodeVec(ek.substr(0, 1152), 12), yHat);
  detail::inverseNtt(v);
  // The message is added to v at full size while the noise stays small, which lets decryption
  // recover it by rounding.
  v = detail::add(detail::add(v, e2), detail::decompressPoly(detail::byteDecode(m, 1), 1));
  EXPECT_EQ(v, coefficients("v"));
  EXPECT_EQ(detail::compressPoly(v, detail::kDv), coefficients("compress(v)"));

  std::string c = detail::pkeEncrypt(ek, m, r);
  // The first part is three polynomials of 256 * 10 / 8 = 320 bytes, 960 in all; the rest is v.
  EXPECT_EQ(c.substr(0, 960), bytes("c1"));
  EXPECT_EQ(c.substr(960), bytes("c2"));
  EXPECT_EQ(c, bytes("c"));

  auto enc = encapsulateInternal(ek, m);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  EXPECT_EQ(enc->sharedSecret, bytes("K"));
  EXPECT_EQ(enc->ciphertext, bytes("c"));
}

TEST_F(IntermediateValues, DecapsulationStepByStep) {
  std::string dk = bytes("dk"), c = bytes("c");
  detail::PolyVec u{};
  // Decompression gives back u only approximately, so the result is compared with its own label
  // and not with u.
  for (int i = 0; i < detail::kK; ++i) u[i] = detail::decompressPoly(detail::byteDecode(std::string_view(c).substr(320 * i, 320), detail::kDu), detail::kDu);
  EXPECT_EQ(detail::encodeVec(u, 12), bytes("uᵈ"));
  detail::PolyVec uHat = nttVec(u);
  EXPECT_EQ(detail::encodeVec(uHat, 12), bytes("NTT(uᵈ)"));
  detail::Poly v = detail::decompressPoly(detail::byteDecode(std::string_view(c).substr(960), detail::kDv), detail::kDv);
  EXPECT_EQ(detail::byteEncode(v, 12), bytes("vᵈ"));
  detail::Poly su = detail::dot(detail::decodeVec(std::string_view(dk).substr(0, 1152), 12), uHat);
  detail::inverseNtt(su);
  // Subtracting s * u from v cancels the large terms and leaves the message plus small noise;
  // rounding each coefficient to one bit gives m.
  detail::Poly w = detail::subtract(v, su);
  EXPECT_EQ(detail::byteEncode(w, 12), bytes("w"));
  EXPECT_EQ(detail::pkeDecrypt(std::string_view(dk).substr(0, 1152), c), bytes("m"));
  // The rejection key depends on the secret z and the ciphertext, so it is repeatable for the
  // key's owner and looks random to others.
  EXPECT_EQ(shake256(bytes("z") + c, 32), bytes("KBar"));

  auto key = decapsulate(dk, c);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(*key, bytes("K"));

  // A changed ciphertext gets the implicit-rejection key, not an error.
  std::string bad = c;
  bad[5] ^= 1;
  auto rejected = decapsulate(dk, bad);
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(*rejected, shake256(bytes("z") + bad, 32));
}

// The comparison cases differ from the re-encrypted ciphertext only at the end or
// only in a way that a byte-string comparison stopping at a NUL would miss.
TEST(MlKem768, ComparisonCasesRejectImplicitly) {
  auto values = testing::readKeyValues(dataDir() / "mlkem/strcmp-ML-KEM-768.txt");
  // Entries come in threes: key, ciphertext and expected secret. A count that does not divide by 3
  // would shift the fields and make the indexing below wrong.
  ASSERT_EQ(values.size() % 3, 0u);
  for (std::size_t i = 0; i < values.size(); i += 3) {
    ASSERT_EQ(values[i].first, "dk");
    auto key = decapsulate(unhex(values[i].second), unhex(values[i + 1].second));
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(hexEncode(*key), values[i + 2].second);
  }
}

// Matrix entries come from rejection sampling, which discards values of q or more. This seed
// discards unusually many, so an expansion with too small a fixed output would run dry.
TEST(MlKem768, UnluckySamplesNeedLongXofOutput) {
  auto list = testing::readKeyValues(dataDir() / "mlkem/unluckysample-ML-KEM-768.txt");
  std::map<std::string, std::string> v(list.begin(), list.end());
  std::string g = draftSeeds(unhex(v["d"]));
  detail::PkeKeys pke = detail::pkeKeyGen(g.substr(0, 32), g.substr(32));
  // Joined by hand because the vector uses the older seed expansion; the order of the parts must
  // match what decapsulate reads.
  KeyPair kp{pke.ek, pke.dk + pke.ek + sha3_256(pke.ek) + unhex(v["z"])};
  EXPECT_EQ(hexEncode(kp.encapsulationKey), v["ek"]);
  EXPECT_EQ(hexEncode(kp.decapsulationKey), v["dk"]);
  auto enc = encapsulateInternal(kp.encapsulationKey, unhex(v["m"]));
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(hexEncode(enc->ciphertext), v["c"]);
  EXPECT_EQ(hexEncode(enc->sharedSecret), v["K"]);
  auto key = decapsulate(kp.decapsulationKey, enc->ciphertext);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(hexEncode(*key), v["K"]);
}

TEST(MlKem768, OutOfRangeEncapsulationKeysAreRefused) {
  std::istringstream in(testing::gunzip(testing::readFile(dataDir() / "mlkem/modulus-ML-KEM-768.txt.gz")));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++count;
    std::string ek = unhex(line);
    EXPECT_FALSE(checkEncapsulationKey(ek).has_value()) << "key " << count;
    // Encapsulation has to refuse the key by itself, even when a caller has not run the check
    // first.
    EXPECT_FALSE(encapsulateInternal(ek, std::string(32, '\x01')).has_value()) << "key " << count;
  }
  // An empty file would make the loop pass without testing a key.
  EXPECT_GT(count, 0);
}

TEST(MlKem768, RefusesWrongSizes) {
  KeyPair kp = keyGenInternal(std::string(32, '\x07'), std::string(32, '\x09'));
  EXPECT_TRUE(checkEncapsulationKey(kp.encapsulationKey).has_value());
  EXPECT_FALSE(checkEncapsulationKey(kp.encapsulationKey.substr(1)).has_value());
  EXPECT_FALSE(decapsulate(kp.decapsulationKey, std::string(kCiphertextBytes - 1, '\0')).has_value());
  EXPECT_FALSE(decapsulate(kp.decapsulationKey.substr(1), std::string(kCiphertextBytes, '\0')).has_value());
  std::string tampered = kp.decapsulationKey;
  // The embedded key covers bytes 1152 to 2335. The ciphertext has the right length, so the hash
  // check is what must fail.
  tampered[1200] ^= 1;  // inside the embedded encapsulation key: the stored hash no longer matches
  EXPECT_FALSE(decapsulate(tampered, std::string(kCiphertextBytes, '\0')).has_value());
}

TEST(MlKem768, DivisionByMultiplicationIsExactOverItsRange) {
  // The bound 2^24 = 16777216 lies above 3328 * 3328 = 11075584, so the product of two reduced
  // coefficients falls inside the tested range.
  for (std::uint32_t x = 0; x < (1u << 24); ++x) ASSERT_EQ(detail::divideByQ(x), x / detail::kQ) << x;
}

TEST(MlKem768, CompressionRoundsToNearestForEveryCoefficient) {
  for (int d : {1, 4, 10, 11}) {
    for (std::uint32_t x = 0; x < detail::kQ; ++x) {
      // Adding q before dividing by 2q rounds to nearest in integers. For d = 1, x = 832 gives
      // 6657 / 6658 = 0 and x = 833 gives 6661 / 6658 = 1. Near q it wraps: x = 2497 gives 13317 /
      // 6658 = 2, reduced to 0.
      std::uint64_t exact = ((static_cast<std::uint64_t>(x) << (d + 1)) + detail::kQ) / (2 * detail::kQ) % (1u << d);
      ASSERT_EQ(detail::compress(static_cast<std::uint16_t>(x), d), exact) << "d=" << d << " x=" << x;
    }
  }
}

}  // namespace
}  // namespace tarnwick::base::crypto::mlkem
