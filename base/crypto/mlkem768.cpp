/*
 * Implements ML-KEM-768 key generation, encapsulation and decapsulation on top of a public-key
 * encryption scheme over polynomials of 256 coefficients modulo 3329. The detail functions sample,
 * transform, multiply, compress and pack polynomials; the outer functions add hashing, key checks
 * and the re-encryption test. Multiplication happens in the NTT domain, so both operands must have
 * been transformed or sampled there, and a product must go through inverseNtt before it meets
 * untransformed values. Encapsulation derives its encryption randomness from the message and the
 * key hash, which is what lets decapsulation repeat the encryption and compare.
 */
#include "base/crypto/mlkem768.h"

#include <openssl/crypto.h>

#include "base/crypto/mlkem768_internal.h"
#include "base/crypto/primitives.h"

namespace tarnwick::base::crypto::mlkem {
namespace detail {
namespace {

// Every value reduced here is below 2^24 (products of two coefficients, small sums).
constexpr std::uint16_t reduce(std::uint32_t x) { return static_cast<std::uint16_t>(x - divideByQ(x) * kQ); }
// With both factors below q the product is at most 3328 * 3328 = 11075584, which stays under the
// 2^24 limit of reduce.
constexpr std::uint16_t mul(std::uint32_t a, std::uint32_t b) { return reduce(a * b); }

// Reverses the low seven bits, so 1 becomes 64 and 3 becomes 96.
constexpr std::uint8_t bitRev7(std::uint8_t i) {
  std::uint8_t r = 0;
  for (int b = 0; b < 7; ++b) r |= static_cast<std::uint8_t>(((i >> b) & 1) << (6 - b));
  return r;
}

// 17 is a primitive 256th root of unity modulo q. The loop length follows the exponent, which is
// harmless because the tables below are built from public indices.
constexpr std::uint16_t power17(unsigned e) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) r = reduce(r * 17);
  return static_cast<std::uint16_t>(r);
}

// Powers of 17 in bit-reversed order, the order in which ntt consumes them: entry 1 is 17^64 =
// 1729.
constexpr std::array<std::uint16_t, 128> makeZetas() {
  std::array<std::uint16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) z[i] = power17(bitRev7(static_cast<std::uint8_t>(i)));
  return z;
}

// Odd powers of 17, one for each degree-one factor left by the NTT. Entry 0 is 17 and entry 1 is
// 17^129 = 3312, which is -17.
constexpr std::array<std::uint16_t, 128> makeGammas() {
  std::array<std::uint16_t, 128> g{};
  for (unsigned i = 0; i < 128; ++i) g[i] = power17(2u * bitRev7(static_cast<std::uint8_t>(i)) + 1u);
  return g;
}

constexpr auto kZetas = makeZetas();
constexpr auto kGammas = makeGammas();
// Check: 128 * 3303 = 422784 = 127 * 3329 + 1.
constexpr std::uint16_t kInverse128 = 3303;  // 128^-1 mod q

std::string prf(int eta, std::string_view seed, std::uint8_t nonce) {
  std::string in(seed);
  in.push_back(static_cast<char>(nonce));
  return shake256(in, static_cast<std::size_t>(64 * eta));
}

