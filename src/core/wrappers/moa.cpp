/*
 * Answers a call by asking several reference models the same thing at once, then giving their
 * answers to an aggregator model whose reply is the result. Both the generate and the stream path
 * make one time budget, collect the references, build the aggregator's options and call it, in
 * that order. The references' usage and warnings travel beside their answers and are merged into
 * the aggregator's result, directly for a generate call and through a wrapping stream otherwise.
 */
#include "core/wrappers/moa.hpp"

#include <fmt/format.h>

#include <deque>
#include <utility>

#include "core/generate/leading_warnings.hpp"
#include "core/json/read.hpp"
#include "core/runtime/join.hpp"

namespace qelvo::core {
namespace {

// A count known on one side only is taken as it is, and one unknown on both sides stays absent
// rather than becoming 0.
std::optional<std::uint32_t> add_count(std::optional<std::uint32_t> a,
                                       std::optional<std::uint32_t> b) {
  if (a && b) return *a + *b;
  return a ? a : b;
}

TokenUsage add_tokens(const TokenUsage& a, const TokenUsage& b) {
  return TokenUsage{add_count(a.total, b.total),
                    add_count(a.no_cache, b.no_cache),
                    add_count(a.cache_read, b.cache_read),
                    add_count(a.cache_write, b.cache_write),
                    add_count(a.text, b.text),
                    add_count(a.reasoning, b.reasoning)};
}

// Joins the text parts with nothing between them and skips every other kind of part; a reply
// without text gives an empty string.
std::string answer_text(const LanguageModelGenerateResult& result) {
  std::string text;
  for (const OutputContentPart& part : result.content) {
    if (const auto* t = std::get_if<OutputContentPart::Text>(&part)) text += t->text;
  }
  return text;
}

// The parameters are references that the coroutine keeps across its suspension, so the model, the
// options and the slot must outlive the task. collect_references holds all three until its join is
// done.
Task<void> ask_reference(const LanguageModel& model, const CallOptions& options,
                         std::optional<Result<LanguageModelGenerateResult>>& out) {
  out.emplace(co_await model->do_generate(options));
}

// The aggregator's stream with the references' warnings after its own in its StreamStart (the
// order a generate call gives them in), any later StreamStart dropped, and its Finish usage summed
// with the references'.
class MoaStream final : public PartStream {
 public:
  MoaStream(PartStreamPtr inner, std::vector<Warning> warnings, Usage usage)
      : inner_(with_trailing_warnings(std::move(inner), std::move(warnings))),
        usage_(std::move(usage)) {}

  Task<std::optional<StreamItem>> next() override {
    while (inner_) {
      std::optional<StreamItem> item = co_await inner_->next();
      if (!item) break;
      if (!*item) {
        // With `inner_` gone, the next call skips the loop and reports the end, so nothing follows
        // an error.
        inner_.reset();  // an error ends the stream
        co_return item;
      }
      StreamPart& part = **item;
      // The exchange runs only for a StreamStart: the first finds false and passes, a later one
      // finds true and is skipped.
      if (std::holds_alternative<StreamPart::StreamStart>(part) && std::exchange(started_, true))
        continue;
      // The references' usage reaches the caller only here; a stream that ends or fails before its
      // Finish never reports it.
      if (auto* fin = std::get_if<StreamPart::Finish>(&part))
        fin->usage = add_usage(fin->usage, usage_);
      co_return item;
    }
    inner_.reset();
    co_return std::nullopt;
  }

