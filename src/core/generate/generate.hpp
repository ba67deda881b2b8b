#pragma once

// The text calls of the system, run against any language model: a text call, a structured
// object, a stream (set up, consumed whole, or turned into chat-completion chunks) and a chat
// completion. Each standardises the prompt, builds the call options, opens the call's recording
// when a recorder is installed, does the session bookkeeping and then asks the model.
//
// Every call takes the model as a shared reference and keeps it alive in its own frame until it
// completes (a stream keeps nothing of it: the part stream does not depend on the model object).
// Prompt and options are taken by value and consumed. All of them run on the caller's task and
// spawn nothing; nothing throws, every failure is the CoreError of the model or the stream.

#include <memory>
#include <string>

#include "core/async/task.hpp"
#include "core/generate/chat_chunks.hpp"
#include "core/generate/chat_completion.hpp"
#include "core/generate/leading_warnings.hpp"
#include "core/generate/results.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::core {

using ModelRef = std::shared_ptr<const LanguageModelApi>;

// One generate call of the model, its result assembled for the caller. A failure is the model's
// error unchanged, after it has been recorded as the call's outcome.
Task<Result<GenerateTextResult>> run_generate_text(ModelRef model, ModelPrompt prompt,
                                                   GenerateTextOptions options);

// The text call, then its text repaired and parsed as one JSON value. The options are not
// changed: a caller who wants JSON output asks for it in `response_format`. Text that is no JSON
// even after repair fails with a json_parse error beginning
// "generateObject: model output is not valid JSON after repair: ".
Task<Result<GenerateObjectResult>> run_generate_object(ModelRef model, ModelPrompt prompt,
                                                       GenerateTextOptions options);

// The set-up of a stream: on success the model's result with its part stream wrapped so that the
// call's outcome reaches the recorder exactly once (success, error, incomplete, or cancelled
// when the holder drops the stream before its end). A failure is the model's stream error.
Task<Result<LanguageModelStreamResult>> run_stream_text(ModelRef model, ModelPrompt prompt,
                                                        GenerateTextOptions options);

// A stream set up and consumed to its end, its parts folded into one result. The first error of
// the stream (an error item or an Error part) fails the call; nothing partial is returned.
Task<Result<StreamTextResultAggregated>> consume_stream(ModelRef model, ModelPrompt prompt,
                                                        GenerateTextOptions options);

// The text call, its model result shaped as a "chat.completion" object. The object has no place
// for the call's warnings: `told`, when given, gets them (bounded, as a result shows them) once
// the call has succeeded, for the caller to tell in its own way. A failed call tells none: its
// warnings are in the log alone, as for every call.
Task<Result<ChatCompletion>> generate_chat_completion(ModelRef model, ModelPrompt prompt,
                                                      GenerateTextOptions options,
                                                      WarningsSeen told = {});

// The stream set up and turned into "chat.completion.chunk" objects. A set-up failure is the
// result; a failure inside the stream comes out of the chunk stream as an error item.
// `include_usage` puts the usage on the finish chunk; `include_reasoning` sends reasoning
// deltas as `reasoning_content`. No chunk has a place for the call's warnings: `told`, when
// given, gets them as the part stream hands out its StreamStart, before the first chunk is made.
Task<Result<std::unique_ptr<ChatCompletionChunkStream>>> stream_chat_completion_chunks(
    ModelRef model, ModelPrompt prompt, GenerateTextOptions options, bool include_usage,
    bool include_reasoning, WarningsSeen told = {});

// The stream flags of the chunk stream as a caller gives them in its options:
// provider_options.openai.stream_options.{include_usage, include_reasoning}, each true unless it
// is the JSON value false.
struct ChunkStreamFlags {
  bool include_usage = true;
  bool include_reasoning = true;
};
[[nodiscard]] ChunkStreamFlags chunk_stream_flags(const GenerateTextOptions& options);

// Compact JSON of the results, keys in the records' order. The writer has no failure path (a
// non-finite number is written as null), so the Result never holds an error today; callers
// still check it so that a future failure can never turn into a wrong text.
[[nodiscard]] Result<std::string> write_json(const GenerateTextResult& result);
[[nodiscard]] Result<std::string> write_json(const GenerateObjectResult& result);
[[nodiscard]] Result<std::string> write_json(const StreamTextResultAggregated& result);
[[nodiscard]] Result<std::string> write_json(const ChatCompletion& completion);
[[nodiscard]] Result<std::string> write_json(const ChatCompletionChunk& chunk);

// The same, appended to `out` (a reused buffer).
void write_json(std::string& out, const GenerateTextResult& result);
void write_json(std::string& out, const GenerateObjectResult& result);
void write_json(std::string& out, const StreamTextResultAggregated& result);
void write_json(std::string& out, const ChatCompletion& completion);
void write_json(std::string& out, const ChatCompletionChunk& chunk);
// The same, by a writer the caller set up (one that leaves long strings out of its text).
void write_json(json::Writer& w, const GenerateTextResult& result);
void write_json(json::Writer& w, const GenerateObjectResult& result);
void write_json(json::Writer& w, const StreamTextResultAggregated& result);
void write_json(json::Writer& w, const ChatCompletion& completion);

}  // namespace qelvo::core
