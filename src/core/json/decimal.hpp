#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qelvo::json::detail {

// 128-bit approximations of the powers of five 5^-342 .. 5^308 (see decimal.cpp).
extern const std::uint64_t kPowersOfFive[651][2];

// The double nearest to w * 10^q (ties to even), for a decimal mantissa w of at most 19 digits,
// negated when `negative`. False when the result would be infinite or q lies outside the table:
// the caller's general converter then decides (and tells overflow from underflow).
//
// Short decimals are one exact IEEE multiplication or division away (both operands exact, so
// the one rounding is the correct one). The rest take the 128-bit product of w with the
// truncated power of five, which has been proven to hold enough bits to round correctly for
// every 64-bit w (Eisel and Lemire's method, without its fallback since that proof).
inline bool decimal_to_double(std::uint64_t w, std::int64_t q, bool negative, double& out) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (w <= (std::uint64_t{1} << 53) && q >= -22 && q <= 22) {
    const double m = static_cast<double>(w);
    const double value = q < 0 ? m / kExact[-q] : m * kExact[q];
    out = negative ? -value : value;
    return true;
  }
  if (w == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (q < -342 || q > 308) return false;
  __extension__ using u128 = unsigned __int128;
  const int lz = std::countl_zero(w);
  w <<= lz;
  const std::uint64_t* power = kPowersOfFive[q + 342];
  u128 product = static_cast<u128>(w) * power[0];
  std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(product);
  // The 55 bits kept (53 and two for rounding) can only be off when all the bits below them are
  // ones; then the low word of the power settles it.
  if ((high & 0x1ff) == 0x1ff) {
    const std::uint64_t carry = static_cast<std::uint64_t>((static_cast<u128>(w) * power[1]) >> 64);
    low += carry;
    if (low < carry) ++high;
  }
  const int upper = static_cast<int>(high >> 63);
  const int shift = upper + 9;
  std::uint64_t mantissa = high >> shift;
  // floor(q * log2(10)) + 63, from a fixed-point log2(10).
  const std::int64_t log2_q = ((152170 + 65536) * q >> 16) + 63;
  std::int64_t power2 = log2_q + upper - lz + 1023;
  if (power2 <= 0) {  // subnormal (or zero)
    if (-power2 + 1 >= 64) {
      out = negative ? -0.0 : 0.0;
      return true;
    }
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    // Rounding up may carry into bit 52, which then reads as the smallest normal exponent.
    power2 = 0;
  } else {
    // A product that is exactly halfway (nothing below the kept bits) rounds to even; that can
    // only happen where 5^q is exact in the table, for small q.
    if (low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << shift) == high)
      mantissa &= ~std::uint64_t{1};
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t{2} << 52)) {
      mantissa = std::uint64_t{1} << 52;
      ++power2;
    }
    mantissa &= ~(std::uint64_t{1} << 52);
    if (power2 >= 0x7ff) return false;
  }
  const std::uint64_t bits = mantissa | static_cast<std::uint64_t>(power2) << 52 |
                             static_cast<std::uint64_t>(negative) << 63;
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

}  // namespace qelvo::json::detail
