/*
 * Runs text calls against a language model and shapes the answer as a text result, a parsed
 * object, a stream, a chat completion or its chunks, and writes these as JSON. Two coroutines
 * carry the work, generate_text_call for a whole answer and stream_text_call for a stream; the
 * entry points add their own shaping around them. Both check the prompt and tool choice, take out
 * the warnings, prepare the call and await the model inside a log span. A whole answer is recorded
 * at once, while a stream takes the recorder with it and reports later.
 */
#include "core/generate/generate.hpp"

#include <chrono>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/generate/aggregate.hpp"
#include "core/generate/generate_log.hpp"
#include "core/generate/json_repair.hpp"
#include "core/generate/leading_warnings.hpp"
#include "core/generate/recording_stream.hpp"
#include "core/generate/text_call.hpp"
#include "core/json/parse.hpp"
#include "core/types/warnings_bound.hpp"

namespace qelvo::core {

namespace {

// The "generate" span of one call; the model is asked for its names only when it is logged.
std::unique_ptr<GenerateLogSink::Span> open_generate_span(GenerateLogSink* sink,
                                                          const LanguageModelApi& model) {
  // The null test comes first because `enabled()` needs a sink to ask. A null span is a normal
  // result: both callers do nothing with it but reset it.
  if (sink == nullptr || !sink->enabled()) return nullptr;
  return sink->open_span(model.provider(), model.model_id(), "text");
}

// One generate call of the model, for the call kind `call_kind` (which its warnings are logged as);
// `told`, when given, gets the result's warnings once they are final.
Task<Result<GenerateTextResult>> generate_text_call(std::string_view call_kind, ModelRef model,
                                                    ModelPrompt prompt, GenerateTextOptions options,
                                                    WarningsSeen told = {}) {
  // Both checks come before prepare_call, so a refused prompt or tool choice ends the call before
  // a span is opened or the model is asked.
  if (std::optional<CoreError> invalid = check_model_prompt(prompt))
    co_return std::unexpected(std::move(*invalid));
  if (std::optional<CoreError> invalid = check_tool_choice(options))
    co_return std::unexpected(std::move(*invalid));
  // Taken out before `options` is moved into prepare_call on the next line; afterwards the list
  // could no longer be read from here.
  std::vector<Warning> noticed = std::move(options.warnings);
  PreparedCall call = prepare_call(model, std::move(prompt), std::move(options));
  // The shared pointer is held across the await, so replacing the process-wide sink in the
  // meantime cannot destroy the one whose span is open, and the end event goes to the sink that
  // opened the span.
  const std::shared_ptr<GenerateLogSink> log = current_generate_log_sink();
  const auto started = std::chrono::steady_clock::now();
  auto span = open_generate_span(log.get(), *model);
  Result<LanguageModelGenerateResult> result = co_await model->do_generate(call.options);
  // Closed here rather than at scope end, because generate_end is to come after the span has
  // closed and the warnings are logged outside it.
  span.reset();
  if (!result) {
    // The outcome is read from the error before the error is moved into the return value below.
    call.record_outcome(error_outcome(result.error()));
    // The error holds no warnings: the log is the one place left for those of the call's own.
    log_call_warnings(call_kind, model->provider(), model->model_id(), noticed);
    co_return std::unexpected(std::move(result.error()));
  }
  // The duration is cut down to whole milliseconds, so 1.9 ms is reported as 1. It is taken after
  // the span has closed and before the outcome is recorded.
  if (log && log->enabled()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log->generate_end(true, static_cast<std::uint64_t>(elapsed.count()),
                      finish_reason_debug_name(result->finish_reason.unified));
  }
  call.record_success(result->finish_reason, result->usage);
  // The call's own warnings go ahead of the model's: own [a, b] and model [c] give [a, b, c].
  // Bounding follows the merge, so the bound applies to the joint list, and the log, `told` and
  // the result all start from that same list.
  result->warnings.insert(result->warnings.begin(), std::make_move_iterator(noticed.begin()),
                          std::make_move_iterator(noticed.end()));
  bound_warnings(result->warnings);
  log_call_warnings(call_kind, model->provider(), model->model_id(), result->warnings);
  // Must run before the result is moved into assemble_text_result, as the span handed over points
  // into its warnings.
  if (told) told(result->warnings);
  co_return assemble_text_result(std::move(*result));
}

}  // namespace

// Not a coroutine itself: it passes on the inner task. The call kind travels as a view across
// suspensions, which holds because it is a string literal.
Task<Result<GenerateTextResult>> run_generate_text(ModelRef model, ModelPrompt prompt,
                                                   GenerateTextOptions options) {
  return generate_text_call("generate_text", std::move(model), std::move(prompt),
                            std::move(options));
}

// Builds on the whole text call, so recording and warnings are finished before the text is parsed;
// a text that fails to parse still belongs to a model call recorded as a success.
Task<Result<GenerateObjectResult>> run_generate_object(ModelRef model, ModelPrompt prompt,
                                                       GenerateTextOptions options) {
  Result<GenerateTextResult> text =
      co_await generate_text_call("generate_object", model, std::move(prompt), std::move(options));
  if (!text) co_return std::unexpected(std::move(text.error()));

  // The repair runs on every answer, complete or not. An answer cut off as {"a": [1, 2 becomes
  // {"a": [1, 2]} and parses.
  json::Expected<json::Value> parsed = json::parse(repair_json(text->text));
  if (!parsed) {
    co_return std::unexpected(
        CoreError::json_parse("generateObject: model output is not valid JSON after repair: " +
                              parsed.error().to_string()));
  }
  // The fields are copied, not moved, because the whole text result is kept in `raw` as well. That
  // move has to stay last, since each line before it still reads from `text`.
  GenerateObjectResult out;
  out.object = std::move(*parsed);
  out.finish_reason = text->finish_reason;
  out.raw_finish_reason = text->raw_finish_reason;
  out.usage = text->usage;
  out.warnings = text->warnings;
  // Reasoning is set only when there is some, so an empty text leaves the field at its default.
  if (!text->reasoning_text.empty()) out.reasoning = text->reasoning_text;
  out.provider_metadata = text->raw.provider_metadata;
  out.response = text->raw.response;
  out.raw = std::move(*text);
  co_return out;
}

namespace {

// The set-up of one stream of the model, for the call kind `call_kind`: its warnings are logged as
// the stream hands out its StreamStart, where the model's are known too, and handed to `told`
// (when given) there.
Task<Result<LanguageModelStreamResult>> stream_text_call(std::string_view call_kind, ModelRef model,
                                                         ModelPrompt prompt,
                                                         GenerateTextOptions options,
                                                         WarningsSeen told = {}) {
  // The same checks in the same order as for a generate call, again ahead of any span or model
  // request.
  if (std::optional<CoreError> invalid = check_model_prompt(prompt))
    co_return std::unexpected(std::move(*invalid));
  if (std::optional<CoreError> invalid = check_tool_choice(options))
    co_return std::unexpected(std::move(*invalid));
  // Held apart from the options because the warnings have two ways out: the log when the set-up
  // fails, or the front of the stream when it succeeds.
  std::vector<Warning> noticed = std::move(options.warnings);
  PreparedCall call = prepare_call(model, std::move(prompt), std::move(options));
  // The span covers the set-up only; a stream logs no end event.
  const std::shared_ptr<GenerateLogSink> log = current_generate_log_sink();
  auto span = open_generate_span(log.get(), *model);
  Result<LanguageModelStreamResult> result = co_await model->do_stream(call.options);
  span.reset();
  if (!result) {
    // The stream never existed: no second close_transport follows this outcome.
    call.record_outcome(stream_failure_outcome(result.error(), call.options.abort_signal));
    log_call_warnings(call_kind, model->provider(), model->model_id(), noticed);
    co_return std::unexpected(std::move(result.error()));
  }
  // `seen` is the one callback the warnings wrapper takes. With warning logs on it logs and then
  // calls `told`; with them off it is `told` itself, which may be empty. The choice is made at
  // set-up.
  WarningsSeen seen;
  if (call_warnings_logged()) {
    // The stream keeps nothing of the model: its names are copied.
    seen = [call_kind, provider = std::string(model->provider()),
            model_id = std::string(model->model_id()),
            told = std::move(told)](std::span<const Warning> warnings) {
      log_call_warnings(call_kind, provider, model_id, warnings);
      if (told) told(warnings);
    };
  } else {
    seen = std::move(told);
  }
  // The wrapper is skipped when there is neither a warning to add nor anyone to tell. It goes on
  // before the recording stream, which therefore sits outermost and sees the parts with the call's
  // own warnings already in them.
  if (!noticed.empty() || seen)
    result->stream =
        with_leading_warnings(std::move(result->stream), std::move(noticed), std::move(seen));
  // Without a recorder the wrapper would only pass every part through.
  if (call.recorded())
    result->stream =
        std::make_unique<RecordingStream>(std::move(call.call_id), std::move(result->stream),
                                          std::move(call.recorder), call.options.abort_signal);
  co_return std::move(*result);
}

}  // namespace

Task<Result<LanguageModelStreamResult>> run_stream_text(ModelRef model, ModelPrompt prompt,
                                                        GenerateTextOptions options) {
  return stream_text_call("stream_text", std::move(model), std::move(prompt), std::move(options));
}

// Pulls the stream to its end within this one task. Returning early on an error destroys the
// stream with the frame, and the aggregator's partial content goes with it.
Task<Result<StreamTextResultAggregated>> consume_stream(ModelRef model, ModelPrompt prompt,
                                                        GenerateTextOptions options) {
  Result<LanguageModelStreamResult> setup = co_await stream_text_call(
      "consume_stream_text", model, std::move(prompt), std::move(options));
  if (!setup) co_return std::unexpected(std::move(setup.error()));

  PartStreamPtr stream = std::move(setup->stream);
  StreamAggregator aggregator;
  while (true) {
    // Three layers are taken apart here: an empty optional is the end of the stream, an item
    // without a value is a stream error, and a part goes to the aggregator, which may answer with
    // an error of its own.
    std::optional<StreamItem> item = co_await stream->next();
    if (!item) break;
    if (!item->has_value()) co_return std::unexpected(std::move(item->error()));
    if (std::optional<CoreError> error = aggregator.add(std::move(**item)))
      co_return std::unexpected(std::move(*error));
  }
  // The stream and its wrappers are released before the result is built, not when the frame ends.
  stream.reset();
  co_return std::move(aggregator).finish();
}

// The model is passed on as a copy of the shared pointer, because its id is still needed once the
// inner call has completed.
Task<Result<ChatCompletion>> generate_chat_completion(ModelRef model, ModelPrompt prompt,
                                                      GenerateTextOptions options,
                                                      WarningsSeen told) {
  Result<GenerateTextResult> text = co_await generate_text_call(
      "generate_text_as_openai", model, std::move(prompt), std::move(options), std::move(told));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return to_chat_completion(text->raw, model->model_id());
}

Task<Result<std::unique_ptr<ChatCompletionChunkStream>>> stream_chat_completion_chunks(
    ModelRef model, ModelPrompt prompt, GenerateTextOptions options, bool include_usage,
    bool include_reasoning, WarningsSeen told) {
  Result<LanguageModelStreamResult> setup = co_await stream_text_call(
      "stream_text_as_openai", model, std::move(prompt), std::move(options), std::move(told));
  if (!setup) co_return std::unexpected(std::move(setup.error()));
  // The id is copied into a string, so the chunk stream can outlive this frame and its hold on the
  // model.
  co_return stream_part_to_chunks(std::move(setup->stream), std::string(model->model_id()),
                                  include_usage, include_reasoning);
}

// Walks down the options one level at a time; a level that is missing or is not an object ends the
// walk with both flags true.
ChunkStreamFlags chunk_stream_flags(const GenerateTextOptions& options) {
  ChunkStreamFlags flags;
  if (!options.provider_options) return flags;
  const auto it = options.provider_options->find("openai");
  if (it == options.provider_options->end() || !it->second.is_object()) return flags;
  const json::Value* stream_options = it->second.as_object().find("stream_options");
  if (stream_options == nullptr || !stream_options->is_object()) return flags;
  const json::Object& object = stream_options->as_object();
  // Only a JSON boolean counts: false switches usage off, while 0 or the string "false" leaves it
  // on. The two flags are read independently.
  if (const json::Value* v = object.find("include_usage"); v != nullptr && v->is_bool())
    flags.include_usage = v->as_bool();
  if (const json::Value* v = object.find("include_reasoning"); v != nullptr && v->is_bool())
    flags.include_reasoning = v->as_bool();
  return flags;
}

namespace {
// Shared body of the string-returning overloads; the 128 bytes are a starting capacity, not a
// limit.
template <class T>
Result<std::string> to_json_result(const T& value) {
  std::string out;
  out.reserve(128);
  json::to_text(out, value);
  return out;
}
}  // namespace

Result<std::string> write_json(const GenerateTextResult& result) {
  return to_json_result(result);
}
Result<std::string> write_json(const GenerateObjectResult& result) {
  return to_json_result(result);
}
Result<std::string> write_json(const StreamTextResultAggregated& result) {
  return to_json_result(result);
}
Result<std::string> write_json(const ChatCompletion& completion) {
  return to_json_result(completion);
}
Result<std::string> write_json(const ChatCompletionChunk& chunk) {
  return to_json_result(chunk);
}

// These overloads do not clear `out`, so a caller reusing a buffer empties it between documents.
void write_json(std::string& out, const GenerateTextResult& result) {
  json::to_text(out, result);
}
void write_json(std::string& out, const GenerateObjectResult& result) {
  json::to_text(out, result);
}
void write_json(std::string& out, const StreamTextResultAggregated& result) {
  json::to_text(out, result);
}
void write_json(std::string& out, const ChatCompletion& completion) {
  json::to_text(out, completion);
}
void write_json(std::string& out, const ChatCompletionChunk& chunk) {
  json::to_text(out, chunk);
}
// Here the caller's writer decides how the text is formed.
void write_json(json::Writer& w, const GenerateTextResult& result) {
  w.write(result);
}
void write_json(json::Writer& w, const GenerateObjectResult& result) {
  w.write(result);
}
void write_json(json::Writer& w, const StreamTextResultAggregated& result) {
  w.write(result);
}
void write_json(json::Writer& w, const ChatCompletion& completion) {
  w.write(completion);
}

}  // namespace qelvo::core
