#include "providers/chat_completions/wire.hpp"

#include <fmt/format.h>

#include "core/json/write.hpp"
#include "providers/chat_completions/dialect.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace qelvo::providers::chat_completions {

json::Expected<std::optional<std::string>> ContentText::read(json::Input in) {
  const json::Value& value = in.value();
  if (value.is_array()) {
    std::string joined;
    bool text_parts = true;
    for (const json::Value& item : value.as_array()) {
      const json::Value* type = item.find("type");
      const json::Value* text = item.find("text");
      if (type == nullptr || !type->is_string() || type->as_string() != "text" || text == nullptr ||
          !text->is_string()) {
        text_parts = false;
        break;
      }
      joined += text->as_string();
    }
    if (text_parts) return std::optional<std::string>(std::move(joined));
  }
  if (value.is_object() || value.is_array()) return std::optional<std::string>(json::write(value));
  return json::Reader<std::optional<std::string>>::read(in);
}

json::Expected<ChatCompletionResponse> read_chat_completion_response(json::Value value) {
  return read_reply_in<OpenAIWire>(std::move(value));
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return read_stream_chunk_in<OpenAIWire>(std::move(value));
}

namespace {

// Whether `key` is `name`: the callers switch on the length first, and a compare of a known
// small length is a word compare or two, not a call.
template <std::size_t N>
bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// An optional string member: null or a string.
bool read_optional_string(json::TextScanner& in, std::optional<std::string>& out) {
  if (in.null()) return true;
  std::string value;
  if (!in.string(value)) return false;
  out = std::move(value);
  return true;
}

// The same as a view, of the text or of `buffer` where the string holds escapes.
bool read_optional_view(json::TextScanner& in, std::string& buffer,
                        std::optional<std::string_view>& out) {
  if (in.null()) return true;
  std::string_view value;
  if (!in.string_view(buffer, value)) return false;
  out = value;
  return true;
}

// An optional unsigned member: null or a whole number that fits 64 bits.
bool read_optional_count(json::TextScanner& in, std::optional<std::uint64_t>& out) {
  if (in.null()) return true;
  std::uint64_t value = 0;
  if (!in.unsigned_integer(value)) return false;
  out = value;
  return true;
}

// Marks member `bit` as seen; false when it was already.
bool first_time(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

using PlainForm = PlainChunkReader::Form;

// A tool call's function as its record reads it: null or an object of optional strings.
bool read_plain_function(json::TextScanner& in, std::optional<DeltaFunction>& out) {
  if (in.null()) return true;
  DeltaFunction& function = out.emplace();
  unsigned seen = 0;
  return in.members([&](std::string_view key) {
    if (is(key, "name")) return first_time(seen, 1) && read_optional_string(in, function.name);
    if (is(key, "arguments"))
      return first_time(seen, 2) && read_optional_string(in, function.arguments);
    return in.skip_scalar();
  });
}

// The list of tool-call pieces: null, or an array of objects (the array form of a record, and a
// null index, are the full reader's to judge).
bool read_plain_tool_calls(json::TextScanner& in, std::optional<std::vector<DeltaToolCall>>& out) {
  if (in.null()) return true;
  if (!in.take('[')) return false;
  std::vector<DeltaToolCall>& calls = out.emplace();
  if (in.take(']')) return true;
  do {
    DeltaToolCall& call = calls.emplace_back();
    unsigned seen = 0;
    const bool read = in.members([&](std::string_view key) {
      switch (key.size()) {
        case 2:
          if (is(key, "id")) return first_time(seen, 1) && read_optional_string(in, call.id);
          break;
        case 5:
          if (is(key, "index")) {
            // A negative index is the full reader's.
            std::uint64_t index = 0;
            if (!first_time(seen, 2) || !in.unsigned_integer(index) ||
                index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
              return false;
            call.index = adapter::ToolCallIndex(static_cast<std::int64_t>(index));
            return true;
          }
          break;
        case 8:
          if (is(key, "function"))
            return first_time(seen, 4) && read_plain_function(in, call.function);
          break;
        default:
          break;
      }
      return in.skip_scalar();  // type, ...
    });
    if (!read) return false;
  } while (in.take(','));
  return in.take(']');
}

bool read_plain_delta(json::TextScanner& in, Delta& delta, const PlainForm& form) {
  unsigned seen = 0;
  return in.members([&](std::string_view key) {
    switch (key.size()) {
      case 4:
        if (is(key, "role")) {
          std::optional<std::string> role;  // a dialect's record may read it as text
          return first_time(seen, 32) && read_optional_string(in, role);
        }
        break;
      case 7:
        if (is(key, "content"))
          return first_time(seen, 1) && read_optional_string(in, delta.content);
        // A refusal is rare: one that is there goes the full way.
        if (is(key, "refusal")) return first_time(seen, 64) && in.null();
        break;
      case 9:
        if (is(key, "reasoning") && form.reasoning)
          return first_time(seen, 2) && read_optional_string(in, delta.reasoning);
        break;
      case 10:
        if (is(key, "tool_calls"))
          return first_time(seen, 8) &&
                 (form.tool_calls ? read_plain_tool_calls(in, delta.tool_calls) : in.null());
        break;
      case 11:
        if (is(key, "annotations")) return first_time(seen, 16) && in.null();
        break;
      case 17:
        if (is(key, "reasoning_content") && form.reasoning_content)
          return first_time(seen, 4) && read_optional_string(in, delta.reasoning_content);
        break;
      default:
        break;
    }
    // A reasoning member that the form does not read is passed over only as a scalar; any other
    // value goes the full way.
    if (is(key, "reasoning") || is(key, "reasoning_content")) return in.skip_scalar();
    return in.skip_value();  // audio, ...
  });
}

// `passed_over`: the last container of an unknown member that was passed over, which the next
// chunk most likely repeats.
bool read_plain_choice(json::TextScanner& in, StreamChoice& choice, const PlainForm& form,
                       std::string& passed_over) {
  unsigned seen = 0;
  return in.members([&](std::string_view key) {
    switch (key.size()) {
      case 5:
        if (is(key, "delta"))
          return first_time(seen, 1) && read_plain_delta(in, choice.delta, form);
        if (is(key, "index") && form.read_index)
          return first_time(seen, 8) && read_optional_count(in, choice.index);
        break;
      case 8:
        if (is(key, "logprobs")) return first_time(seen, 4) && in.null();
        break;
      case 13:
        if (is(key, "finish_reason"))
          return first_time(seen, 2) && read_optional_string(in, choice.finish_reason);
        break;
      default:
        break;
    }
    return in.skip_value_as_before(passed_over);  // content_filter_results (Azure), ...
  });
}

// The choice as a fresh one: member by member, since assigning a whole new choice writes every
// byte of it, which costs more than reading most chunks.
void clear(StreamChoice& choice) {
  Delta& delta = choice.delta;
  delta.role.reset();
  delta.content.reset();
  delta.content_items.reset();
  delta.reasoning.reset();
  delta.reasoning_content.reset();
  delta.tool_calls.reset();
  delta.annotations.reset();
  delta.refusal.reset();
  choice.finish_reason.reset();
  choice.logprobs.reset();
  choice.index.reset();
}

}  // namespace

PlainChunkReader::Place PlainChunkReader::place_of(const std::optional<std::string_view>& view,
                                                   std::string_view text) {
  if (!view) return {};
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const auto at = reinterpret_cast<std::uintptr_t>(view->data());
  if (at >= begin && at - begin <= text.size())
    return Place{true, false, static_cast<std::size_t>(at - begin), view->size()};
  return Place{true, true, 0, view->size()};
}

std::optional<std::string_view> PlainChunkReader::at_place(const Place& place,
                                                           std::string_view text,
                                                           const std::string& buffer) {
  if (!place.present) return std::nullopt;
  if (place.buffered) return std::string_view(buffer);
  return text.substr(place.at, place.size);
}

PlainChunkReader::PlainChunkReader() : PlainChunkReader(openai_dialect()) {}

PlainChunkReader::PlainChunkReader(const Dialect& dialect)
    : form_{dialect.wire->reasoning, dialect.wire->reasoning_content, dialect.wire->choice_index,
            dialect.wire->tool_call_index && !dialect.wire->lenient_index, dialect.chunk_members} {}

bool PlainChunkReader::read(std::string_view text, const std::optional<std::string>& usage_key) {
  const Form& form = form_;
  json::TextScanner in(text);
  id.reset();
  model.reset();
  created.reset();
  system_fingerprint.reset();
  service_tier.reset();
  choice_count = 0;
  const auto read_choices = [&] {
    if (!in.take('[')) return false;
    if (in.take(']')) return true;
    do {
      if (choice_count == choices.size()) choices.emplace_back();
      StreamChoice& choice = choices[choice_count++];
      clear(choice);
      if (!read_plain_choice(in, choice, form, passed_over_)) return false;
    } while (in.take(','));
    return in.take(']');
  };
  unsigned seen = 0;
  const auto member = [&](std::string_view key) {
    switch (key.size()) {
      case 2:
        if (is(key, "id")) return first_time(seen, 1) && read_optional_view(in, id_buffer_, id);
        break;
      case 5:
        if (is(key, "model"))
          return first_time(seen, 2) && read_optional_view(in, model_buffer_, model);
        if (is(key, "usage")) return first_time(seen, 16) && in.null();
        if (is(key, "error")) return false;
        break;
      case 12:
        if (is(key, "service_tier"))
          return first_time(seen, 32) && read_optional_view(in, tier_buffer_, service_tier);
        break;
      case 18:
        if (is(key, "system_fingerprint"))
          return first_time(seen, 64) &&
                 read_optional_view(in, fingerprint_buffer_, system_fingerprint);
        break;
      case 7:
        if (is(key, "created")) return first_time(seen, 4) && read_optional_count(in, created);
        if (is(key, "choices")) {
          if (!first_time(seen, 8)) return false;
          constexpr std::string_view kKey = "\"choices\":";
          const std::size_t after = in.position();
          // The head ends at the comma before the key, so that a member must follow it.
          // Only a chunk read the full way, which cleared the head, sets it down.
          if (head_.text.empty() && after > kKey.size() &&
              text.substr(after - kKey.size(), kKey.size()) == kKey &&
              text[after - kKey.size() - 1] == ',') {
            const std::size_t at = after - kKey.size();
            head_.text.assign(text.substr(0, at));
            head_.seen = seen & ~8u;
            head_.id = place_of(id, text);
            head_.model = place_of(model, text);
            head_.system_fingerprint = place_of(system_fingerprint, text);
            head_.service_tier = place_of(service_tier, text);
            head_.created = created;
            head_.usage_key = usage_key;
          }
          return read_choices();
        }
        break;
      default:
        break;
    }
    if (usage_key && key == *usage_key) return false;
    // A member of the chunk's record that this reader does not read (a usage holder, citations)
    // is the record's to judge, unless it is null.
    for (std::string_view member : form.chunk_members)
      if (key == member) return in.null();
    return in.skip_scalar();  // object, ...
  };
  bool read = false;
  const std::string_view head = head_.text;
  if (!head.empty() && text.size() > head.size() && head_.usage_key == usage_key &&
      std::memcmp(text.data(), head.data(), head.size()) == 0) {
    seen = head_.seen;
    id = at_place(head_.id, text, id_buffer_);
    model = at_place(head_.model, text, model_buffer_);
    system_fingerprint = at_place(head_.system_fingerprint, text, fingerprint_buffer_);
    service_tier = at_place(head_.service_tier, text, tier_buffer_);
    created = head_.created;
    read = in.members_from(head.size(), member);
  } else {
    // The buffers may change below: a head that points into them is stale until set again.
    head_.text.clear();
    read = in.members(member);
  }
  return read && in.at_end();
}

namespace {

std::optional<StreamChunk> taken(PlainChunkReader& reader) {
  StreamChunk chunk;
  if (reader.id) chunk.id.emplace(*reader.id);
  if (reader.model) chunk.model.emplace(*reader.model);
  chunk.created = reader.created;
  reader.choices.resize(reader.choice_count);
  chunk.choices = std::move(reader.choices);
  return chunk;
}

}  // namespace

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text,
                                                   const std::optional<std::string>& usage_key) {
  PlainChunkReader reader;
  if (!reader.read(text, usage_key)) return std::nullopt;
  return taken(reader);
}

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text, const Dialect& dialect) {
  PlainChunkReader reader(dialect);
  if (!reader.read(text, std::nullopt)) return std::nullopt;
  return taken(reader);
}

json::Expected<UsageResponse> read_usage_response(json::Value value) {
  return read_usage_in<OpenAIWire>(std::move(value));
}

}  // namespace qelvo::providers::chat_completions

namespace qelvo::json {

Expected<adapter::ToolCallIndex> Reader<adapter::ToolCallIndex>::read(Input in) {
  const Value& value = in.value();
  switch (value.kind()) {
    case Kind::Int:
      return adapter::ToolCallIndex(value.int_unchecked());
    case Kind::UInt:
      return adapter::ToolCallIndex::beyond_i64(std::to_string(value.uint_unchecked()));
    case Kind::Double: {
      // An integer beyond 2**64 is held as the nearest double; one of the i64 range that reads
      // as a double was written with a fraction or an exponent, and is no index.
      const double d = value.double_unchecked();
      constexpr double kI64Bound = 9223372036854775808.0;  // 2**63
      if (std::isfinite(d) && std::trunc(d) == d && (d >= kI64Bound || d < -kI64Bound))
        return adapter::ToolCallIndex::beyond_i64(fmt::format("{:.0f}", d));
      break;
    }
    default:
      break;
  }
  return std::unexpected(in.invalid_type("i64"));
}

}  // namespace qelvo::json
