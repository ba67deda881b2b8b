#pragma once
// The router: a language model over an ordered list of children. A routing policy picks one child
// per call; a generate call that fails there is tried once on every other child in list order
// (fallback), a stream call goes to the chosen child only. A total timeout bounds the whole call:
// each child gets what remains of it, and no further child is tried once it has run out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/types/model.hpp"

namespace qelvo::core {

class RoutingPolicy {
 public:
  virtual ~RoutingPolicy() = default;
  // The index of the child to call; called once per call, before any child.
  [[nodiscard]] virtual Result<std::size_t> pick(
      const std::vector<LanguageModelPromptMessage>& prompt,
      const std::vector<LanguageModel>& models) const = 0;
};

// Always the first child.
class RulePolicy final : public RoutingPolicy {
 public:
  [[nodiscard]] Result<std::size_t> pick(const std::vector<LanguageModelPromptMessage>& prompt,
                                         const std::vector<LanguageModel>& models) const override;
};

// The child with the highest weight (a child without a weight weighs 0.0; ties go to the lower
// index).
class WeightedPolicy final : public RoutingPolicy {
 public:
  explicit WeightedPolicy(std::vector<double> weights) : weights_(std::move(weights)) {}
  [[nodiscard]] Result<std::size_t> pick(const std::vector<LanguageModelPromptMessage>& prompt,
                                         const std::vector<LanguageModel>& models) const override;

 private:
  std::vector<double> weights_;
};

enum class Fallback : std::uint8_t { OnError, None };

// The routing policy a configuration names.
enum class RoutingRule : std::uint8_t { Rule, Weighted };

class RouterModel final : public LanguageModelApi {
 public:
  RouterModel(std::vector<LanguageModel> models, std::string provider_name, std::string model_id,
              std::unique_ptr<RoutingPolicy> policy, Fallback fallback);

  std::string_view provider() const noexcept override { return provider_name_; }
  std::string_view model_id() const noexcept override { return model_id_; }
  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override;
  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override;
  ProviderRecord provider_record() const override { return wrapper_provider_record(*this); }

 private:
  Result<std::size_t> choose(const CallOptions& options) const;

  std::vector<LanguageModel> models_;
  std::string provider_name_;
  std::string model_id_;
  std::unique_ptr<RoutingPolicy> policy_;
  Fallback fallback_;
};

// The configuration JSON of `router`; every key optional, null counts as absent. A policy or
// fallback outside its two values is refused: read as the default, a user turning fallback off
// would get it.
struct RouterFfiConfig {
  std::optional<RoutingRule> router;
  std::optional<std::vector<double>> weights;
  std::optional<Fallback> fallback;
  std::optional<std::string> provider_name;
  std::optional<std::string> model_id;
};

[[nodiscard]] json::Expected<RouterFfiConfig> read_router_config(std::string_view text);

// What a configuration over `models` children sets to no effect, one Other warning each:
// weights beside the `rule` policy, which never reads them, and weights whose count is not the
// children's (a child without one weighs 0; one past the last child is never read).
[[nodiscard]] std::vector<Warning> router_config_warnings(const RouterFfiConfig& config,
                                                          std::size_t models);

// Builds the router over `models` (which must not be empty) from the configuration.
[[nodiscard]] LanguageModel make_router(std::vector<LanguageModel> models,
                                        const RouterFfiConfig& config);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::RoutingRule> {
  static constexpr std::array<std::string_view, 2> names{"rule", "weighted"};
};

template <>
struct Enum<core::Fallback> {
  static constexpr std::array<std::string_view, 2> names{"on_error", "none"};
};

template <>
struct Record<core::RouterFfiConfig> {
  using C = core::RouterFfiConfig;
  static constexpr std::string_view name = "RouterFfiConfig";
  static constexpr auto fields = std::tuple{
      field("router", &C::router),     field("weights", &C::weights),
      field("fallback", &C::fallback), field("provider_name", &C::provider_name),
      field("model_id", &C::model_id),
  };
};

}  // namespace qelvo::json
