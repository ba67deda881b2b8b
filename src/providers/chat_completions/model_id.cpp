#include "providers/chat_completions/model_id.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qelvo::providers::chat_completions {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// A maximal run of ASCII digits starting at `pos`. UTF-8 continuation bytes are never ASCII
// digits, so walking bytes ends a run at a non-ASCII character like at any other non-digit.
struct DigitRun {
  std::size_t end = 0;                 // index just past the run
  std::optional<std::uint32_t> value;  // absent when the run exceeds 32 bits
};

// No run at all (no digit at `pos`) gives nullopt.
std::optional<DigitRun> digit_run(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  std::uint64_t value = 0;
  bool overflow = false;
  while (end < s.size() && is_ascii_digit(s[end])) {
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(s[end] - '0');
      overflow = value > UINT32_MAX;
    }
    ++end;
  }
  if (end == pos) return std::nullopt;
  DigitRun run{end, std::nullopt};
  if (!overflow) run.value = static_cast<std::uint32_t>(value);
  return run;
}

std::string_view strip_leading_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-')
    s.remove_prefix(1);
  return s;
}

struct GptVersion {
  std::uint32_t major = 0;
  std::optional<std::uint32_t> minor;
  std::string_view variant;  // empty when there is none
};

std::optional<std::uint32_t> o_series_number(std::string_view id) {
  if (!id.starts_with('o')) return std::nullopt;
  auto run = digit_run(id, 1);
  if (!run) return std::nullopt;
  return run->value;
}

std::optional<GptVersion> gpt_version(std::string_view id) {
  constexpr std::string_view prefix = "gpt-";
  if (!id.starts_with(prefix)) return std::nullopt;
  auto major = digit_run(id, prefix.size());
  if (!major || !major->value) return std::nullopt;

  GptVersion version;
  version.major = *major->value;
  std::string_view rest = id.substr(major->end);
  if (rest.empty()) return version;
  if (rest.front() != '.') {
    version.variant = strip_leading_dashes(rest);
    return version;
  }
  auto minor = digit_run(rest, 1);
  if (!minor) {
    // ".x" or a bare "." stays the variant as it is, so it matches neither variant test.
    version.variant = rest;
    return version;
  }
  version.minor = minor->value;
  version.variant = strip_leading_dashes(rest.substr(minor->end));
  return version;
}

}  // namespace

OpenAIModelTraits classify_openai_model(std::string_view model_id) {
  const auto o_number = o_series_number(model_id);
  const auto gpt = gpt_version(model_id);

  // The chat variants are non-reasoning snapshots; a minor number rules the variant out.
  const bool chat_variant = gpt && !gpt->minor && gpt->variant.starts_with("chat");
  const bool nano_variant = gpt && gpt->variant.starts_with("nano");
  const bool current_gpt = gpt && gpt->major >= 5 && !chat_variant;
  const bool o3_or_later = o_number && *o_number >= 3;

  OpenAIModelTraits traits;
  traits.is_reasoning_model = o_number.has_value() || current_gpt;
  traits.supports_flex_processing = o3_or_later || current_gpt;
  // A plain text test, so "gpt-4" followed by an unreadably large number still qualifies.
  traits.supports_priority_processing =
      model_id.starts_with("gpt-4") || o3_or_later || (current_gpt && !nano_variant);
  traits.supports_non_reasoning_parameters =
      gpt && (gpt->major >= 6 || (gpt->major == 5 && gpt->minor && *gpt->minor != 0));
  traits.system_message_mode =
      traits.is_reasoning_model ? SystemMessageMode::developer : SystemMessageMode::system;
  return traits;
}

}  // namespace qelvo::providers::chat_completions
