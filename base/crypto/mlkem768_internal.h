#pragma once
// The building blocks of ML-KEM-768, exposed so that tests can check each step
// against published intermediate values. Production code uses mlkem768.h.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto::mlkem::detail {

inline constexpr std::uint32_t kQ = 3329;
inline constexpr int kK = 3;
inline constexpr int kEta1 = 2;
inline constexpr int kEta2 = 2;
inline constexpr int kDu = 10;
inline constexpr int kDv = 4;

using Poly = std::array<std::uint16_t, 256>;  // coefficients in [0, q)
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;       // [row][column]

// x / q for x < 2^24 by multiplication, so that no division instruction (whose timing
// can depend on its operands) touches secret values whatever the optimisation level.
constexpr std::uint32_t divideByQ(std::uint32_t x) {
  constexpr std::uint64_t kMagic = ((std::uint64_t{1} << 40) + kQ - 1) / kQ;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * kMagic) >> 40);
}

// Â[i][j] = SampleNTT(rho || j || i).
Matrix expandA(std::string_view rho);
Matrix transpose(const Matrix& a);
// SamplePolyCBD_eta(PRF_eta(seed, nonce)).
Poly sampleCbd(int eta, std::string_view seed, std::uint8_t nonce);

void ntt(Poly& f);
void inverseNtt(Poly& f);
Poly multiplyNtts(const Poly& f, const Poly& g);
Poly add(const Poly& a, const Poly& b);
Poly subtract(const Poly& a, const Poly& b);
// Sum over j of a[j] * b[j] in the NTT domain.
Poly dot(const PolyVec& a, const PolyVec& b);

std::uint16_t compress(std::uint16_t x, int d);
std::uint16_t decompress(std::uint16_t y, int d);
Poly compressPoly(const Poly& f, int d);
Poly decompressPoly(const Poly& f, int d);

std::string byteEncode(const Poly& f, int d);
// d = 12 reduces modulo q; the other widths are exact.
Poly byteDecode(std::string_view bytes, int d);
std::string encodeVec(const PolyVec& v, int d);
PolyVec decodeVec(std::string_view bytes, int d);

struct PkeKeys {
  std::string ek;  // t̂ || rho
  std::string dk;  // ŝ
};
// K-PKE key generation from the two seeds that G derives from d.
PkeKeys pkeKeyGen(std::string_view rho, std::string_view sigma);

// K-PKE encryption with the message already decoded into mu; ekPke is t̂ || rho.
std::string pkeEncrypt(std::string_view ekPke, std::string_view m, std::string_view r);
// K-PKE decryption; dkPke is the encoded ŝ.
std::string pkeDecrypt(std::string_view dkPke, std::string_view c);

}  // namespace tarnwick::base::crypto::mlkem::detail
