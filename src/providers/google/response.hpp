#pragma once

// A non-streamed generateContent reply as a generate result: the parts of the first candidate,
// its grounding sources, the finish reason, usage and provider metadata. The Gemini API reads
// every part kind; Vertex AI brings its own, smaller part reading and uses the same assembly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/google/wire.hpp"

namespace qelvo::providers::google {

struct ConvertedParts {
  std::vector<core::OutputContentPart> content;
  bool has_tool_calls = false;  // a "functionCall" part was converted
};

// The Gemini reading of a candidate's parts, followed by its grounding sources (numbered from 0).
// Text and thoughts, function calls, inline files, code execution and its results, server-side
// tool calls and responses; thought signatures travel as provider metadata.
[[nodiscard]] ConvertedParts convert_google_parts(const Candidate& candidate);

using PartsReader = ConvertedParts (*)(const Candidate& candidate);

// How a reply becomes a result for one API.
struct ReplyMapping {
  PartsReader parts;
  std::string_view metadata_key;  // "google" or "googleVertex"
};

// Reads the body and maps it. A reply without candidates fails with InvalidResponseData "no
// candidates in response", unless the service blocked the prompt: that is a content-filter
// finish whose raw reason is the block reason, with no content. The response id and model id
// (the reply's model version) are set; the caller fills in the timestamp, the warnings, body and
// headers.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_generate_reply(
    std::string_view body, const ReplyMapping& mapping);

}  // namespace qelvo::providers::google
