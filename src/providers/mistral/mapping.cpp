#include <utility>

#include "providers/mistral/detail/mapping.hpp"

namespace qelvo::providers::mistral::detail {

namespace {

bool has_type(const json::Value& item, std::string_view type) {
  const json::Value* t = item.find("type");
  return t != nullptr && t->is_string() && t->as_string() == type;
}

// The "text" of every text item of `items`, joined.
void append_text_items(const json::Array& items, std::string& out) {
  for (const json::Value& item : items) {
    if (!item.is_object() || !has_type(item, "text")) continue;
    if (const json::Value* text = item.find("text"); text && text->is_string())
      out += text->as_string();
  }
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

json::Value count(const std::optional<std::uint32_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value details_value(const std::optional<PromptTokensDetails>& details) {
  if (!details) return json::Value();
  json::Object out;
  out.push_back("cached_tokens", count(details->cached_tokens));
  return json::Value(std::move(out));
}

}  // namespace

std::optional<std::string> mistral_message_text(const std::optional<json::Value>& content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return non_empty(content->as_string());
  if (!content->is_array()) return std::nullopt;
  std::string out;
  append_text_items(content->as_array(), out);
  return non_empty(std::move(out));
}

std::optional<std::string> mistral_message_reasoning(const std::optional<json::Value>& content) {
  if (!content || !content->is_array()) return std::nullopt;
  std::string out;
  for (const json::Value& item : content->as_array()) {
    if (!item.is_object() || !has_type(item, "thinking")) continue;
    if (const json::Value* thinking = item.find("thinking"); thinking && thinking->is_array())
      append_text_items(thinking->as_array(), out);
  }
  return non_empty(std::move(out));
}

core::Usage convert_mistral_usage(const UsageResponse& usage) {
  std::uint32_t cached = 0;
  if (usage.num_cached_tokens)
    cached = *usage.num_cached_tokens;
  else if (usage.prompt_tokens_details && usage.prompt_tokens_details->cached_tokens)
    cached = *usage.prompt_tokens_details->cached_tokens;
  else if (usage.prompt_token_details && usage.prompt_token_details->cached_tokens)
    cached = *usage.prompt_token_details->cached_tokens;
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);

  core::Usage out;
  out.input_tokens.total = prompt;
  out.input_tokens.no_cache = prompt > cached ? prompt - cached : 0;
  if (cached != 0) out.input_tokens.cache_read = cached;
  out.output_tokens.total = usage.completion_tokens.value_or(0);

  json::Object raw;
  raw.push_back("prompt_tokens", count(usage.prompt_tokens));
  raw.push_back("completion_tokens", count(usage.completion_tokens));
  raw.push_back("total_tokens", count(usage.total_tokens));
  raw.push_back("num_cached_tokens", count(usage.num_cached_tokens));
  raw.push_back("prompt_tokens_details", details_value(usage.prompt_tokens_details));
  raw.push_back("prompt_token_details", details_value(usage.prompt_token_details));
  out.raw = json::Value(std::move(raw));
  return out;
}

}  // namespace qelvo::providers::mistral::detail