// Rejection sampling reads the XOF output of public data only, so retrying with a
// longer output (the XOF's prefix does not change) leaks nothing.
Poly sampleNtt(std::string_view seed34) {
  // The first try reads 672 bytes, which hold 448 candidates of 12 bits. About 81% of them fall
  // below q, so a second pass is rarely needed; it starts over from the first byte.
  for (std::size_t length = 168 * 4;; length *= 2) {
    std::string stream = shake128(seed34, length);
    Poly a{};
    std::size_t j = 0;
    for (std::size_t pos = 0; j < 256 && pos + 3 <= stream.size(); pos += 3) {
      auto c0 = static_cast<std::uint8_t>(stream[pos]);
      auto c1 = static_cast<std::uint8_t>(stream[pos + 1]);
      auto c2 = static_cast<std::uint8_t>(stream[pos + 2]);
      // Three bytes hold two 12-bit candidates, low bits first: 34 12 56 (hex) gives 0x234 = 564
      // and 0x561 = 1377, both below q and so both kept.
      std::uint16_t d1 = static_cast<std::uint16_t>(c0 + 256 * (c1 & 15));
      std::uint16_t d2 = static_cast<std::uint16_t>((c1 >> 4) + 16 * c2);
      if (d1 < kQ) a[j++] = d1;
      // d1 may just have filled the last slot, so the index is checked again.
      if (d2 < kQ && j < 256) a[j++] = d2;
    }
    if (j == 256) return a;
  }
}

}  // namespace

Matrix expandA(std::string_view rho) {
  Matrix a{};
  std::string seed(rho);
  seed.resize(34);
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      seed[32] = static_cast<char>(j);
      seed[33] = static_cast<char>(i);
      a[i][j] = sampleNtt(seed);
    }
  }
  return a;
}

Matrix transpose(const Matrix& a) {
  Matrix t{};
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) t[i][j] = a[j][i];
  return t;
}

Poly sampleCbd(int eta, std::string_view seed, std::uint8_t nonce) {
  std::string bytes = prf(eta, seed, nonce);
  auto bit = [&](std::size_t k) { return static_cast<std::uint32_t>((static_cast<std::uint8_t>(bytes[k / 8]) >> (k % 8)) & 1); };
  Poly f{};
  for (std::size_t i = 0; i < 256; ++i) {
    // Each coefficient uses 2 * eta bits: the first eta are counted in x, the next eta in y. With
    // eta = 2 the bits 0,0,1,1 give 0 - 2, stored as 3327; adding q first keeps the unsigned
    // subtraction from wrapping.
    std::uint32_t x = 0, y = 0;
    for (int j = 0; j < eta; ++j) {
      x += bit(2 * i * eta + j);
      y += bit(2 * i * eta + eta + j);
    }
    f[i] = reduce(x + kQ - y);
  }
  cleanse(bytes);
  return f;
}

// Transforms in place over seven layers, using zetas 1 to 127 once each. It stops at len 2, so the
// result is 128 polynomials of degree one, not 256 separate values, and multiplyNtts has to treat
// coefficients in pairs.
void ntt(Poly& f) {
  std::size_t k = 1;
  for (std::size_t len = 128; len >= 2; len /= 2) {
    for (std::size_t start = 0; start < 256; start += 2 * len) {
      std::uint16_t zeta = kZetas[k++];
      for (std::size_t j = start; j < start + len; ++j) {
        std::uint16_t t = mul(zeta, f[j + len]);
        // The upper half is written first because both lines need the old f[j].
        f[j + len] = reduce(f[j] + kQ - t);
        f[j] = reduce(f[j] + t);
      }
    }
  }
}

// Undoes ntt by running the layers backwards with zetas 127 down to 1. Each of the seven layers
// leaves a factor of 2, so the last loop multiplies by the inverse of 128.
void inverseNtt(Poly& f) {
  std::size_t k = 127;
  for (std::size_t len = 2; len <= 128; len *= 2) {
    for (std::size_t start = 0; start < 256; start += 2 * len) {
      std::uint16_t zeta = kZetas[k--];
      for (std::size_t j = start; j < start + len; ++j) {
        std::uint16_t t = f[j];
        f[j] = reduce(t + f[j + len]);
        f[j + len] = mul(zeta, reduce(f[j + len] + kQ - t));
      }
    }
  }
  for (auto& c : f) c = mul(c, kInverse128);
}

