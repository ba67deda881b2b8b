#include "core/wrappers/trace/fingerprint.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

TEST(TraceHash, KnownValues) {
  EXPECT_EQ(mix64(0), 0u);
  EXPECT_EQ(hash64(0, ""), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(hash64(0, "abc"), 0xf60ecf224d1521c1ULL);
  EXPECT_EQ(hash128_hex(hash128(0, "abc")), "7726cd9a48a84ac3b77a1abf7e97cb60");
  const BodyHashes null_text = fingerprint_body("null", 4096, 0);
  ASSERT_EQ(null_text.blocks.size(), 1u);
  EXPECT_EQ(hash128_hex(null_text.blocks[0]), "afacb5addded31b8d3fd5b2d115e9177");
  const Fingerprint fp = fingerprint_from_hashes(null_text);
  EXPECT_EQ(fp.body_hash, "1555ad13a80fb295aa539bd62611b274");
  EXPECT_EQ(fp.token_estimate, 1u);
  EXPECT_EQ(fp.len_bytes, 4u);
  EXPECT_EQ(fp.block_size, 4096u);
}

// Texts long enough for the eight-byte loop, with and without a tail, and bytes of every high
// bit: the values a stored trace was keyed with must not move when the hash is made faster.
TEST(TraceHash, KnownValuesOfTheWordLoop) {
  std::string text(4101, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>((i * 37 + 11) % 251);
  struct Case {
    std::size_t size;
    std::uint64_t lane;
    const char* wide;
  };
  const Case cases[] = {
      {8, 0xc4c4e8c7e4e23324ULL, "3aef7b842a80a3cc4768c5dcaf6a88b1"},
      {15, 0x7b5409ecba5ab3bfULL, "a3ae8f296533e6f1406425651466a1c6"},
      {16, 0xe5c7d30396165f8fULL, "713ef7c0fd7db26b760a25ce9019d008"},
      {4101, 0x1a56d3b164240172ULL, "b2a724f2a7de58cd2e5b870ccb7fa781"},
  };
  for (const Case& c : cases) {
    const std::string_view bytes = std::string_view(text).substr(0, c.size);
    EXPECT_EQ(hash64(7, bytes), c.lane) << c.size;
    EXPECT_EQ(hash128_hex(hash128(7, bytes)), c.wide) << c.size;
  }
}

TEST(TraceHash, TailOnlyTextUsesLengthXorBytes) {
  // Seven bytes never reach the 8-byte loop: the result depends on every byte through the tail.
  EXPECT_NE(hash64(5, "abcdefg"), hash64(5, "abcdefh"));
  EXPECT_NE(hash64(5, "abcdefg"), hash64(5, "abcdef"));
}

TEST(TraceFingerprint, BlocksAreChained) {
  EXPECT_EQ(fingerprint_body(std::string(8192, 'x'), 4096, 1).blocks.size(), 2u);
  const BodyHashes three = fingerprint_body(std::string(8193, 'x'), 4096, 1);
  EXPECT_EQ(three.blocks.size(), 3u);
  EXPECT_TRUE(fingerprint_body("", 4096, 1).blocks.empty());

  std::string a(9000, 'a');
  std::string b = a;
  b.back() = 'b';
  const auto ha = fingerprint_body(a, 4096, 7).blocks;
  const auto hb = fingerprint_body(b, 4096, 7).blocks;
  EXPECT_EQ(ha[0], hb[0]);
  EXPECT_EQ(ha[1], hb[1]);
  EXPECT_NE(ha[2], hb[2]);

  std::string c = a;
  c.front() = 'c';
  const auto hc = fingerprint_body(c, 4096, 7).blocks;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NE(ha[i], hc[i]) << i;  // later equal bytes do not resynchronise the chain
  EXPECT_NE(fingerprint_body(a, 4096, 7).blocks[0], fingerprint_body(a, 4096, 8).blocks[0]);
}

// The body and its blocks are hashed in one pass where blocks are whole words: every hash is the
// one hashing the body and each block apart gives, for lengths around word and block edges.
TEST(TraceFingerprint, OnePassHashesAreTheHashesOfEachPart) {
  std::string text;
  for (std::size_t i = 0; i < 3 * 4096 + 13; ++i)
    text.push_back(static_cast<char>('!' + (i * 7919) % 90));
  for (std::uint64_t block_size : {4096, 8, 24, 5}) {
    for (std::size_t size : {0, 1, 7, 8, 9, 23, 24, 25, 4095, 4096, 4097, 8192, 3 * 4096 + 13}) {
      SCOPED_TRACE(testing::Message() << "block " << block_size << " size " << size);
      const std::string_view body = std::string_view(text).substr(0, size);
      const BodyHashes got = fingerprint_body(body, block_size, 11);
      EXPECT_EQ(got.body, hash128(mix64(11 ^ 0x517cc1b727220a95ULL), body));
      std::uint64_t prev = 0;
      std::size_t n = 0;
      for (std::size_t at = 0; at < size; at += block_size, ++n) {
        ASSERT_LT(n, got.blocks.size());
        const Hash128 block = hash128(mix64(11 ^ prev), body.substr(at, block_size));
        EXPECT_EQ(got.blocks[n], block) << n;
        prev = block.lo;
      }
      EXPECT_EQ(got.blocks.size(), n);
    }
  }
}

TEST(TraceFingerprint, CanonicalFormDropsVolatileMembersAndKeepsOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"timestamp":1,"a":{"timestamp":2,"request_id":3,"Request_Id":4},"nonce":5})",
       R"({"a":{"timestamp":2,"Request_Id":4}})"},
      {R"([{"requestId":1,"nonce":2}])", R"([{"nonce":2}])"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {R"("x/é")", R"("x/é")"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.in);
    ASSERT_TRUE(value);
    EXPECT_EQ(json::write(canonicalize_json(*value)), c.out) << c.in;
    EXPECT_EQ(canonical_json_text(*value), c.out) << c.in;
  }
  EXPECT_EQ(json::write(canonicalize_json(*json::parse(R"({"b":1,"a":2})"))).size(), 13u);
}

