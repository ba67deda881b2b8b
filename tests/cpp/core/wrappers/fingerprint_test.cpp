#include "core/wrappers/trace/fingerprint.hpp"

#include <gtest/gtest.h>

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
