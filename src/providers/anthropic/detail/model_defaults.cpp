/*
 * Answers what a model id implies for a request, using substring matches rather than exact ids,
 * and turns a reasoning effort into a thinking setting. `lookup_model_defaults` tries the named
 * rows first, then the legacy families, then any other Claude id, and last a fallback for
 * everything else. The row it returns then steers `reasoning_to_thinking`, which picks an effort
 * word for adaptive models and a token budget for the others.
 */
#include "providers/anthropic/detail/model_defaults.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace qelvo::providers::anthropic {

namespace {

// One line of the table. The defaults are filled by position, so reordering the fields of
// `ModelDefaults` would silently shift the flags. Row order matters too, since the first match
// wins: "claude-opus-4-1" must stand before the broader "claude-opus-4-", or it would lose its
// structured outputs.
struct DefaultsRow {
  std::array<std::string_view, 4> patterns;  // unused slots are empty
  ModelDefaults defaults;
};

//                                     max_tokens known adaptive sampling xhigh top_eff structured
constexpr std::array<DefaultsRow, 8> kNamedRows{{
    {{"claude-opus-5"}, {128000, true, true, true, true, true, true}},
    {{"claude-opus-4-8", "claude-opus-4-7", "claude-fable-5", "claude-sonnet-5"},
     {128000, true, true, true, true, false, true}},
    {{"claude-sonnet-4-6", "claude-opus-4-6"}, {128000, true, true, false, false, false, true}},
    {{"claude-sonnet-4-5", "claude-opus-4-5", "claude-haiku-4-5"},
     {64000, true, false, false, false, false, true}},
    {{"claude-opus-4-1"}, {32000, true, false, false, false, false, true}},
    {{"claude-sonnet-4-"}, {64000, true, false, false, false, false, false}},
    {{"claude-opus-4-"}, {32000, true, false, false, false, false, false}},
    {{"claude-3-haiku"}, {4096, true, false, false, false, false, false}},
}};

constexpr ModelDefaults kLegacy{4096, false, false, false, false, false, false};
constexpr ModelDefaults kOtherClaude{128000, false, true, true, true, true, true};
constexpr ModelDefaults kUnknown{4096, false, false, false, false, false, false};

// The share of the output-token limit given to thinking. Every effort not listed takes the default
// of 0.9.
double budget_factor(core::ReasoningEffort effort) {
  switch (effort) {
    case core::ReasoningEffort::Minimal:
      return 0.02;
    case core::ReasoningEffort::Low:
      return 0.1;
    case core::ReasoningEffort::Medium:
      return 0.3;
    case core::ReasoningEffort::High:
      return 0.6;
    default:
      return 0.9;
  }
}

// Minimal has no word of its own and becomes "low". Efforts above High become "xhigh" where the
// model has it, otherwise "max".
std::string effort_word(const ModelDefaults& defaults, core::ReasoningEffort effort) {
  switch (effort) {
    case core::ReasoningEffort::Minimal:
    case core::ReasoningEffort::Low:
      return "low";
    case core::ReasoningEffort::Medium:
      return "medium";
    case core::ReasoningEffort::High:
      return "high";
    default:
      return defaults.xhigh_effort ? "xhigh" : "max";
  }
}

// High on a 64000-token model gives 64000 * 0.6 = 38400. Minimal on a 4096-token model gives 82
// after rounding, which is raised to 1024.
std::uint32_t thinking_budget(std::uint32_t max_tokens, core::ReasoningEffort effort) {
  const double scaled = std::round(static_cast<double>(max_tokens) * budget_factor(effort));
  std::uint32_t budget = 0;
  if (scaled >= 4294967295.0)
    budget = UINT32_MAX;
  else if (scaled > 0)
    budget = static_cast<std::uint32_t>(scaled);
  if (budget < 1024) budget = 1024;
  // The cap comes after the floor, so a limit below 1024 wins: with `max_tokens` 500 the budget is
  // 500.
  if (budget > max_tokens) budget = max_tokens;
  return budget;
}

}  // namespace

// Matches the Claude instant, 2 and 3 families by what follows the first "claude-". A digit counts
// only when it ends the id or a separator follows, so "claude-3-5-sonnet" is legacy and
// "claude-30" is not.
bool is_legacy_claude_model(std::string_view model_id) {
  const std::size_t at = model_id.find("claude-");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = model_id.substr(at + 7);
  if (rest == "instant" || (rest.size() > 7 && rest.starts_with("instant-"))) return true;
  std::string_view stem = rest;
  // The "v" is dropped for the version 2 test alone: "claude-v2:1" leaves "2:1" and matches, while
  // the version 3 tests below read `rest` with its "v" still on.
  if (stem.starts_with('v')) stem.remove_prefix(1);
  if (!stem.empty()) {
    if (stem.size() == 1) {
      if (stem == "2") return true;
    } else if (stem.starts_with("2-") || stem.starts_with("2.") || stem.starts_with("2:")) {
      return true;
    }
  }
  if (rest.size() == 1) return rest == "3";
  if (rest.empty()) return false;
  return rest.starts_with("3-") || rest.starts_with("3.");
}

ModelDefaults lookup_model_defaults(std::string_view model_id) {
  for (const DefaultsRow& row : kNamedRows) {
    for (std::string_view pattern : row.patterns) {
      // The empty check is essential: `find` on an empty pattern returns 0, so the unused slots of
      // the first row would match every id. Searching anywhere in the id lets a prefixed one such
      // as "anthropic.claude-opus-4-1" match.
      if (!pattern.empty() && model_id.find(pattern) != std::string_view::npos) return row.defaults;
    }
  }
  // Runs after the named rows, so "claude-3-haiku" keeps its known row although it also fits the
  // legacy test.
  if (is_legacy_claude_model(model_id)) return kLegacy;
  if (model_id.find("claude-") != std::string_view::npos) return kOtherClaude;
  return kUnknown;
}

core::Warning unknown_model_warning(std::string_view model_id, std::uint32_t max_tokens) {
  return core::Warning::compatibility(
      "maxOutputTokens",
      fmt::format("The model \"{}\" is unknown. The max output tokens have been limited to {}. "
                  "Set maxOutputTokens explicitly to override this limit.",
                  model_id, max_tokens));
}

ReasoningMapping reasoning_to_thinking(const ModelDefaults& defaults,
                                       core::ReasoningEffort reasoning) {
  ReasoningMapping out;
  json::Object thinking;
  if (reasoning == core::ReasoningEffort::None) {
    thinking.push_back("type", json::Value("disabled"));
  } else if (defaults.adaptive_thinking) {
    std::string word = effort_word(defaults, reasoning);
    const std::string_view asked = core::display_reasoning_effort(reasoning);
    // Warns whenever the word sent differs from the one asked for, as when Minimal goes out as
    // "low".
    if (asked != word)
      out.warning = core::Warning::compatibility(
          "reasoning",
          fmt::format("reasoning \"{}\" is not directly supported by this model. mapped to "
                      "effort \"{}\".",
                      asked, word));
    thinking.push_back("type", json::Value("adaptive"));
    // `word` may be moved only here, after the warning text has used it.
    out.effort = std::move(word);
  } else {
    thinking.push_back("type", json::Value("enabled"));
    thinking.push_back("budgetTokens",
                       json::Value(thinking_budget(defaults.max_tokens, reasoning)));
  }
  out.thinking = json::Value(std::move(thinking));
  return out;
}

}  // namespace qelvo::providers::anthropic