// The canonical text of a sent body, by the long way: parsed as the probe parses it, then written
// canonically. std::nullopt when the parse refuses the text.
std::optional<std::string> canonical_by_parsing(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::Keep;
  options.max_depth = std::numeric_limits<std::uint32_t>::max();
  auto value = json::parse(text, options);
  if (!value) return std::nullopt;
  return canonical_json_text(*value);
}

// A body's written text is taken as its canonical text only where parsing and writing it again
// would give that very text; the rest, dropped members and bytes the parser refuses, goes the long
// way.
TEST(TraceFingerprint, AWrittenBodyIsItsOwnCanonicalTextOnlyWhereParsingGivesItBack) {
  json::Value bad_utf8 = *json::parse(R"({"a":"x"})");
  bad_utf8.as_object().find("a")->as_string() = "x\xff";
  json::Array numbers;
  for (double d : {-0.0, 0.0, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 0.1, 100.0, 2e-5,
                   9007199254740992.0, 9007199254740994.0, 9.2233720368547758e18, -123456.789})
    numbers.push_back(json::Value(d));
  struct Case {
    json::Value value;
    bool as_written;
  };
  const Case cases[] = {
      {*json::parse(R"({"model":"m","messages":[{"role":"user","content":"hi"}],"n":1})"), true},
      {json::Value(std::move(numbers)), true},
      {*json::parse(R"([18446744073709551615,-9223372036854775808,0,-1,{},[],null,true])"), true},
      {*json::parse(R"({"s":"\u0000\u001f\"\\/\b\f\n\r\t\u007f\u2028 é 😀"})"), true},
      {*json::parse(R"({"x":1,"x":2,"y":{"x":[1,{"x":3}]}})",
                    json::ParseOptions{.duplicates = json::Duplicates::Keep}),
       true},
      {*json::parse(R"({"text":"a nonce, a timestamp and a requestId in prose"})"), true},
      {*json::parse(R"({"nonce":1,"a":2})"), false},
      {*json::parse(R"({"a":{"timestamp":1}})"), false},  // kept, but told apart the long way
      {*json::parse(R"([{"request_id":1}])"), false},
      {*json::parse(R"({"a":{"requestId":1}})"), false},
      {*json::parse(R"({"a":"nonce","b":"\"nonce\":1","c":"requestId\\"})"), true},
      {*json::parse(R"({"a\"nonce":1})"), false},  // a key ending alike: only a cautious false
      {std::move(bad_utf8), false},
  };
  for (const Case& c : cases) {
    const std::string written = json::write(c.value);
    EXPECT_EQ(written_text_is_canonical(written), c.as_written) << written;
    if (c.as_written) {
      EXPECT_EQ(canonical_by_parsing(written), written);
    }
  }
  EXPECT_EQ(canonical_by_parsing(json::write(*json::parse(R"({"nonce":1,"a":2})"))), R"({"a":2})");
}

// What makes taking the written text safe: any finite double, written, reads back as the text.
TEST(TraceFingerprint, WrittenNumbersReadBackToTheirOwnText) {
  std::mt19937_64 bits(20261217);
  for (int i = 0; i < 20000; ++i) {
    double d = std::bit_cast<double>(bits());
    if (!std::isfinite(d)) continue;
    const std::string written = json::write(json::Value(json::Array{json::Value(d)}));
    ASSERT_TRUE(written_text_is_canonical(written)) << written;
    ASSERT_EQ(canonical_by_parsing(written), written);
  }
}

TEST(TraceFingerprint, HexRoundTripAndLenientParse) {
  const Hash128 h = hash128(3, "text");
  EXPECT_EQ(parse_hash128_hex(hash128_hex(h)), h);
  EXPECT_EQ(parse_hash128_hex("+FF"), (Hash128{0, 255}));
  for (const char* bad : {"", "+", "xyz", "1 ", "100000000000000000000000000000000"})
    EXPECT_EQ(parse_hash128_hex(bad), Hash128{}) << bad;
  EXPECT_EQ(parse_hash128_hex("ffffffffffffffffffffffffffffffff"), (Hash128{~0ULL, ~0ULL}));
}

}  // namespace
}  // namespace qelvo::core
