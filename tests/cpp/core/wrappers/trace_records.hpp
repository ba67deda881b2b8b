#pragma once
// Small TraceRecord builders for the store and statistics tests.

#include <string>
#include <vector>

#include "core/wrappers/trace/record.hpp"

namespace qelvo::core::testing {

// Block hashes as text: each number becomes one 32-digit hash.
inline std::vector<std::string> blocks(std::initializer_list<std::uint64_t> values) {
  std::vector<std::string> out;
  for (std::uint64_t v : values)
    out.push_back(hash128_hex(Hash128{0, v}));
  return out;
}

inline TraceRecord trace_record(std::string call_id, std::uint64_t scope,
                                std::vector<std::string> block_hashes, std::uint64_t mono = 0,
                                std::optional<std::string> session = std::nullopt) {
  TraceRecord r;
  r.provider = "p";
  r.model = "m";
  r.call_id = std::move(call_id);
  r.scope = scope;
  r.sent_at_mono_ms = mono;
  r.session_id = std::move(session);
  r.fingerprint.block_size = 4096;
  r.fingerprint.len_bytes = 4096 * block_hashes.size();
  r.fingerprint.block_hashes = std::move(block_hashes);
  return r;
}

inline std::vector<Hash128> query(std::initializer_list<std::uint64_t> values) {
  std::vector<Hash128> out;
  for (std::uint64_t v : values)
    out.push_back(Hash128{0, v});
  return out;
}

}  // namespace qelvo::core::testing
