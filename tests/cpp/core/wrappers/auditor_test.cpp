/*
 * Checks how a provider and model name map to a cache profile, and how the auditor judges a
 * claimed cache hit against that profile, the token counters and the prefix evidence. The inputs
 * are built by hand, so no store or model call takes part. Most audit cases go through one helper
 * that runs the same input in strict and in shared mode, since the two modes can differ in
 * verdict, confidence and notes. Rule ids and note texts are compared exactly and in order, so
 * reordering the auditor's checks shows up here.
 */
#include "core/wrappers/trace/auditor.hpp"

#include <gtest/gtest.h>

namespace qelvo::core {
namespace {

TEST(TraceProfile, RowsInTableOrder) {
  struct Case {
    const char* provider;
    const char* model;
    ProviderKind kind;
    std::optional<std::uint64_t> increment;
    bool implicit;
  };
  // Provider and model names match without regard to case, and a provider can match on part of its
  // name: "my-vllm" is Vllm. The order of the rules matters where names overlap: "azure-openai"
  // with "o3" gets the 128 increment, while plain "openai" with "o4-mini" gets implicit
  // breakpoints and no increment.
  const Case cases[] = {
      {"anthropic-aws", "m", ProviderKind::Anthropic, std::nullopt, false},
      {"anthropic.messages", "m", ProviderKind::Anthropic, std::nullopt, false},
      {"amazon-bedrock", "m", ProviderKind::Bedrock, std::nullopt, false},
      {"google.vertex", "m", ProviderKind::Google, std::nullopt, false},
      {"google.generative-ai", "m", ProviderKind::Other, 128, false},
      {"openai", "o4-mini", ProviderKind::OpenAi, std::nullopt, true},
      {"OpenAI.chat", "GPT-5-mini", ProviderKind::OpenAi, std::nullopt, true},
      {"openai", "gpt-4.1", ProviderKind::OpenAi, 128, false},
      {"azure-openai", "o3", ProviderKind::OpenAi, 128, false},
      {"deepseek", "m", ProviderKind::DeepSeek, 64, false},
      {"my-vllm", "m", ProviderKind::Vllm, 16, false},
  };
  for (const Case& c : cases) {
    const CacheProfile p = classify_provider(c.provider, c.model);
    EXPECT_EQ(p.kind, c.kind) << c.provider;
    EXPECT_EQ(p.cache_increment, c.increment) << c.provider;
    EXPECT_EQ(p.implicit_breakpoints, c.implicit) << c.provider;
  }
  EXPECT_EQ(classify_provider("vllm", "").max_age_ms, kNoAgeLimit);
  // 48 hours in milliseconds: 48 * 3600 * 1000.
  EXPECT_EQ(classify_provider("deepseek", "").max_age_ms, 172800000u);
}

// OpenAI row 9b, same session, 20000 bytes, three shared blocks, total 5000.
AuditInput matched_input(std::uint64_t claimed) {
  AuditInput in;
  in.profile = classify_provider("openai", "gpt-4.1");
  in.input_total = 5000;
  in.cache_read = claimed;
  in.matched = true;
  // At four bytes to a token, the shared prefix is 12288 / 4 = 3072 tokens, and its upper bound,
  // one 4096-byte block further, is 16384 / 4 = 4096 tokens.
  in.lcp_bytes = 12288;
  in.lcp_upper_bytes = 16384;
  in.same_session = true;
  in.len_bytes = 20000;
  return in;
}

// The complete finding for one mode. The vectors are compared whole, so an extra rule, an extra
// note or a changed order fails as much as a missing one.
struct Expect {
  std::vector<std::string> violated;
  Verdict kind;
  Confidence confidence;
  std::vector<std::string> notes;
};

// Takes the input by value because it sets the mode on it, so the caller can go on altering its
// own copy for the next case.
void check(AuditInput in, const Expect& strict, const Expect& shared, const char* label) {
  for (bool mode : {true, false}) {
    in.strict = mode;
    const Expect& e = mode ? strict : shared;
    const AuditFinding f = RulesAuditor().audit(in);
    EXPECT_EQ(f.violated, e.violated) << label << (mode ? " strict" : " shared");
    EXPECT_EQ(f.kind, e.kind) << label << (mode ? " strict" : " shared");
    EXPECT_EQ(f.confidence, e.confidence) << label << (mode ? " strict" : " shared");
    EXPECT_EQ(f.notes, e.notes) << label << (mode ? " strict" : " shared");
  }
}

const std::string kC42 =
    "byte-proxy overclaim (bytes/4 is not a safe token bound) \u2014 downgraded to Unknown (C4-2)";
const std::string kF2 = "byte-proxy evidence caps at medium (RFC F2)";
const std::string kR53 = "no local history source; other process may have warmed (R-5.3)";

TEST(TraceAudit, PrefixEvidenceFindings) {
  using V = Verdict;
  using C = Confidence;
  {
    // 2944 is 23 * 128, a whole number of increments, and lies below the bound of 4096, so no rule
    // has anything to report.
    const AuditFinding f = RulesAuditor().audit(matched_input(2944));
    EXPECT_EQ(f.kind, V::Trusted);
    EXPECT_EQ(f.confidence, C::High);
    EXPECT_EQ(f.expected_max, 4096u);
    EXPECT_EQ(f.lcp_bytes, 12288u);
    EXPECT_EQ(f.claimed, 2944u);
  }
  // 3000 / 128 is about 23.4: the claim is within the bound but not on an increment.
  const Expect soft_inc{{"R-1.6b"}, V::SuspectOverclaim, C::Medium, {}};
  check(matched_input(3000), soft_inc, soft_inc, "3000");
  // 4224 is 33 * 128, exactly one increment above 4096, which gives the separate id R-1.1b. 4480
  // is 35 * 128, three increments above, and gives plain R-1.1.
  const Expect within{{"R-1.1b"}, V::Unknown, C::Medium, {kC42}};
  check(matched_input(4224), within, within, "4224");
  const Expect beyond{{"R-1.1"}, V::Unknown, C::Medium, {kC42}};
  check(matched_input(4480), beyond, beyond, "4480");
  // 4400 breaks both rules: 4400 / 128 is about 34.4, and it exceeds 4096 + 128. The increment
  // violation keeps the verdict at SuspectOverclaim, where the byte bound alone ends in Unknown.
  check(matched_input(4400), {{"R-1.6b", "R-1.1"}, V::SuspectOverclaim, C::Medium, {kF2}},
        {{"R-1.6b", "R-1.1"}, V::SuspectOverclaim, C::Medium, {}}, "4400");
  // 6000 exceeds the reported total of 5000. That needs no byte estimate, so confidence is High in
  // both modes.
  const Expect abs{{"R-1.1abs", "R-1.6b", "R-1.1"}, V::SuspectOverclaim, C::High, {}};
  check(matched_input(6000), abs, abs, "6000");

  AuditInput other_session = matched_input(2944);
  // A match from another session counts for nothing towards the bound, which drops to 0, so a
  // claim that passed above now exceeds it.
  other_session.same_session = false;
  const Expect foreign{
      {"R-1.1"}, V::Unknown, C::Medium, {"claimed exceeds shared system segment (R-2.1)", kC42}};
  check(other_session, foreign, foreign, "other session");
  EXPECT_EQ(RulesAuditor().audit(other_session).expected_max, 0u);
}

TEST(TraceAudit, CounterAndHistoryFindings) {
  using V = Verdict;
  using C = Confidence;
  AuditInput ds;
  ds.profile = classify_provider("deepseek", "chat");
  ds.input_total = 1000;
  ds.prompt_cache_hit_tokens = 600;
  ds.prompt_cache_miss_tokens = 398;
  // 600 + 398 = 998 falls two short of the total of 1000 and is a violation. With 399 misses the
  // sum is 999, and a difference of one is tolerated.
  const Expect r13{{"R-1.3"}, V::SuspectOverclaim, C::High, {}};
  check(ds, r13, r13, "deepseek 2");
  ds.prompt_cache_miss_tokens = 399;
  const Expect trusted{{}, V::Trusted, C::High, {}};
  check(ds, trusted, trusted, "deepseek 1");

  AuditInput google;
  google.profile = classify_provider("google.vertex", "gemini");
  google.input_total = 5000;
  google.cache_read = 2048;
  google.first_in_scope = true;
  // A hit on the first call in a scope, or after expiry, contradicts the local history. Strict
  // mode takes that history as complete; shared mode allows that another process warmed the cache,
  // so it lowers the verdict and adds the note.
  check(google, {{"R-1.2"}, V::SuspectOverclaim, C::High, {}},
        {{"R-1.2"}, V::Unknown, C::Medium, {kR53}}, "first in scope");
  google.first_in_scope = false;
  google.expired = true;
  check(google, {{"R-1.8"}, V::SuspectOverclaim, C::High, {}},
        {{"R-1.8"}, V::Unknown, C::Medium, {kR53}}, "expired");
  google.expired = false;
  const Expect inconclusive{
      {},
      V::Unknown,
      C::Medium,
      {"no block-granularity match; cannot confirm or refute (short body / sub-block growth)"}};
  check(google, inconclusive, inconclusive, "no match");

  AuditInput anthropic;
  anthropic.profile = classify_provider("anthropic.messages", "claude");
  anthropic.input_total = 3000;
  anthropic.cache_read = 1024;
  anthropic.cache_write = 0;
  anthropic.input_no_cache = 1976;
  anthropic.first_in_scope = true;
  // The counters add up, 1024 + 0 + 1976 = 3000, so the sum is not what is wrong here. With R-1.4
  // also broken, shared mode no longer softens the first-in-scope finding as it did for Google.
  const Expect r14{{"R-1.4", "R-1.2"}, V::SuspectOverclaim, C::High, {}};
  check(anthropic, r14, r14, "anthropic");
}

TEST(TraceAudit, ImplicitBreakpointAndShortCircuits) {
  using V = Verdict;
  using C = Confidence;
  AuditInput gpt5;
  gpt5.profile = classify_provider("openai", "gpt-5-mini");
  gpt5.input_total = 5000;
  gpt5.cache_read = 0;
  const Expect r17b{{"R-1.7b"},
                    V::SuspectOverclaim,
                    C::Medium,
                    {"5.6+ write side missing; downgraded to medium (R-1.7)"}};
  check(gpt5, r17b, r17b, "write side missing");

  // With the write side reported, a claim of 0 is accepted despite the 8192 shared bytes, and the
  // third call on a stable prefix adds the routing note.
  gpt5.cache_write = 0;
  gpt5.input_no_cache = 5000;
  gpt5.matched = true;
  gpt5.same_session = true;
  gpt5.lcp_bytes = 8192;
  gpt5.lcp_upper_bytes = 12288;
  gpt5.len_bytes = 20000;
  gpt5.long_prefix = true;
  gpt5.prefix_stable = true;
  gpt5.session_calls = 3;
  const Expect legal{
      {},
      V::Trusted,
      C::High,
      {"5.6+ implicit breakpoint: claimed=0 legal despite large LCP (R-2.3)",
       "stable prefix with zero claimed hits; route affinity unknown \u2014 likely cluster routing "
       "artifact, not a broken prefix (R-2.2 suppressed)"}};
  check(gpt5, legal, legal, "implicit");

  // 6000 would break three rules, but a missing total or a cache-status hit ends the audit first,
  // with its own rule as the sole entry.
  AuditInput missing = matched_input(6000);
  missing.input_total.reset();
  EXPECT_EQ(RulesAuditor().audit(missing).violated, std::vector<std::string>{"R-5.1"});
  AuditInput hit = matched_input(6000);
  hit.cache_status_hit = true;
  const AuditFinding f = RulesAuditor().audit(hit);
  EXPECT_EQ(f.violated, std::vector<std::string>{"R-4.1"});
  EXPECT_EQ(f.kind, V::Unknown);
  EXPECT_TRUE(matches_rule_group("R-3.3"));
  EXPECT_FALSE(matches_rule_group("R-1.6b"));
}

}  // namespace
}  // namespace qelvo::core
