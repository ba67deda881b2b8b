/*
 * Holds the steps around a text call. Before the request, prepare_call forms the options, ties the
 * call to the current recorder and registers it with its session. After it, the model's output is
 * assembled into the caller's result, and success or failure is turned into an outcome for the
 * recorder. The call id made during preparation links these steps, as each later report to the
 * recorder names the call by it.
 */
#include "core/generate/text_call.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>
#include <variant>

#include "core/recording/call_events.hpp"
#include "core/recording/global_recorder.hpp"
#include "core/session/session.hpp"

namespace qelvo::core {

namespace {

// Shared by all threads. Relaxed order is enough because only the uniqueness of each number
// matters, not its order against other memory.
std::atomic<std::uint64_t> g_call_sequence{0};

// Merges several lambdas into one visitor for std::visit, which picks the overload by the type of
// the part.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Does nothing for a call that is not recorded, so callers need no check of their own.
void PreparedCall::record_outcome(OutcomeRecord outcome) const {
  if (recorder) recorder->set_outcome(call_id, std::move(outcome));
}

void PreparedCall::record_success(const FinishReason& reason, const Usage& usage) const {
  if (recorder) record_success_later(*recorder, call_id, reason, usage);
}

// Joins the wall-clock time in nanoseconds and the process-wide counter. The counter keeps ids
// apart when two calls read the same time: at 1700000000000000000 the first two calls get
// call-1700000000000000000-0 and call-1700000000000000000-1.
std::string new_call_id() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0, which keeps a minus sign out of the id.
  const std::int64_t ns = since.count() < 0 ? 0 : duration_cast<nanoseconds>(since).count();
  const std::uint64_t sequence = g_call_sequence.fetch_add(1, std::memory_order_relaxed);
  // Every recorded call makes one: written with to_chars, not a format string's parse.
  char digits[20];
  std::string id("call-");
  id.reserve(5 + 2 * sizeof digits + 1);
  // to_chars writes no terminator, so its end pointer bounds the append. Twenty characters hold
  // the largest value of either number, and the buffer is free for reuse once appended.
  id.append(digits, std::to_chars(std::begin(digits), std::end(digits), ns).ptr);
  id.push_back('-');
  id.append(digits, std::to_chars(std::begin(digits), std::end(digits), sequence).ptr);
  return id;
}

PreparedCall prepare_call(const std::shared_ptr<const LanguageModelApi>& model_ref,
                          ModelPrompt prompt, GenerateTextOptions options) {
  const LanguageModelApi& model = *model_ref;
  // The prompt and options are moved from here on; the steps below read them from the prepared
  // call.
  PreparedCall call{form_call_options(std::move(prompt), std::move(options)), {}, {}};

  // The slot is read once: a recorder installed or removed later does not affect this call.
  if (auto recorder = current_recorder()) {
    // The id comes first because attaching, opening and the later session tag all use it.
    call.call_id = new_call_id();
    call.recorder = std::move(recorder);
    attach_recording(call.options, call.call_id, call.recorder);
    // The transport is closed at once, so that the record can complete as soon as its outcome is
    // known.
    call.recorder->open_call(call.call_id, call.options, model.provider(), model.model_id(),
                             model.recorded_provider_record(redacted_provider_record));
  }

  // Resolved even without a store, so that an inferer keeps learning prompts.
  auto session = resolve_session_id(call.options.session_id, call.options.prompt);
  // Registration needs both a store and a resolved session; without either, the call goes on
  // untagged.
  if (auto store = current_session_store(); store && session) {
    // Stays empty for an unrecorded call, which is still registered in its session.
    std::optional<std::string_view> id;
    if (call.recorded()) id = call.call_id;
    SessionCall registered = record_session_call(*store, session->session_id, id, session->source);
    // Comes after the registration, which yields the step number the record is tagged with.
    if (call.recorded()) {
      call.recorder->tag_session(call.call_id, session->session_id, registered.step);
    }
  }
  return call;
}

// Gives the first string signature in the order listed. A provider entry that is not an object, or
// whose signature is missing or not a string, is passed over for the next one, and none at all
// gives nullopt.
std::optional<std::string> reasoning_signature(const std::optional<json::Value>& metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  for (std::string_view provider : {"anthropic", "bedrock", "amazonBedrock"}) {
    const json::Value* entry = metadata->as_object().find(provider);
    if (entry == nullptr || !entry->is_object()) continue;
    const json::Value* signature = entry->as_object().find("signature");
    if (signature != nullptr && signature->is_string()) return signature->as_string();
  }
  return std::nullopt;
}

void record_success_later(Recorder& recorder, std::string_view call_id, const FinishReason& reason,
                          const Usage& usage) {
  recorder.set_success(call_id, reason, usage);
}

OutcomeRecord error_outcome(const CoreError& error) {
  return OutcomeRecord{OutcomeStatus::Error, std::nullopt, error.to_string(), std::nullopt};
}

OutcomeRecord stream_failure_outcome(const CoreError& error,
                                     const std::optional<AbortSignal>& abort) {
  // Tested before the error is looked at: once the signal has fired, the outcome is cancelled
  // whatever the error was, and its text is not kept.
  if (abort && abort->is_aborted()) return OutcomeRecord{OutcomeStatus::Cancelled, {}, {}, {}};
  return error_outcome(error);
}

std::string_view finish_reason_debug_name(UnifiedFinishReason reason) noexcept {
  switch (reason) {
    case UnifiedFinishReason::Stop:
      return "Stop";
    case UnifiedFinishReason::Length:
      return "Length";
    case UnifiedFinishReason::ContentFilter:
      return "ContentFilter";
    case UnifiedFinishReason::ToolCalls:
      return "ToolCalls";
    case UnifiedFinishReason::Error:
      return "Error";
    case UnifiedFinishReason::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new enumerator is left out.
  return "Other";
}

// Walks the parts once, in the model's order, filling the result lists and the assistant message
// side by side. The parts are read as const, so the lists get copies and the model's result stays
// whole for the raw field. The visitor must accept every kind of part, or the visit does not
// compile.
GenerateTextResult assemble_text_result(LanguageModelGenerateResult result) {
  GenerateTextResult out;
  std::vector<ContentPart> assistant;
  for (const OutputContentPart& part : result.content) {
    std::visit(Overloaded{
                   [&](const OutputContentPart::Text& text) {
                     out.text += text.text;
                     // A text's metadata (Gemini's thought signature) goes back with it on the next
                     // turn.
                     assistant.push_back(
                         ContentPart(ContentPart::Text{text.text, text.provider_metadata}));
                   },
                   [&](const OutputContentPart::ToolCall& call) {
                     out.tool_calls.push_back(result_tool_call(call));
                     assistant.push_back(call.provider_executed.value_or(false)
                                             ? provider_tool_call_part(call)
                                             : assistant_tool_call(call));
                   },
                   [&](const OutputContentPart::Reasoning& reasoning) {
                     // Kept both ways: parts "a" and "b" give two entries here and "ab" as the
                     // joined text.
                     out.reasoning.push_back(ReasoningOutput{reasoning.text});
                     out.reasoning_text += reasoning.text;
                     assistant.push_back(ContentPart(ContentPart::Reasoning{
                         reasoning.text, reasoning_signature(reasoning.provider_metadata),
                         reasoning.provider_metadata}));
                   },
                   [&](const OutputContentPart::Source& source) {
                     out.sources.push_back(result_source(source));
                   },
                   [&](const OutputContentPart::File& file) {
                     assistant.push_back(assistant_file_part(file));
                     out.files.push_back(result_file(file));
                   },
                   // A result in the model's output is always one of a tool the provider ran.
                   [&](const OutputContentPart::ToolResult& result) {
                     // Goes into the message only; the result has no list for it, and callers find
                     // it in raw.
                     assistant.push_back(provider_tool_result_part(result));
                   },
               },
               part);
  }
  // Added even when the model gave no parts, so there is one message, possibly with empty content.
  out.response_messages.push_back(
      ModelMessage{MessageRole::Assistant, MessageContent(std::move(assistant))});
  out.finish_reason = result.finish_reason;
  out.raw_finish_reason = result.finish_reason.raw;
  out.usage = result.usage;
  out.total_usage = result.usage;
  out.warnings = result.warnings;
  out.provider_metadata = result.provider_metadata;
  out.response = result.response;
  // Has to stay last, as the lines above still read from the result.
  out.raw = std::move(result);
  return out;
}

}  // namespace qelvo::core
