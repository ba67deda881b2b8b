#pragma once

// One content part of a user, tool or assistant message as the content block an Anthropic
// request carries for it (or no block, with a warning saying why).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "providers/anthropic/detail/betas.hpp"
#include "providers/anthropic/detail/cache_control.hpp"

namespace qelvo::providers::anthropic {

// The provider's name in the warnings and refusals the conversion of a prompt writes.
inline constexpr std::string_view kProvider = "Anthropic";

// The signatures Anthropic takes back as its own: those of Anthropic's answers, direct or on AWS
// (one Messages API), and those Amazon Bedrock gave for Claude's reasoning. Anthropic's extended
// thinking documentation ("Thinking encryption"): signature values are compatible across platforms
// (the Claude API, Amazon Bedrock and Vertex AI).
inline constexpr std::string_view kAnthropicSignatureMembers[] = {"anthropic", "bedrock",
                                                                  "amazonBedrock"};
inline constexpr adapter::SignatureFamily kAnthropicSignatures{kProvider,
                                                               kAnthropicSignatureMembers};

// What the conversion of one prompt collects across its parts.
struct PromptConversionState {
  bool thinking_enabled = false;
  BetaSet betas;
  std::vector<core::Warning> warnings;
  CacheControlState cache;
  // The prompt indexes of the messages whose reasoning was left out because thinking is off,
  // for the one warning of the call.
  std::vector<std::size_t> reasoning_left_out;
  // The prompt index of each reasoning part left out for want of its signature, thinking on.
  std::vector<std::size_t> reasoning_unsigned;
  // The signatures of other providers, which stay behind.
  adapter::LeftOutSignatures signatures{kAnthropicSignatures};
};

// The Unsupported "reasoning" warnings of the reasoning parts left out for want of a signature,
// one for each message that held any, naming it and how many it held.
[[nodiscard]] std::vector<core::Warning> unsigned_reasoning_warnings(
    const std::vector<std::size_t>& message_indexes);

// Where a part sits, for the message-level cache-control fallback and the warning texts.
struct PartPlace {
  std::size_t message_index = 0;
  bool is_last_part = false;
  const std::optional<json::Value>* message_options = nullptr;
  std::span<const core::ContentPart> message_parts;  // the parts of the message it is one of
  std::string_view part_context;
  std::string_view message_context;
};

// A block, none (the part is dropped with a warning), or the error that ends the conversion.
using PartBlock = core::Result<std::optional<json::Value>>;

[[nodiscard]] PartBlock convert_message_part(const core::ContentPart& part,
                                             PromptConversionState& state, const PartPlace& place);

// The media type as given when it names a subtype; otherwise sniffed from the leading bytes
// ("application" finds PDF, "image" the common picture formats).
[[nodiscard]] core::Result<std::string> detect_media_type(std::string_view media_type,
                                                          std::span<const std::uint8_t> data);

// A tool result's content as the API takes it: a string or a list of content blocks (objects
// that name their type) as they are, any other JSON value as its JSON text.
[[nodiscard]] json::Value tool_result_content_value(const json::Value& value);

// The provider options a tool result's output carries itself: its "providerOptions", or those of
// the first element of a "content" list that has some; `place` gets their path below the result
// (".value[1].providerOptions").
[[nodiscard]] const json::Value* find_output_provider_options(const json::Value& result,
                                                              std::string* place = nullptr);

}  // namespace qelvo::providers::anthropic
