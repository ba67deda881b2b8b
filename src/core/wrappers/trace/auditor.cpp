/*
 * Checks one call's reported cache figures against a provider profile and the prefix evidence, and
 * turns the broken rules into a verdict. classify_provider supplies the profile that arrives
 * inside the AuditInput. audit first leaves early when the figures cannot be judged, then collects
 * rule ids and notes, and only at the end weighs the ids: hard ones, soft ones, and those that
 * shared mode excuses. The order of those last tests decides the verdict, so moving one changes
 * results.
 */
#include "core/wrappers/trace/auditor.hpp"

#include <algorithm>
#include <cmath>

namespace qelvo::core {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A difference of 1 token is rounding; 2 or more is a disagreement.
bool off(std::int64_t difference) {
  return difference >= 2 || difference <= -2;
}

// Signed values let a sum of parts minus the total go below zero instead of wrapping.
std::int64_t s64(std::uint64_t v) {
  return static_cast<std::int64_t>(v);
}

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An id not listed here is soft, such as R-1.1b, R-1.6b and R-1.7b: by itself it never gives a
// high-confidence suspicion.
constexpr std::array<std::string_view, 9> kHardRules = {
    "R-1.1abs", "R-1.1", "R-1.2", "R-1.3", "R-1.4", "R-1.5", "R-1.7", "R-1.8", "R-3.3"};

// The hard rules that shared mode forgives: another process may have warmed the cache.
bool shared_mode_excusable(std::string_view id) {
  return id == "R-1.1" || id == "R-1.2" || id == "R-1.8";
}

void conclude(AuditFinding& f, Verdict kind, Confidence confidence) {
  f.kind = kind;
  f.confidence = confidence;
}

}  // namespace

// The order of the tests matters, since an id may hold several of the names: "azure-openai" takes
// the azure row, which does not look at the model, and "vertex-anthropic" takes the Anthropic one.
CacheProfile classify_provider(std::string_view provider, std::string_view model) {
  const std::string p = ascii_lower(provider);
  const std::string m = ascii_lower(model);
  constexpr std::uint64_t hour = 3600000;
  constexpr std::uint64_t day = 86400000;
  if (contains(p, "deepseek")) return {ProviderKind::DeepSeek, 64, 64, 2 * day, false};
  if (contains(p, "anthropic")) return {ProviderKind::Anthropic, std::nullopt, 512, hour, false};
  if (contains(p, "azure")) return {ProviderKind::OpenAi, 128, 1024, hour, false};
  if (contains(p, "gemini") || contains(p, "vertex")) {
    return {ProviderKind::Google, std::nullopt, 0, day, false};
  }
  if (contains(p, "bedrock")) return {ProviderKind::Bedrock, std::nullopt, 0, day, false};
  if (contains(p, "vllm")) return {ProviderKind::Vllm, 16, 16, kNoAgeLimit, false};
  if (contains(p, "mistral")) return {ProviderKind::Other, 64, 64, hour, false};
  if (contains(p, "openai") || contains(p, "openrouter")) {
    if (contains(m, "gpt-5") || contains(m, "o3") || contains(m, "o4")) {
      return {ProviderKind::OpenAi, std::nullopt, 1024, hour, true};
    }
    return {ProviderKind::OpenAi, 128, 1024, hour, false};
  }
  return {ProviderKind::Other, 128, 1024, hour, false};
}

std::string_view verdict_name(Verdict verdict) noexcept {
  // The enumerator's value is the index, so the names must stay in the order of the enum.
  return json::Enum<Verdict>::names[static_cast<std::size_t>(verdict)];
}

bool matches_rule_group(std::string_view rule) noexcept {
  return std::find(kHardRules.begin(), kHardRules.end(), rule) != kHardRules.end();
}

