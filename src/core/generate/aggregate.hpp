#pragma once

// Folding a part stream into one result. Text deltas of every block join in arrival order;
// reasoning is kept per closed segment (closed by ReasoningEnd or Finish; a segment still open
// at the end is dropped); the last StreamStart, Finish and ResponseMetadata win.
// In the response message, every tool call, each tool result and each file keep their place in
// the model's order, as a whole reply lists them: the text gathered before one becomes a part of
// its own ahead of it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/generate/results.hpp"
#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::core {

class StreamAggregator {
 public:
  // Applies one part. Returns the part's error for an Error part (the aggregation is then void).
  std::optional<CoreError> add(StreamPart part);
  // The result of the parts added so far.
  [[nodiscard]] StreamTextResultAggregated finish() &&;
  // The same in the form a model's generate call gives it: its content is the response message's
  // parts in their order, with the sources and files where they came; the response is empty when
  // the stream announced none.
  [[nodiscard]] LanguageModelGenerateResult model_result() &&;

 private:
  void close_reasoning_at_end(std::optional<json::Value> metadata);
  void close_reasoning_at_finish();
  // The text gathered since the last tool call, tool result or file, as a part of its own.
  void close_text_segment();

  StreamTextResultAggregated result_;
  std::string reasoning_buffer_;
  // What the model gave, in the response message's order: reasoning and text segments as they
  // closed, tool calls and results, sources and files.
  std::vector<OutputContentPart> output_;
  std::size_t text_in_content_ = 0;  // the length of `result_.text` already in `output_`
  // The provider metadata the text parts since then carried, the last one given (Gemini's
  // thought signature): the text's part keeps it, so that the next turn sends it back.
  std::optional<json::Value> text_metadata_;
};

}  // namespace qelvo::core
