/*
 * Supplies the default dialect, a table of function pointers for reading replies and chunks, and
 * the registry that maps a provider id to another dialect. The readers map usage as they go, so
 * later code gets it together with the raw record. Dialects are handed out by reference and must
 * therefore outlive every caller.
 */
#include "providers/chat_completions/dialect.hpp"

#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "core/runtime/registered_by_name.hpp"
#include "providers/chat_completions/blocks.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

// The dialect's chunk_members is a span that owns nothing, so these keys live at namespace scope,
// as long as the dialect does.
constexpr auto kChunkMembers = record_keys<StreamChunk>();

core::Result<ChatReply> read_openai_answer(std::string_view body, std::uint16_t status) {
  return read_openai_reply(body, status);
}

// The usage where the profile says, mapped the OpenAI way.
json::Expected<FullChunk> read_openai_chunk(json::Value value,
                                            const std::optional<std::string>& usage_key) {
  // With a key "x" the usage is taken from x.usage only, with no fallback to a top-level "usage".
  // The pointer leads into `value`, so it must be used before `value` is moved into
  // read_stream_chunk.
  const json::Value* usage_node = nullptr;
  if (usage_key) {
    if (const json::Value* holder = value.find(*usage_key)) usage_node = holder->find("usage");
  } else {
    usage_node = value.find("usage");
  }
  FullChunk out;
  if (usage_node && !usage_node->is_null()) {
    // Usage that cannot be read is left absent and does not fail the chunk. The mapping comes
    // before the move, which empties the record.
    if (json::Expected<UsageResponse> read = read_usage_response(*usage_node)) {
      out.usage = map_openai_usage(*read, *usage_node);
      out.usage_record = std::move(*read);
    }
  }
  // Read from the chunks that go the full way: OpenAI's last one, which holds the usage, has them.
  out.served = served_by(value);
  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(value));
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  out.chunk = std::move(*chunk);
  return out;
}

std::optional<json::Value> openai_metadata(ChoiceNotes notes, const UsageResponse* usage,
                                           ServedBy served) {
  return openai_provider_metadata(std::move(notes), usage, std::move(served));
}

}  // namespace

const Dialect& openai_dialect() {
  // Members not named keep their defaults: no extra finish reasons, no text filter, no citations
  // read, and raw chunks allowed.
  static constexpr Dialect kOpenAIDialect{
      .wire = &OpenAIWire::form,
      .chunk_members = kChunkMembers,
      .read_reply = read_openai_answer,
      .read_chunk = read_openai_chunk,
      .blocks = shared_blocks,
      .reply_metadata = openai_metadata,
      .stream_metadata = openai_metadata,
  };
  return kOpenAIDialect;
}

namespace {

// Registered as the library loads; see RegisteredByName for why it takes no lock.
constinit core::RegisteredByName<Dialect> g_registered;

}  // namespace

const Dialect& recorded_dialect(std::string_view provider) {
  const Dialect* found = g_registered.find(provider);
  return found != nullptr ? *found : openai_dialect();
}

// The registry is constinit, so it is ready before dynamic initialisers in other source files call
// this.
bool register_dialect(std::string_view provider, const Dialect& dialect) {
  return g_registered.add(provider, dialect);
}

core::Result<ChatReply> first_choice_reply(ChatCompletionResponse& response, core::Usage usage) {
  // Must come first, as front() on an empty vector is undefined. Afterwards `response` is partly
  // moved from, and the reply's usage record and `served` are still empty for the caller to fill.
  if (response.choices.empty())
    return std::unexpected(core::CoreError::invalid_response_data("no choices in response"));
  return ChatReply{std::move(response.id),
                   std::move(response.model),
                   response.created,
                   std::move(response.choices.front()),
                   std::move(usage),
                   std::nullopt,
                   std::move(response.citations)};
}

}  // namespace qelvo::providers::chat_completions