AuditFinding RulesAuditor::audit(const AuditInput& in) const {
  AuditFinding f;
  const std::uint64_t claimed = in.cache_read.value_or(0);
  const std::uint64_t total = in.input_total.value_or(0);
  const CacheProfile& profile = in.profile;
  f.claimed = claimed;
  auto& v = f.violated;

  if (!in.input_total) {
    v.emplace_back("R-5.1");
    f.notes.emplace_back("usage missing (stream truncated / stripped)");
    conclude(f, Verdict::Unknown, Confidence::Medium);
    return f;
  }
  if (in.cache_status_hit) {
    v.emplace_back("R-4.1");
    f.notes.emplace_back("response-cache header hit; provider cache not audited (R-4.1)");
    conclude(f, Verdict::Unknown, Confidence::Medium);
    return f;
  }
  if (claimed > total) v.emplace_back("R-1.1abs");

  const bool parts_present = in.input_no_cache && in.cache_read && in.cache_write;
  // Stays 0 unless all three parts were reported, so a missing part is not taken for a
  // disagreement.
  const std::int64_t parts_difference = parts_present ? s64(*in.cache_read) + s64(*in.cache_write) +
                                                            s64(*in.input_no_cache) - s64(total)
                                                      : 0;
  switch (profile.kind) {
    case ProviderKind::DeepSeek:
      if (in.prompt_cache_hit_tokens && in.prompt_cache_miss_tokens &&
          off(s64(*in.prompt_cache_hit_tokens) + s64(*in.prompt_cache_miss_tokens) - s64(total))) {
        v.emplace_back("R-1.3");
      }
      break;
    case ProviderKind::Anthropic:
      if (parts_present && off(parts_difference)) v.emplace_back("R-1.4");
      if (in.cache_read && *in.cache_read != 0 && in.first_in_scope) v.emplace_back("R-1.4");
      break;
    case ProviderKind::Bedrock:
      if (parts_present && off(parts_difference)) v.emplace_back("R-1.5");
      break;
    default:
      break;
  }
  if (claimed != 0 && total < profile.min_cacheable_tokens) v.emplace_back("R-3.3");
  // Example: 1000 claimed tokens with an increment of 128 leave a remainder of 104 and break the
  // rule, while 1024 passes. The test for a zero increment guards the modulo.
  if (profile.cache_increment && claimed != 0 && *profile.cache_increment != 0 &&
      claimed % *profile.cache_increment != 0 && !profile.implicit_breakpoints) {
    v.emplace_back("R-1.6b");
  }
  // Here the parts must add up exactly, without the one-token allowance of off. A missing write
  // side gives only the soft R-1.7b.
  if (profile.implicit_breakpoints) {
    if (in.cache_write && in.input_no_cache &&
        s64(*in.cache_write) + s64(claimed) + s64(*in.input_no_cache) != s64(total)) {
      v.emplace_back("R-1.7");
    } else if (!in.cache_write) {
      v.emplace_back("R-1.7b");
      f.notes.emplace_back("5.6+ write side missing; downgraded to medium (R-1.7)");
    }
  }
  if (claimed != 0 && in.first_in_scope) v.emplace_back("R-1.2");

  // Matters only when no rule is broken: it then separates Trusted from Unknown.
  bool conclusive = true;
  if (in.matched) {
    f.lcp_bytes = in.lcp_bytes;
    std::uint64_t upper = in.lcp_upper_bytes;
    // A match from another session proves no shared prefix for this claim, so the expected maximum
    // becomes 0 and only the slack remains.
    if (!in.same_session) {
      upper = 0;
      if (claimed > 0) f.notes.emplace_back("claimed exceeds shared system segment (R-2.1)");
    }
    // Takes four bytes as one token. Example: a bound of 10000 bytes in a 12000-byte body gives
    // 2500, cut to 2432 by an increment of 128.
    std::uint64_t expected = std::min(upper, in.len_bytes) / 4;
    if (profile.cache_increment && *profile.cache_increment != 0) {
      expected -= expected % *profile.cache_increment;
    }
    expected = std::min(expected, total);
    f.expected_max = expected;
    const auto tolerance =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(expected) * 0.05));
    // The slack is the larger of one increment and 5%. For 2432 expected tokens that is max(128,
    // 122) = 128, so a claim of 2560 gives the soft R-1.1b and 2688 gives the hard R-1.1.
    const std::uint64_t slack =
        profile.cache_increment ? std::max(*profile.cache_increment, tolerance) : tolerance;
    if (claimed > expected + slack) {
      v.emplace_back("R-1.1");
    } else if (claimed > expected) {
      v.emplace_back("R-1.1b");
    } else if (claimed == 0 && profile.implicit_breakpoints && in.lcp_bytes > 4099) {
      f.notes.emplace_back("5.6+ implicit breakpoint: claimed=0 legal despite large LCP (R-2.3)");
    }
  } else if (claimed != 0 && !in.first_in_scope) {
    if (in.expired) {
      v.emplace_back("R-1.8");
    } else {
      f.notes.emplace_back(
          "no block-granularity match; cannot confirm or refute (short body / sub-block growth)");
      conclusive = false;
    }
  }
  // Adds a note only; the verdict does not depend on it.
  if (claimed == 0 && in.long_prefix && in.prefix_stable && in.session_calls >= 3) {
    f.notes.emplace_back(
        "stable prefix with zero claimed hits; route affinity unknown \u2014 likely cluster "
        "routing artifact, not a broken prefix (R-2.2 suppressed)");
  }

  if (v.empty()) {
    if (conclusive) {
      conclude(f, Verdict::Trusted, Confidence::High);
    } else {
      conclude(f, Verdict::Unknown, Confidence::Medium);
    }
    return f;
  }
  bool hard =
      std::any_of(v.begin(), v.end(), [](const std::string& id) { return matches_rule_group(id); });
  // Outside strict mode, excusable hard rules are softened, provided no other hard rule was
  // broken. Without a local match the verdict is Unknown; with one, the finding goes on as soft.
  if (!in.strict && hard && std::all_of(v.begin(), v.end(), [](const std::string& id) {
        return !matches_rule_group(id) || shared_mode_excusable(id);
      })) {
    if (!in.matched) {
      f.notes.emplace_back("no local history source; other process may have warmed (R-5.3)");
      conclude(f, Verdict::Unknown, Confidence::Medium);
      return f;
    }
    hard = false;
  }
  // If the byte estimate is the only evidence, the result is Unknown even in strict mode.
  if (std::all_of(v.begin(), v.end(),
                  [](const std::string& id) { return id == "R-1.1" || id == "R-1.1b"; })) {
    f.notes.emplace_back(
        "byte-proxy overclaim (bytes/4 is not a safe token bound) \u2014 downgraded to Unknown "
        "(C4-2)");
    conclude(f, Verdict::Unknown, Confidence::Medium);
    return f;
  }
  if (hard) {
    // Any hard rule besides R-1.1 makes the finding severe. R-1.1 joined only by soft rules, such
    // as R-1.6b, stays at medium confidence.
    const bool severe =
        has(v, "R-1.1abs") || std::any_of(v.begin(), v.end(), [](const std::string& id) {
          return matches_rule_group(id) && id != "R-1.1";
        });
    if (severe) {
      conclude(f, Verdict::SuspectOverclaim, Confidence::High);
    } else {
      f.notes.emplace_back("byte-proxy evidence caps at medium (RFC F2)");
      conclude(f, Verdict::SuspectOverclaim, Confidence::Medium);
    }
    return f;
  }
  // Reached by soft findings, such as R-1.6b alone, and by those softened above, such as R-1.1
  // together with R-1.2.
  conclude(f, Verdict::SuspectOverclaim, Confidence::Medium);
  return f;
}

}  // namespace qelvo::core
