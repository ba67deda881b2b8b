#include "core/wrappers/trace/fingerprint.hpp"

#include <bit>
#include <cstring>
#include <span>

#include "core/encoding/utf8_text.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// Eight bytes as a little-endian word, in one load.
std::uint64_t word_le(const char* p) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The last bytes of a text, fewer than eight, as a little-endian word.
std::uint64_t tail_le(const char* p, std::size_t n) noexcept {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return w;
}

std::uint64_t lane_step(std::uint64_t acc, std::uint64_t key, std::uint64_t w) noexcept {
  return mix64(std::rotl(acc ^ (w * kGolden), 27) + key);
}

std::uint64_t lane_end(std::uint64_t acc, std::uint64_t key, std::string_view bytes) noexcept {
  std::uint64_t t = static_cast<std::uint64_t>(bytes.size());
  const std::size_t tail = bytes.size() % 8;
  if (tail != 0) t ^= tail_le(bytes.data() + (bytes.size() - tail), tail);
  return mix64(acc ^ std::rotl(key, 17) ^ (t * 0xd6e8feb86659fd93ULL));
}

// The members the canonical form drops: those of the first list at any depth, those of the second
// at the top only.
constexpr std::string_view kDroppedAnywhere[] = {"requestId", "request_id"};
constexpr std::string_view kDroppedAtTop[] = {"nonce", "timestamp"};

bool dropped_member(std::string_view key, std::uint64_t depth) {
  for (std::string_view name : kDroppedAnywhere)
    if (key == name) return true;
  if (depth != 0) return false;
  for (std::string_view name : kDroppedAtTop)
    if (key == name) return true;
  return false;
}

// Whether `before` ends with `name` quoted, as the writer puts a key ahead of its colon.
bool ends_with_quoted(std::string_view before, std::string_view name) {
  return before.size() >= name.size() + 2 && before.back() == '"' &&
         before.substr(0, before.size() - 1).ends_with(name) &&
         before[before.size() - name.size() - 2] == '"';
}

void write_canonical(json::Writer& w, const json::Value& value, std::uint64_t depth) {
  if (value.is_array()) {
    w.begin_array();
    for (const json::Value& element : value.as_array())
      write_canonical(w, element, depth + 1);
    w.end_array();
  } else if (value.is_object()) {
    w.begin_object();
    for (const json::Member& member : value.as_object()) {
      if (dropped_member(member.key, depth)) continue;
      w.key(member.key);
      write_canonical(w, member.value, depth + 1);
    }
    w.end_object();
  } else {
    w.value(value);
  }
}

}  // namespace

std::uint64_t hash64(std::uint64_t key, std::string_view bytes) noexcept {
  std::uint64_t acc = key ^ kGolden;
  const std::size_t groups = bytes.size() / 8;
  for (std::size_t g = 0; g < groups; ++g)
    acc = lane_step(acc, key, word_le(bytes.data() + 8 * g));
  return lane_end(acc, key, bytes);
}

namespace {

// The two lanes of hash64 that make a 128-bit hash: each step waits on the one before it in its
// own lane only, so the other lane's step fills that wait.
struct HashLanes {
  explicit HashLanes(std::uint64_t seed) noexcept
      : k1(mix64(seed ^ 0x243f6a8885a308d3ULL)),
        k2(mix64(k1 ^ 0x13198a2e03707344ULL)),
        hi(k1 ^ kGolden),
        lo(k2 ^ kGolden) {}
  void step(std::uint64_t w) noexcept {
    hi = lane_step(hi, k1, w);
    lo = lane_step(lo, k2, w);
  }
  // `bytes` is all that was hashed: its length and its tail after the last whole word count.
  Hash128 end(std::string_view bytes) const noexcept {
    return Hash128{lane_end(hi, k1, bytes), lane_end(lo, k2, bytes)};
  }

  std::uint64_t k1, k2, hi, lo;
};

}  // namespace