Poly multiplyNtts(const Poly& f, const Poly& g) {
  Poly h{};
  for (std::size_t i = 0; i < 128; ++i) {
    std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    // Multiplies a0 + a1*X by b0 + b1*X modulo X^2 - gamma: the X^2 term a1*b1 folds back into the
    // constant term times gamma.
    h[2 * i] = reduce(mul(a0, b0) + mul(mul(a1, b1), kGammas[i]));
    h[2 * i + 1] = reduce(mul(a0, b1) + mul(a1, b0));
  }
  return h;
}

Poly add(const Poly& a, const Poly& b) {
  Poly r{};
  for (std::size_t i = 0; i < 256; ++i) r[i] = reduce(a[i] + b[i]);
  return r;
}

Poly subtract(const Poly& a, const Poly& b) {
  Poly r{};
  for (std::size_t i = 0; i < 256; ++i) r[i] = reduce(a[i] + kQ - b[i]);
  return r;
}

Poly dot(const PolyVec& a, const PolyVec& b) {
  Poly acc{};
  for (int j = 0; j < kK; ++j) acc = add(acc, multiplyNtts(a[j], b[j]));
  return acc;
}

// Rounds x * 2^d / q to the nearest integer, modulo 2^d. With d = 1, 832 gives 0, 833 gives 1, and
// 3328 first gives 2, which the mask wraps to 0 because it lies next to q.
std::uint16_t compress(std::uint16_t x, int d) {
  std::uint32_t scaled = (static_cast<std::uint32_t>(x) << d) + kQ / 2;
  return static_cast<std::uint16_t>(divideByQ(scaled) & ((1u << d) - 1));
}

// Maps back to the nearest multiple of q / 2^d, so with d = 1 the value 1 becomes (3329 + 1) >> 1
// = 1665.
std::uint16_t decompress(std::uint16_t y, int d) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

Poly compressPoly(const Poly& f, int d) {
  Poly r{};
  for (std::size_t i = 0; i < 256; ++i) r[i] = compress(f[i], d);
  return r;
}

Poly decompressPoly(const Poly& f, int d) {
  Poly r{};
  for (std::size_t i = 0; i < 256; ++i) r[i] = decompress(f[i], d);
  return r;
}

// Packs d bits per coefficient, lowest bits first, and needs each one below 2^d. With d = 12,
// 0x234 and 0x561 become 34 12 56. The total of 256 * d bits is a whole 32 * d bytes, so nothing
// is left in acc.
std::string byteEncode(const Poly& f, int d) {
  std::string out;
  out.reserve(32 * static_cast<std::size_t>(d));
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto c : f) {
    acc |= static_cast<std::uint32_t>(c) << bits;
    bits += d;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  return out;
}

// Reads exactly 32 * d bytes without checking the length, so callers must supply that many.
Poly byteDecode(std::string_view bytes, int d) {
  Poly f{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pos = 0;
  const std::uint32_t mask = (1u << d) - 1;
  for (auto& c : f) {
    while (bits < d) {
      acc |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[pos++])) << bits;
      bits += 8;
    }
    std::uint32_t v = acc & mask;
    acc >>= d;
    bits -= d;
    c = d == 12 ? reduce(v) : static_cast<std::uint16_t>(v);
  }
  return f;
}

std::string encodeVec(const PolyVec& v, int d) {
  std::string out;
  for (const auto& p : v) out += byteEncode(p, d);
  return out;
}

PolyVec decodeVec(std::string_view bytes, int d) {
  PolyVec v{};
  const std::size_t step = 32 * static_cast<std::size_t>(d);
  for (int i = 0; i < kK; ++i) v[i] = byteDecode(bytes.substr(i * step, step), d);
  return v;
}

PkeKeys pkeKeyGen(std::string_view rho, std::string_view sigma) {
  Matrix a = expandA(rho);
  PolyVec s{}, e{};
  std::uint8_t n = 0;
  // The nonce runs on from s (0 to 2) to e (3 to 5). Reusing a value would make two of the secret
  // polynomials equal.
  for (auto& p : s) p = sampleCbd(kEta1, sigma, n++);
  for (auto& p : e) p = sampleCbd(kEta1, sigma, n++);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  PolyVec t{};
  // Computes t = A * s + e entirely in the NTT domain, which is also the form in which t and s are
  // stored.
  for (int i = 0; i < kK; ++i) t[i] = add(dot(a[i], s), e[i]);
  PkeKeys keys{encodeVec(t, 12) + std::string(rho), encodeVec(s, 12)};
  s = {};
  e = {};
  return keys;
}

