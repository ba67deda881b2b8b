#pragma once
// The rules auditor: judges whether the prompt-cache figures a provider reported for one call
// are believable, from the evidence the cache-probe layer gathered, and the per-provider cache
// profile that both the auditor and the layer's history lookup use.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {

enum class ProviderKind : std::uint8_t {
  OpenAi,
  DeepSeek,
  Anthropic,
  Bedrock,
  Google,
  Vllm,
  Other
};

inline constexpr std::uint64_t kNoAgeLimit = std::numeric_limits<std::uint64_t>::max();

struct CacheProfile {
  ProviderKind kind = ProviderKind::Other;
  std::optional<std::uint64_t> cache_increment;  // tokens
  std::uint64_t min_cacheable_tokens = 0;
  std::uint64_t max_age_ms = 0;  // kNoAgeLimit: the cache never goes cold
  // The provider must report the cache-write side; a zero read despite a long shared prefix is
  // legal.
  bool implicit_breakpoints = false;
  friend bool operator==(const CacheProfile&, const CacheProfile&) = default;
};

// The profile of the first matching row of the provider table (provider id and model id are
// compared in ASCII lower case).
[[nodiscard]] CacheProfile classify_provider(std::string_view provider, std::string_view model);

enum class Verdict : std::uint8_t { Trusted, SuspectOverclaim, SuspectUnderclaim, Unknown };
enum class Confidence : std::uint8_t { High, Medium, Low };

[[nodiscard]] std::string_view verdict_name(Verdict verdict) noexcept;

struct AuditInput {
  CacheProfile profile;
  std::optional<std::uint64_t> input_total;
  std::optional<std::uint64_t> input_no_cache;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> prompt_cache_hit_tokens;
  std::optional<std::uint64_t> prompt_cache_miss_tokens;
  std::uint32_t session_calls = 0;  // finished calls of the session key, this one included
  bool prefix_stable = false;       // the shared prefix covers >= 95% of the previous request
  bool long_prefix = false;         // the shared prefix is at least 4100 bytes
  bool matched = false;
  std::uint64_t lcp_bytes = 0;
  std::uint64_t lcp_upper_bytes = 0;  // exclusive bound; 0 without a match
  bool same_session = false;
  bool expired = false;
  std::uint64_t len_bytes = 0;
  bool strict = false;
  bool first_in_scope = false;
  bool cache_status_hit = false;
};

struct AuditFinding {
  Verdict kind = Verdict::Unknown;
  Confidence confidence = Confidence::Medium;
  std::vector<std::string> violated;  // rule ids in firing order
  std::uint64_t expected_max = 0;
  std::uint64_t claimed = 0;
  std::uint64_t lcp_bytes = 0;
  std::vector<std::string> notes;
  friend bool operator==(const AuditFinding&, const AuditFinding&) = default;
};

// True for the hard rule ids.
[[nodiscard]] bool matches_rule_group(std::string_view rule) noexcept;

class Auditor {
 public:
  virtual ~Auditor() = default;
  [[nodiscard]] virtual AuditFinding audit(const AuditInput& input) const = 0;
};

// The built-in auditor; it keeps nothing between audits.
class RulesAuditor final : public Auditor {
 public:
  [[nodiscard]] AuditFinding audit(const AuditInput& input) const override;
};

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::Verdict> {
  static constexpr std::array<std::string_view, 4> names{"Trusted", "SuspectOverclaim",
                                                         "SuspectUnderclaim", "Unknown"};
};
template <>
struct Enum<core::Confidence> {
  static constexpr std::array<std::string_view, 3> names{"High", "Medium", "Low"};
};

template <>
struct Record<core::AuditFinding> {
  using A = core::AuditFinding;
  static constexpr std::string_view name = "AuditFinding";
  static constexpr auto fields = std::tuple{
      field("kind", &A::kind),         field("confidence", &A::confidence),
      field("violated", &A::violated), field("expected_max", &A::expected_max),
      field("claimed", &A::claimed),   field("lcp_bytes", &A::lcp_bytes),
      field("notes", &A::notes),
  };
};

}  // namespace qelvo::json
