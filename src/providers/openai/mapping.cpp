#include "providers/openai/mapping.hpp"

#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::providers::openai {

namespace {

std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

core::FinishReason map_openai_finish_reason(std::string_view reason) {
  core::FinishReason out;
  out.raw = std::string(reason);
  if (reason == "stop")
    out.unified = core::UnifiedFinishReason::Stop;
  else if (reason == "length")
    out.unified = core::UnifiedFinishReason::Length;
  else if (reason == "content_filter")
    out.unified = core::UnifiedFinishReason::ContentFilter;
  else if (reason == "tool_calls")
    out.unified = core::UnifiedFinishReason::ToolCalls;
  else
    out.unified = core::UnifiedFinishReason::Other;
  return out;
}

core::Usage map_openai_usage(const UsageResponse& usage, std::optional<json::Value> raw) {
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);
  std::uint32_t cached = 0;
  if (usage.cached_tokens)
    cached = *usage.cached_tokens;
  else if (usage.prompt_tokens_details && usage.prompt_tokens_details->cached_tokens)
    cached = *usage.prompt_tokens_details->cached_tokens;
  std::optional<std::uint32_t> cache_write;
  if (usage.prompt_tokens_details) cache_write = usage.prompt_tokens_details->cache_write_tokens;
  const std::uint32_t completion = usage.completion_tokens.value_or(0);
  std::uint32_t reasoning = 0;
  if (usage.completion_tokens_details && usage.completion_tokens_details->reasoning_tokens)
    reasoning = *usage.completion_tokens_details->reasoning_tokens;

  core::Usage out;
  out.input_tokens.total = prompt;
  std::uint32_t no_cache = minus(prompt, cached);
  if (cache_write) no_cache = minus(no_cache, *cache_write);
  out.input_tokens.no_cache = no_cache;
  out.input_tokens.cache_read = cached;
  out.input_tokens.cache_write = cache_write;
  out.output_tokens.total = completion;
  out.output_tokens.text = minus(completion, reasoning);
  out.output_tokens.reasoning = reasoning;
  out.raw = std::move(raw);
  return out;
}

namespace {

// `value` in decimal, zero-padded to `width` digits (20 at most).
void put_decimal(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[20];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (p != digits && static_cast<std::size_t>(digits + sizeof digits - p) < width)
    *--p = '0';
  out.append(p, digits + sizeof digits);
}

}  // namespace

std::optional<std::string> openai_timestamp(std::uint64_t created) {
  // The last second of the year 262143 lies near 8.21e12; anything beyond has no date.
  constexpr std::uint64_t kLimit = 8210298412799ULL;
  if (created > kLimit) return std::nullopt;
  const auto secs = static_cast<std::int64_t>(created);
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(secs / 86400, year, month, day);
  if (year > 262143) return std::nullopt;
  const auto rem = static_cast<std::uint64_t>(secs % 86400);
  // Every reply and every stream's first chunk carry one: written by hand (snprintf costs
  // some thousands of instructions for it).
  std::string out;
  out.reserve(32);
  if (year > 9999) out.push_back('+');
  put_decimal(out, static_cast<std::uint64_t>(year), 4);
  out.push_back('-');
  put_decimal(out, month, 2);
  out.push_back('-');
  put_decimal(out, day, 2);
  out.push_back('T');
  put_decimal(out, rem / 3600, 2);
  out.push_back(':');
  put_decimal(out, rem % 3600 / 60, 2);
  out.push_back(':');
  put_decimal(out, rem % 60, 2);
  out.append("+00:00");
  return out;
}

json::Value tool_input_from_arguments(const std::string& arguments) {
  if (arguments.empty()) return json::Value(json::Object{});
  if (json::Expected<json::Value> parsed = json::parse(arguments)) return std::move(*parsed);
  return json::Value(arguments);
}

std::optional<UrlCitation> url_citation_of(const json::Value& annotation) {
  const json::Value* type = annotation.find("type");
  if (!type || !type->is_string() || type->as_string() != "url_citation") return std::nullopt;
  const json::Value* citation = annotation.find("url_citation");
  if (!citation) return std::nullopt;
  UrlCitation out;
  if (const json::Value* url = citation->find("url"); url && url->is_string())
    out.url = url->as_string();
  if (const json::Value* title = citation->find("title"); title && title->is_string())
    out.title = title->as_string();
  return out;
}

std::string annotation_source_id(std::size_t index) {
  return "annotation-" + std::to_string(index);
}

json::Value openai_provider_metadata(std::optional<json::Value> logprobs,
                                     const UsageResponse* usage) {
  json::Object inner;
  if (logprobs) inner.push_back("logprobs", std::move(*logprobs));
  if (usage && usage->completion_tokens_details) {
    const CompletionTokensDetails& details = *usage->completion_tokens_details;
    if (details.accepted_prediction_tokens)
      inner.push_back("acceptedPredictionTokens", *details.accepted_prediction_tokens);
    if (details.rejected_prediction_tokens)
      inner.push_back("rejectedPredictionTokens", *details.rejected_prediction_tokens);
  }
  json::Object outer;
  outer.push_back("openai", json::Value(std::move(inner)));
  return json::Value(std::move(outer));
}

}  // namespace qelvo::providers::openai