// Computes u = A^T * y + e1 and v = t * y + e2 + mu. The result depends on nothing but the
// arguments, as the comparison in decapsulate requires.
std::string pkeEncrypt(std::string_view ekPke, std::string_view m, std::string_view r) {
  PolyVec tHat = decodeVec(ekPke.substr(0, 384 * kK), 12);
  Matrix aT = transpose(expandA(ekPke.substr(384 * kK, 32)));
  std::uint8_t n = 0;
  PolyVec y{}, e1{};
  for (auto& p : y) p = sampleCbd(kEta1, r, n++);
  for (auto& p : e1) p = sampleCbd(kEta2, r, n++);
  // n is 6 here, after three nonces for y and three for e1.
  Poly e2 = sampleCbd(kEta2, r, n);
  for (auto& p : y) ntt(p);
  PolyVec u{};
  for (int i = 0; i < kK; ++i) {
    u[i] = dot(aT[i], y);
    inverseNtt(u[i]);
    u[i] = add(u[i], e1[i]);
  }
  // Each message bit becomes a coefficient of 0 or 1665, about half of q, which leaves the most
  // room for noise.
  Poly mu = decompressPoly(byteDecode(m, 1), 1);
  Poly v = dot(tHat, y);
  inverseNtt(v);
  v = add(add(v, e2), mu);
  // Three polynomials at 10 bits and one at 4 bits give 3 * 320 + 128 = 1088 bytes.
  std::string c;
  for (const auto& p : u) c += byteEncode(compressPoly(p, kDu), kDu);
  c += byteEncode(compressPoly(v, kDv), kDv);
  return c;
}

std::string pkeDecrypt(std::string_view dkPke, std::string_view c) {
  PolyVec u{};
  const std::size_t step = 32 * kDu;
  for (int i = 0; i < kK; ++i) u[i] = decompressPoly(byteDecode(c.substr(i * step, step), kDu), kDu);
  Poly v = decompressPoly(byteDecode(c.substr(kK * step), kDv), kDv);
  PolyVec sHat = decodeVec(dkPke, 12);
  for (auto& p : u) ntt(p);
  Poly su = dot(sHat, u);
  inverseNtt(su);
  // Subtracting s * u leaves mu plus small noise. Compressing to one bit then reads 833 to 2496 as
  // 1 and the rest as 0.
  Poly w = subtract(v, su);
  return byteEncode(compressPoly(w, 1), 1);
}

}  // namespace detail

namespace {

constexpr std::size_t kPolyBytes = 384;
constexpr std::size_t kDkPkeBytes = kPolyBytes * detail::kK;

std::string h(std::string_view data) { return sha3_256(data); }

}  // namespace

KeyPair keyGenInternal(std::string_view d, std::string_view z) {
  std::string seed(d);
  seed.push_back(static_cast<char>(detail::kK));
  std::string g = sha3_512(seed);
  auto pke = detail::pkeKeyGen(std::string_view(g).substr(0, 32), std::string_view(g).substr(32));
  KeyPair kp;
  kp.encapsulationKey = std::move(pke.ek);
  // Layout: 1152 bytes of secret, the 1184-byte public key, its 32-byte hash and z, 2400 in all.
  // decapsulate and the hybrid publicKeyFromSeed cut it at these offsets.
  kp.decapsulationKey = pke.dk + kp.encapsulationKey + h(kp.encapsulationKey) + std::string(z);
  cleanse(pke.dk);
  cleanse(g);
  cleanse(seed);
  return kp;
}

