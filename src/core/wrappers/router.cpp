/*
 * Turns a router configuration into a language model and runs its calls. make_router builds the
 * policy and hands it over together with the models; router_config_warnings reports separately on
 * weights that have no effect. Each call first goes through choose, which range-checks the
 * policy's index, and then reaches a model with options cut to the time the budget has left. Calls
 * only read the models and the policy, and each keeps its own state in a local TotalBudget.
 */
#include "core/wrappers/router.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/wrappers/total_budget.hpp"

namespace qelvo::core {
namespace {

CoreError no_models() {
  return CoreError::other("router: no models configured");
}

}  // namespace

Result<std::size_t> RulePolicy::pick(const std::vector<LanguageModelPromptMessage>&,
                                     const std::vector<LanguageModel>& models) const {
  if (models.empty()) return std::unexpected(no_models());
  return 0;
}

Result<std::size_t> WeightedPolicy::pick(const std::vector<LanguageModelPromptMessage>&,
                                         const std::vector<LanguageModel>& models) const {
  if (models.empty()) return std::unexpected(no_models());
  // A lone model wins whatever its weight, so the weights are not read.
  if (models.size() == 1) return 0;
  auto weight = [&](std::size_t i) { return i < weights_.size() ? weights_[i] : 0.0; };
  std::size_t best = 0;
  double best_weight = weight(0);
  for (std::size_t i = 1; i < models.size(); ++i) {
    // The strict comparison keeps the lower index on a tie: weights 0.2, 0.7, 0.7 pick index 1. A
    // missing weight counts as 0 and so beats a negative one: with the single weight -1 and two
    // models, index 1 wins.
    if (weight(i) > best_weight) {
      best = i;
      best_weight = weight(i);
    }
  }
  return best;
}

RouterModel::RouterModel(std::vector<LanguageModel> models, std::string provider_name,
                         std::string model_id, std::unique_ptr<RoutingPolicy> policy,
                         Fallback fallback)
    : models_(std::move(models)),
      provider_name_(std::move(provider_name)),
      model_id_(std::move(model_id)),
      policy_(std::move(policy)),
      fallback_(fallback) {}

Result<std::size_t> RouterModel::choose(const CallOptions& options) const {
  Result<std::size_t> index = policy_->pick(options.prompt, models_);
  if (!index) return index;
  // The policy is an interface that could return any number, so the index is checked here, before
  // the callers subscript models_ with it unchecked.
  if (*index >= models_.size()) {
    return std::unexpected(CoreError::invalid_argument(fmt::format(
        "router: router returned out-of-bounds index {} (models: {})", *index, models_.size())));
  }
  return index;
}

Task<Result<LanguageModelGenerateResult>> RouterModel::do_generate(
    const CallOptions& options) const {
  TotalBudget budget(options);
  Result<std::size_t> chosen = choose(options);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  Result<LanguageModelGenerateResult> result =
      co_await models_[*chosen]->do_generate(budget.for_child(options));
  // Only a model's failure leads to fallback; a failed choice has already returned above.
  if (result || fallback_ == Fallback::None) co_return result;
  for (std::size_t i = 0; i < models_.size(); ++i) {
    if (i == *chosen) continue;
    // Once the time has run out, the caller gets the timeout error instead of the earlier model's
    // failure.
    if (budget.spent()) co_return std::unexpected(budget.timeout_error());
    Result<LanguageModelGenerateResult> next =
        co_await models_[i]->do_generate(budget.for_child(options));
    if (next) co_return next;
    result = std::move(next);  // the last failure is the one reported
  }
  co_return result;
}

Task<Result<LanguageModelStreamResult>> RouterModel::do_stream(const CallOptions& options) const {
  Result<std::size_t> chosen = choose(options);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  TotalBudget budget(options);
  co_return co_await models_[*chosen]->do_stream(budget.for_child(options));
}

json::Expected<RouterFfiConfig> read_router_config(std::string_view text) {
  return json::from_text<RouterFfiConfig>(text);
}

std::vector<Warning> router_config_warnings(const RouterFfiConfig& config, std::size_t models) {
  std::vector<Warning> out;
  if (!config.weights) return out;
  const std::size_t given = config.weights->size();
  if (config.router.value_or(RoutingRule::Rule) == RoutingRule::Rule) {
    out.push_back(Warning::other(fmt::format(
        "`weights` are read by the `weighted` router only; the `rule` router{} always calls the "
        "first model",
        config.router ? "" : " (the default)")));
  } else if (given != models) {
    out.push_back(Warning::other(fmt::format(
        "`weights` holds {} weight{} for {} models: {}", given, given == 1 ? "" : "s", models,
        given < models ? "a model without a weight weighs 0"
                       : "a weight past the last model is never read")));
  }
  return out;
}

LanguageModel make_router(std::vector<LanguageModel> models, const RouterFfiConfig& config) {
  std::unique_ptr<RoutingPolicy> policy;
  // An absent router compares unequal to Weighted and so gets the rule policy, the same default
  // that router_config_warnings assumes. The policy is built before models is moved from below,
  // because the default weights need its size; as they are all 1.0, the tie goes to the first
  // model.
  if (config.router == RoutingRule::Weighted) {
    policy = std::make_unique<WeightedPolicy>(
        config.weights ? *config.weights : std::vector<double>(models.size(), 1.0));
  } else {
    policy = std::make_unique<RulePolicy>();
  }
  const Fallback fallback = config.fallback.value_or(Fallback::OnError);
  return std::make_shared<RouterModel>(std::move(models), config.provider_name.value_or("router"),
                                       config.model_id.value_or("router"), std::move(policy),
                                       fallback);
}

}  // namespace qelvo::core
