#pragma once
// Request fingerprints: a canonical form of a request body, cut into fixed-size blocks whose
// seeded 128-bit hashes are chained (each block's seed comes from the previous block's hash), so
// that two requests agree on the hash at block n only if they agree on every byte up to the end
// of block n. Pure functions; nothing reads a clock or keeps state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {

// An unsigned 128-bit hash: `hi` is the lane keyed with k1, `lo` the lane keyed with k2.
struct Hash128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// The SplitMix64 finaliser.
[[nodiscard]] constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// One keyed 64-bit lane over the bytes.
[[nodiscard]] std::uint64_t hash64(std::uint64_t key, std::string_view bytes) noexcept;
[[nodiscard]] Hash128 hash128(std::uint64_t seed, std::string_view bytes) noexcept;

// 32 lower-case hexadecimal digits, most significant first; and the reverse, which reads an
// optional leading "+" and digits of either case, and gives 0 for anything else (empty text, a
// lone sign, a stray character, more than 128 bits).
[[nodiscard]] std::string hash128_hex(const Hash128& hash);
[[nodiscard]] Hash128 parse_hash128_hex(std::string_view text) noexcept;

// A copy of a request body without the members that change on every call: "requestId" and
// "request_id" at any depth, "nonce" and "timestamp" at the top. Member order is kept.
[[nodiscard]] json::Value canonicalize_json(const json::Value& value, std::uint64_t depth = 0);

// The compact JSON text of canonicalize_json(value), written without building the copy.
[[nodiscard]] std::string canonical_json_text(const json::Value& value);

// Whether `compact`, the text json::write made of some value, is already the canonical text of
// that value: writing what the writer wrote gives the same text back, so only a member that the
// canonical form drops, or bytes the parser would refuse, can make the two differ. False is no
// answer: the text must then be parsed and written canonically.
[[nodiscard]] bool written_text_is_canonical(std::string_view compact) noexcept;

struct BodyHashes {
  Hash128 body;
  std::vector<Hash128> blocks;
  std::uint64_t len_bytes = 0;
  std::uint64_t block_size = 0;
};

// `block_size` must not be 0.
[[nodiscard]] BodyHashes fingerprint_body(std::string_view text, std::uint64_t block_size,
                                          std::uint64_t seed);

// The written form of a fingerprint.
struct Fingerprint {
  std::string body_hash;
  std::uint64_t len_bytes = 0;
  std::uint64_t block_size = 0;
  std::vector<std::string> block_hashes;
  std::uint64_t token_estimate = 0;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

[[nodiscard]] Fingerprint fingerprint_from_hashes(const BodyHashes& hashes);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::Fingerprint> {
  using F = core::Fingerprint;
  static constexpr std::string_view name = "Fingerprint";
  static constexpr auto fields = std::tuple{
      field("body_hash", &F::body_hash),           field("len_bytes", &F::len_bytes),
      field("block_size", &F::block_size),         field("block_hashes", &F::block_hashes),
      field("token_estimate", &F::token_estimate),
  };
};

}  // namespace qelvo::json
