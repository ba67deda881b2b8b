#pragma once
// The mixture-of-agents model: every call is first sent to all reference models at once (always
// as a generate call); then the aggregator answers the caller's prompt plus one user message that
// lists the reference answers under headings. The references' usage and warnings are folded into
// the aggregator's answer (a generate result, or the parts of its stream). A total timeout bounds
// the whole call: the aggregator gets what the references left of it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/types/model.hpp"
#include "core/wrappers/total_budget.hpp"

namespace qelvo::core {

enum class FailMode : std::uint8_t {
  BestEffort,  // a failed reference becomes a warning
  FailFast,    // a failed reference fails the call
};

struct MoaConfig {
  std::string provider_name = "moa";
  std::string model_id = "moa";
  std::optional<std::string> aggregator_instructions;  // absent: the built-in instructions
  bool strip_reference_tools = true;
  FailMode fail_mode = FailMode::BestEffort;
};

[[nodiscard]] inline MoaConfig default_moa_config() {
  return {};
}

inline constexpr std::string_view kDefaultAggregatorInstructions =
    "You are an aggregation assistant. Synthesize the reference model responses below into a "
    "single high-quality answer. Resolve conflicts by preferring the most accurate reasoning; do "
    "not mention the reference models unless asked.";

[[nodiscard]] json::Expected<MoaConfig> read_moa_config(std::string_view text);

struct ReferenceAnswer {
  std::string label;
  std::string text;
};

// Each count is the sum where both report it, the one reported otherwise, absent where neither
// does. The raw usage is dropped.
[[nodiscard]] Usage add_usage(const Usage& a, const Usage& b);

// The caller's prompt, followed (when there are answers) by one user message holding the
// instructions and every answer under its own heading.
[[nodiscard]] std::vector<LanguageModelPromptMessage> build_aggregator_prompt(
    const std::vector<LanguageModelPromptMessage>& prompt,
    const std::optional<std::string>& instructions, const std::vector<ReferenceAnswer>& answers);

class MoaModel final : public LanguageModelApi {
 public:
  MoaModel(std::vector<LanguageModel> references, MoaConfig config, LanguageModel aggregator);

  std::string_view provider() const noexcept override { return config_.provider_name; }
  std::string_view model_id() const noexcept override { return config_.model_id; }
  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override;
  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override;
  ProviderRecord provider_record() const override { return wrapper_provider_record(*this); }

  struct ReferenceOutcome {
    std::vector<ReferenceAnswer> answers;
    Usage usage;
    std::vector<Warning> warnings;
  };

 private:
  Task<Result<ReferenceOutcome>> collect_references(const CallOptions& options,
                                                    const TotalBudget& budget) const;
  // Fails when the caller's total timeout ran out while the references answered.
  Result<CallOptions> aggregator_options(const CallOptions& options,
                                         const std::vector<ReferenceAnswer>& answers,
                                         const TotalBudget& budget) const;

  std::vector<LanguageModel> references_;
  MoaConfig config_;
  LanguageModel aggregator_;
};

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::FailMode> {
  static constexpr std::array<std::string_view, 2> names{"best_effort", "fail_fast"};
};

template <>
struct Record<core::MoaConfig> {
  using C = core::MoaConfig;
  static constexpr std::string_view name = "MoaConfig";
  static constexpr auto fields = std::tuple{
      field("provider_name", &C::provider_name, defaulted),
      field("model_id", &C::model_id, defaulted),
      field("aggregator_instructions", &C::aggregator_instructions),
      field("strip_reference_tools", &C::strip_reference_tools, defaulted),
      field("fail_mode", &C::fail_mode, defaulted),
  };
};

}  // namespace qelvo::json