 private:
  PartStreamPtr inner_;
  Usage usage_;
  bool started_ = false;  // the StreamStart was handed out
};

}  // namespace

json::Expected<MoaConfig> read_moa_config(std::string_view text) {
  return json::from_text<MoaConfig>(text);
}

// The sum's third member is left empty, even where `a` or `b` has one, since it cannot stand for
// two calls added together.
Usage add_usage(const Usage& a, const Usage& b) {
  return Usage{add_tokens(a.input_tokens, b.input_tokens),
               add_tokens(a.output_tokens, b.output_tokens), std::nullopt};
}

// The conversation is kept whole and the answers follow it as one last user message, each under
// its label: label "ref-0" with text "Yes" adds "\n## ref-0\nYes\n". Without answers the prompt is
// returned unchanged, instructions left out.
std::vector<LanguageModelPromptMessage> build_aggregator_prompt(
    const std::vector<LanguageModelPromptMessage>& prompt,
    const std::optional<std::string>& instructions, const std::vector<ReferenceAnswer>& answers) {
  std::vector<LanguageModelPromptMessage> out = prompt;
  if (answers.empty()) return out;
  std::string text = instructions ? *instructions : std::string(kDefaultAggregatorInstructions);
  text += "\n\n# Reference model responses\n";
  for (const ReferenceAnswer& answer : answers) {
    text += "\n## ";
    text += answer.label;
    text += '\n';
    text += answer.text;
    text += '\n';
  }
  LanguageModelPromptMessage message;
  message.role = MessageRole::User;
  message.content.push_back(ContentPart::text_part(std::move(text)));
  out.push_back(std::move(message));
  return out;
}

MoaModel::MoaModel(std::vector<LanguageModel> references, MoaConfig config,
                   LanguageModel aggregator)
    : references_(std::move(references)),
      config_(std::move(config)),
      aggregator_(std::move(aggregator)) {}

Task<Result<MoaModel::ReferenceOutcome>> MoaModel::collect_references(
    const CallOptions& options, const TotalBudget& budget) const {
  ReferenceOutcome outcome;
  // Having no references is no failure: the aggregator then gets the caller's own prompt.
  if (references_.empty()) co_return outcome;
  CallOptions reference_options = clone_call_options(options);
  budget.limit(reference_options);
  // This touches only the references' copy; the aggregator's options are cloned from the caller's
  // and keep their tools. The tool choice is reset too, as it could name a tool no longer there.
  if (config_.strip_reference_tools) {
    reference_options.tools.reset();
    reference_options.tool_choice = ToolChoice{};
  }
  // A deque: the slots must not move while the calls write into them.
  std::deque<std::optional<Result<LanguageModelGenerateResult>>> results(references_.size());
  std::vector<Task<void>> calls;
  calls.reserve(references_.size());
  for (std::size_t i = 0; i < references_.size(); ++i)
    calls.push_back(ask_reference(references_[i], reference_options, results[i]));
  // The loop below dereferences every slot, so each call must have stored its result by the time
  // this completes.
  co_await join_all(std::move(calls));

  for (std::size_t i = 0; i < results.size(); ++i) {
    Result<LanguageModelGenerateResult>& result = *results[i];
    if (!result) {
      // The failure returned is the first in the references' order, not in time, and it is looked
      // for only after the join. Usage and warnings gathered so far are dropped with the outcome.
      if (config_.fail_mode == FailMode::FailFast)
        co_return std::unexpected(std::move(result.error()));
      outcome.warnings.push_back(Warning::other(
          fmt::format("moa reference {} failed: {}", i, result.error().to_string())));
      continue;
    }
    outcome.usage = add_usage(outcome.usage, result->usage);
    // What a reference could not honour is the caller's to know, as when it is called alone.
    for (Warning& w : result->warnings)
      outcome.warnings.push_back(std::move(w));
    // The fallback label uses the reference's position, counted from 0 and including failed ones:
    // if reference 0 fails, the next is still "ref-1".
    std::string label =
        result->response.model_id ? *result->response.model_id : fmt::format("ref-{}", i);
    outcome.answers.push_back(ReferenceAnswer{std::move(label), answer_text(*result)});
  }
  // Reached only when every reference failed, since one that succeeded without any text still adds
  // an answer. The individual failures, held as warnings, are not part of this error.
  if (outcome.answers.empty()) {
    co_return std::unexpected(CoreError::other("moa: all reference models failed"));
  }
  co_return outcome;
}

Result<CallOptions> MoaModel::aggregator_options(const CallOptions& options,
                                                 const std::vector<ReferenceAnswer>& answers,
                                                 const TotalBudget& budget) const {
  // The budget was started before the references ran, so their time counts against it; once it is
  // spent the aggregator is not called at all.
  if (budget.spent()) return std::unexpected(budget.timeout_error());
  CallOptions out = clone_call_options(options);
  out.prompt = build_aggregator_prompt(options.prompt, config_.aggregator_instructions, answers);
  budget.limit(out);
  return out;
}

Task<Result<LanguageModelGenerateResult>> MoaModel::do_generate(const CallOptions& options) const {
  const TotalBudget budget(options);
  Result<ReferenceOutcome> refs = co_await collect_references(options, budget);
  if (!refs) co_return std::unexpected(std::move(refs.error()));
  const Result<CallOptions> aggregator_call = aggregator_options(options, refs->answers, budget);
  if (!aggregator_call) co_return std::unexpected(aggregator_call.error());
  Result<LanguageModelGenerateResult> result = co_await aggregator_->do_generate(*aggregator_call);
  // An aggregator error is passed on as it is, without the references' usage or warnings.
  if (!result) co_return result;
  result->usage = add_usage(result->usage, refs->usage);
  for (Warning& w : refs->warnings)
    result->warnings.push_back(std::move(w));
  co_return result;
}

// The references are awaited in full before the aggregator's stream is opened, so their failures
// come back as this call's error and never as a stream item.
Task<Result<LanguageModelStreamResult>> MoaModel::do_stream(const CallOptions& options) const {
  const TotalBudget budget(options);
  Result<ReferenceOutcome> refs = co_await collect_references(options, budget);
  if (!refs) co_return std::unexpected(std::move(refs.error()));
  const Result<CallOptions> aggregator_call = aggregator_options(options, refs->answers, budget);
  if (!aggregator_call) co_return std::unexpected(aggregator_call.error());
  Result<LanguageModelStreamResult> started = co_await aggregator_->do_stream(*aggregator_call);
  if (!started) co_return std::unexpected(std::move(started.error()));
  LanguageModelStreamResult out;
  out.stream = std::make_unique<MoaStream>(std::move(started->stream), std::move(refs->warnings),
                                           std::move(refs->usage));
  co_return out;
}

}  // namespace qelvo::core
