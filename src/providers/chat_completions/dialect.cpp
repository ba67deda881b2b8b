#include "providers/chat_completions/dialect.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "providers/chat_completions/blocks.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

constexpr auto kChunkMembers = record_keys<StreamChunk>();

core::Result<ChatReply> read_openai_answer(std::string_view body, std::uint16_t status) {
  return read_openai_reply(body, status);
}

// The usage where the profile says, mapped the OpenAI way.
json::Expected<FullChunk> read_openai_chunk(json::Value value,
                                            const std::optional<std::string>& usage_key) {
  const json::Value* usage_node = nullptr;
  if (usage_key) {
    if (const json::Value* holder = value.find(*usage_key)) usage_node = holder->find("usage");
  } else {
    usage_node = value.find("usage");
  }
  FullChunk out;
  if (usage_node && !usage_node->is_null()) {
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

// The dialects registered, the latest first, never removed. Read and added to without a lock: a
// child forked while another thread held one would wait for it for ever. Constant-initialised, so
// that a folder registering while the library loads finds it, whatever the order the files are
// initialised in.
struct RegisteredDialect {
  std::string provider;
  const Dialect* dialect;
  const RegisteredDialect* next;
};
constinit std::atomic<const RegisteredDialect*> g_registered{nullptr};

}  // namespace

const Dialect& recorded_dialect(std::string_view provider) {
  for (const RegisteredDialect* entry = g_registered.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    if (entry->provider == provider) return *entry->dialect;
  }
  return openai_dialect();
}

bool register_dialect(std::string_view provider, const Dialect& dialect) {
  // Never freed: a replay may be reading it.
  auto* entry = new RegisteredDialect{std::string(provider), &dialect,
                                      g_registered.load(std::memory_order_relaxed)};
  while (!g_registered.compare_exchange_weak(entry->next, entry, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
  return true;
}

core::Result<ChatReply> first_choice_reply(ChatCompletionResponse& response, core::Usage usage) {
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
