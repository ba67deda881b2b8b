#pragma once

// A dialect of the chat-completions protocol: how an endpoint's replies and chunks differ in
// behaviour from OpenAI's. What a registry row can state (body keys, supported settings, the usage
// member) is data in the `ProviderProfile`; what an endpoint does differently is here, as the
// policies and readers the protocol passes to the request mapping and the stream handler. The
// OpenAI dialect is the default; xAI's and Mistral's live in their own folders.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/finish_reason.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

class BlockPolicy;

// What a reply or a chunk says of the system that answered it.
struct ServedBy {
  std::optional<std::string> system_fingerprint;
  std::optional<std::string> service_tier;
};

// What a reply's choice (or a stream's choices) said beside the content: the "content" list of
// its logprobs, and the refusal the model gave in place of an answer.
struct ChoiceNotes {
  std::optional<json::Value> logprobs;
  std::optional<std::string> refusal;
};

// A chunk as the full reader gives it, with its usage already mapped.
struct FullChunk {
  StreamChunk chunk;
  std::optional<core::Usage> usage;
  std::optional<UsageResponse> usage_record;  // for the provider metadata
  ServedBy served;
};

// A generate reply as the mapping reads it: its first choice, its usage already mapped, the usage
// record the provider metadata reads, and its citations.
struct ChatReply {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;  // Unix seconds
  Choice choice;
  core::Usage usage;
  std::optional<UsageResponse> usage_record;
  std::optional<std::vector<std::string>> citations;
  ServedBy served;
};

struct Dialect {
  // The wire form the dialect's replies and chunks are read in, and the keys of its chunk record.
  const WireForm* wire = &OpenAIWire::form;
  std::span<const std::string_view> chunk_members;

  // A generate reply's body (and its status) as the mapping reads it.
  using ReadReply = core::Result<ChatReply> (*)(std::string_view body, std::uint16_t status);
  ReadReply read_reply = nullptr;
  // A parsed chunk that the common reader leaves (the value is consumed); `usage_key` is the
  // profile's member that holds the usage (absent: "usage").
  using ReadChunk = json::Expected<FullChunk> (*)(json::Value value,
                                                  const std::optional<std::string>& usage_key);
  ReadChunk read_chunk = nullptr;

  // How a stream opens and closes its text, reasoning and tool-input blocks.
  using MakeBlocks = std::unique_ptr<BlockPolicy> (*)();
  MakeBlocks blocks = nullptr;
  // Finish reasons beyond "stop", "length", "content_filter" and "tool_calls", each with what it
  // means (any other is "other").
  std::span<const adapter::FinishReasonRow> extra_finish_reasons;
  // The provider metadata of a generate result and of a stream's Finish, from the choice's
  // notes, the usage record and what the answer said of its system (null: none).
  using MetadataWriter = std::optional<json::Value> (*)(ChoiceNotes notes,
                                                        const UsageResponse* usage,
                                                        ServedBy served);
  MetadataWriter reply_metadata = nullptr;
  MetadataWriter stream_metadata = nullptr;
  // True for a text to leave out, given the request's "messages" (null: every text is kept).
  using TextFilter = bool (*)(const json::Array& messages, std::string_view text);
  TextFilter text_filter = nullptr;
  // The url sources made of a reply's or chunk's top-level "citations" are "<prefix><n>", n
  // counting the answer's citations from 0 (empty: they are not read).
  std::string_view citation_prefix;
  // The stream yields every parsed chunk as a Raw part when the call asks for it.
  bool raw_chunks = true;
  // Where the endpoint's error answers keep their message and code.
  const http::ErrorKeyPaths* error_paths = &http::kErrorMessageTypePaths;
};

// OpenAI's dialect, which the registry's endpoints and Azure speak.
[[nodiscard]] const Dialect& openai_dialect();

// The dialect in which the calls of the provider id `provider` were read: the one its folder
// registered, else OpenAI's. A replay reads a recorded call again with it, so that it gives what
// the live call gave, and knows the call's provider only by the id its recording holds.
[[nodiscard]] const Dialect& recorded_dialect(std::string_view provider);
// Registers `dialect` (which lives as long as the program) as the one of `provider`. A folder
// whose endpoint speaks a dialect of its own does it once, as the module loads; the value is
// there to initialise the flag that does it.
bool register_dialect(std::string_view provider, const Dialect& dialect);

// The reply of `response` with its first choice (the rest of it moved out), `usage` as its
// mapped usage; "no choices in response" when it has none.
[[nodiscard]] core::Result<ChatReply> first_choice_reply(ChatCompletionResponse& response,
                                                         core::Usage usage);

}  // namespace qelvo::providers::chat_completions