std::expected<void, std::string> checkEncapsulationKey(std::string_view ek) {
  if (ek.size() != kEncapsulationKeyBytes) return std::unexpected("invalid ML-KEM encapsulation key size");
  for (int i = 0; i < detail::kK; ++i) {
    auto chunk = ek.substr(i * kPolyBytes, kPolyBytes);
    // Decoding reduces modulo q, so an oversized coefficient does not survive the round trip: 3329
    // comes back as 0. The trailing 32-byte rho can take any value and is not compared.
    if (detail::byteEncode(detail::byteDecode(chunk, 12), 12) != chunk)
      return std::unexpected("ML-KEM encapsulation key out of range");
  }
  return {};
}

std::expected<Encapsulation, std::string> encapsulateInternal(std::string_view ek, std::string_view m) {
  if (auto ok = checkEncapsulationKey(ek); !ok) return std::unexpected(ok.error());
  if (m.size() != 32) return std::unexpected("invalid ML-KEM message size");
  std::string in(m);
  in += h(ek);
  std::string g = sha3_512(in);
  Encapsulation out;
  out.sharedSecret = g.substr(0, 32);
  std::string r = g.substr(32);
  out.ciphertext = detail::pkeEncrypt(ek, m, r);
  cleanse(in);
  cleanse(g);
  cleanse(r);
  return out;
}

std::expected<Encapsulation, std::string> encapsulate(std::string_view ek) {
  std::string m = randomBytes(32);
  auto out = encapsulateInternal(ek, m);
  cleanse(m);
  return out;
}

// Decrypts, encrypts the result again and compares. A ciphertext that does not match yields a key
// derived from z and the ciphertext instead of an error, so a caller cannot tell from the return
// value; errors are for wrong sizes or a damaged key.
std::expected<std::string, std::string> decapsulate(std::string_view dk, std::string_view ciphertext) {
  if (ciphertext.size() != kCiphertextBytes) return std::unexpected("invalid ML-KEM ciphertext size");
  if (dk.size() != kDecapsulationKeyBytes) return std::unexpected("invalid ML-KEM decapsulation key size");
  std::string_view dkPke = dk.substr(0, kDkPkeBytes);
  std::string_view ekPke = dk.substr(kDkPkeBytes, kEncapsulationKeyBytes);
  std::string_view hash = dk.substr(kDkPkeBytes + kEncapsulationKeyBytes, 32);
  std::string_view z = dk.substr(kDkPkeBytes + kEncapsulationKeyBytes + 32, 32);
  if (!constantTimeEqual(h(ekPke), hash)) return std::unexpected("ML-KEM decapsulation key is inconsistent");

  std::string m = detail::pkeDecrypt(dkPke, ciphertext);
  std::string in = m + std::string(hash);
  std::string g = sha3_512(in);
  std::string key = g.substr(0, 32);
  std::string r = g.substr(32);
  // Computed for matching ciphertexts too, so that the work done does not reveal the outcome.
  std::string rejection = shake256(std::string(z) + std::string(ciphertext), 32);
  std::string again = detail::pkeEncrypt(ekPke, m, r);
  // Select the rejection key without a branch on the comparison.
  unsigned char differ = static_cast<unsigned char>(CRYPTO_memcmp(again.data(), ciphertext.data(), kCiphertextBytes) != 0);
  // Negating turns 1 into 0xFF, which picks the rejection key, and 0 into 0x00, which keeps the
  // real one.
  unsigned char mask = static_cast<unsigned char>(-differ);
  for (std::size_t i = 0; i < 32; ++i)
    key[i] = static_cast<char>((static_cast<unsigned char>(key[i]) & ~mask) | (static_cast<unsigned char>(rejection[i]) & mask));
  cleanse(m);
  cleanse(in);
  cleanse(g);
  cleanse(r);
  cleanse(rejection);
  return key;
}

}  // namespace tarnwick::base::crypto::mlkem
