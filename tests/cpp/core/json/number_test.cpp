// Numbers read by the parser against glibc's strtod, which rounds correctly: every decimal text
// must give the same double, bit for bit, whichever of the parser's paths it takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/json/parse.hpp"

namespace qelvo::json {
namespace {

// Empty when the two agree; else what differs.
std::string disagreement(const std::string& text) {
  errno = 0;
  const double expected = std::strtod(text.c_str(), nullptr);
  Expected<Value> value = parse(text);
  if (std::isinf(expected)) {
    if (value) return text + ": read, but strtod overflows";
    if (value.error().message != "number out of range") return text + ": " + value.error().message;
    return {};
  }
  if (!value) return text + ": " + value.error().to_string();
  if (!value->is_double()) return {};  // integers are checked by the parser's own tests
  const double got = value->double_unchecked();
  if (std::memcmp(&got, &expected, sizeof got) != 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, ": got %.17g, strtod %.17g", got, expected);
    return text + buffer;
  }
  return {};
}

void expect_all_agree(const std::vector<std::string>& texts) {
  std::size_t failures = 0;
  for (const std::string& text : texts) {
    std::string why = disagreement(text);
    if (why.empty()) continue;
    ADD_FAILURE() << why;
    if (++failures == 20) return;
  }
}

std::string digits_of(std::uint64_t v) {
  return std::to_string(v);
}

TEST(JsonNumbers, EdgeCasesMatchStrtod) {
  std::vector<std::string> texts = {
      // Smallest subnormal, the halfway points around it and the normal boundary.
      "4.9406564584124654e-324",
      "5e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "2.47032822920623272e-324",
      "1e-323",
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "2.2250738585072014e-308",
      "2.225073858507201e-308",
      "2.2250738585072009e-308",
      "4.4501477170144023e-308",
      "1e-320",
      "123456789e-330",
      "9999999999999999999e-343",
      "1e-342",
      "1e-343",
      "1e-400",
      // The largest doubles, and just past them.
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "17976931348623157e292",
      "1e308",
      "1e309",
      "9999999999999999999e289",
      // Hard cases near powers of ten and 2^53.
      "1e23",
      "8.98846567431158e307",
      "9007199254740993",
      "9007199254740993.0",
      "9007199254740992.5",
      "9007199254740993e-3",
      "4503599627370496.5",
      "4503599627370497.5",
      "0.1",
      "0.2",
      "0.3",
      "0.30000000000000004",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.0000000000000002220446049250313080847263336181640625",
      "7.2057594037927933e16",
      "3.0540316843873681e-290",
      "1.9400994884341945e25",
      "5.9604644775390625e-8",
      // Mantissas of 17 to 19 digits and past them.
      "12345678901234567",
      "123456789012345678",
      "1234567890123456789",
      "12345678901234567890.5",
      "0.12345678901234567890123",
      "9999999999999999999",
      "9999999999999999999.0",
      "18446744073709551615.0",
      "18446744073709551616e-2",
      "0.000000000000000000000000000001",
      "100000000000000000000000000000000000000000e-41",
      // Signed zeros and the extremes with either sign and every exponent spelling.
      "-0.0",
      "-0",
      "0e0",
      "-0e-400",
      "-0.0000e999999999999",
      "-4.9406564584124654e-324",
      "-2.2250738585072011e-308",
      "1e-308",
      "1E+308",
      "-1e308",
      "1e-400",
      "-1e-400",
      "1e400",
      "-1e400",
      // The shortest digits of 32-bit floats as an embeddings reply writes them.
      "-0.0123456789",
      "0.000123456",
      "1.234e-5",
      "-9.99999975e-6",
      "0.33333334",
  };
  // Halfway between two doubles with at most 19 digits: odd multiples of half an ulp just past
  // 2^53, as integers (scaled by powers of two) and as short fractions (divided by them).
  std::mt19937_64 random(1);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t odd = (std::uint64_t{1} << 53) + 2 * (random() % 1000000) + 1;
    const int shift = static_cast<int>(random() % 11);
    texts.push_back(digits_of(odd << shift));
    texts.push_back(digits_of(odd << shift) + ".0");
    // odd / 2^k = odd * 5^k / 10^k: exact in at most 19 digits for k <= 4.
    const int k = static_cast<int>(random() % 5);
    std::uint64_t scaled = odd;
    for (int j = 0; j < k; ++j)
      scaled *= 5;
    std::string s = digits_of(scaled);
    if (k) s.insert(s.size() - static_cast<std::size_t>(k), ".");
    texts.push_back(s);
    texts.push_back(digits_of(scaled) + "e-" + std::to_string(k));
  }
  expect_all_agree(texts);
}

// Random mantissas of 1 to 25 digits with exponents across the whole range, written with the
// point in random places and either sign; and random doubles in their shortest form and in
// 17 digits.
TEST(JsonNumbers, RandomDecimalsMatchStrtod) {
  std::mt19937_64 random(2);
  std::vector<std::string> texts;
  for (int i = 0; i < 200000; ++i) {
    std::string digits;
    const int length = 1 + static_cast<int>(random() % (i % 4 == 0 ? 25 : 19));
    for (int d = 0; d < length; ++d)
      digits += static_cast<char>('0' + random() % 10);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    std::string text = random() % 2 ? "-" : "";
    const std::size_t point = random() % (digits.size() + 1);
    if (point > 0 && point < digits.size()) {
      text += digits.substr(0, point) + "." + digits.substr(point);
    } else {
      text += digits;
    }
    if (random() % 4 != 0) text += "e" + std::to_string(static_cast<int>(random() % 680) - 350);
    texts.push_back(std::move(text));

    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    texts.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "%.9g", d);
    texts.emplace_back(buffer);
  }
  expect_all_agree(texts);
}

}  // namespace
}  // namespace qelvo::json