Hash128 hash128(std::uint64_t seed, std::string_view bytes) noexcept {
  HashLanes lanes(seed);
  const std::size_t groups = bytes.size() / 8;
  for (std::size_t g = 0; g < groups; ++g)
    lanes.step(word_le(bytes.data() + 8 * g));
  return lanes.end(bytes);
}

std::string hash128_hex(const Hash128& hash) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = digits[(hash.hi >> (4 * i)) & 0xF];
    out[31 - i] = digits[(hash.lo >> (4 * i)) & 0xF];
  }
  return out;
}

Hash128 parse_hash128_hex(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {};
  Hash128 out;
  for (char c : text) {
    std::uint64_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return {};
    }
    if ((out.hi >> 60) != 0) return {};  // the next digit would not fit in 128 bits
    out.hi = (out.hi << 4) | (out.lo >> 60);
    out.lo = (out.lo << 4) | d;
  }
  return out;
}

json::Value canonicalize_json(const json::Value& value, std::uint64_t depth) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array())
      out.push_back(canonicalize_json(element, depth + 1));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  json::Object out;
  for (const json::Member& member : value.as_object()) {
    if (dropped_member(member.key, depth)) continue;
    out.push_back(member.key, canonicalize_json(member.value, depth + 1));
  }
  return json::Value(std::move(out));
}

std::string canonical_json_text(const json::Value& value) {
  std::string out;
  json::Writer w(out);
  write_canonical(w, value, 0);
  return out;
}

bool written_text_is_canonical(std::string_view compact) noexcept {
  // The writer puts every key as its quoted name and a colon, and no other quote meets a colon
  // (a quote in a string is escaped): a dropped member shows as its quoted name before a colon.
  for (std::size_t at = compact.find(':'); at != std::string_view::npos;
       at = compact.find(':', at + 1)) {
    const std::string_view before = compact.substr(0, at);
    // At any depth, the top-level names too: a nested one is only a cautious false.
    for (const auto& names : {std::span(kDroppedAnywhere), std::span(kDroppedAtTop)})
      for (std::string_view name : names)
        if (ends_with_quoted(before, name)) return false;
  }
  return encoding::is_utf8(compact);
}

BodyHashes fingerprint_body(std::string_view text, std::uint64_t block_size, std::uint64_t seed) {
  BodyHashes out;
  out.len_bytes = text.size();
  out.block_size = block_size;
  if (block_size == 0) return out;
  const std::uint64_t body_seed = mix64(seed ^ 0x517cc1b727220a95ULL);
  std::uint64_t prev = 0;
  if (block_size % 8 != 0) {
    for (std::size_t at = 0; at < text.size(); at += block_size) {
      const Hash128 h = hash128(mix64(seed ^ prev), text.substr(at, block_size));
      out.blocks.push_back(h);
      prev = h.lo;
    }
    out.body = hash128(body_seed, text);
    return out;
  }
  // Blocks of whole words: the body's lanes and each block's read the same words, in one pass
  // with one load of each (the body and its one block are the same bytes for most requests).
  HashLanes body(body_seed);
  out.blocks.reserve((text.size() + block_size - 1) / block_size);
  for (std::size_t at = 0; at < text.size(); at += block_size) {
    const std::string_view bytes = text.substr(at, block_size);
    HashLanes block(mix64(seed ^ prev));
    const char* p = bytes.data();
    for (const char* end = p + bytes.size() / 8 * 8; p != end; p += 8) {
      const std::uint64_t w = word_le(p);
      block.step(w);
      body.step(w);
    }
    const Hash128 h = block.end(bytes);
    out.blocks.push_back(h);
    prev = h.lo;
  }
  out.body = body.end(text);
  return out;
}

Fingerprint fingerprint_from_hashes(const BodyHashes& hashes) {
  Fingerprint out;
  out.body_hash = hash128_hex(hashes.body);
  out.len_bytes = hashes.len_bytes;
  out.block_size = hashes.block_size;
  out.block_hashes.reserve(hashes.blocks.size());
  for (const Hash128& h : hashes.blocks)
    out.block_hashes.push_back(hash128_hex(h));
  out.token_estimate = hashes.len_bytes / 4;
  return out;
}

}  // namespace qelvo::core
