/*
 * Builds the error a caller gets from a failed HTTP response. The body is collected up to a bound,
 * repaired to UTF-8 and, when too long, masked and cut. Status and body text then give an API
 * error, whose message and code are looked up along configurable JSON paths, with the raw body as
 * the fallback message. Request id and retry delay come from the headers separately and are put
 * onto a finished error by `with_hints`. Header values are checked for plain printable text before
 * use, and numbers are parsed independently of the host program's locale.
 */
#include "provider_utils/http/error_response.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <curl/curl.h>
#include <fmt/format.h>
#include <locale.h>

#include "core/encoding/redaction.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"

namespace qelvo::http {

// There is no upper bound, so non-standard codes such as 529 count as retryable too.
bool is_retryable_status(std::uint16_t status) noexcept {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

// The match is exact and case-sensitive: "UNAVAILABLE" is retryable, "unavailable" is not.
bool is_retryable_error_type(std::string_view type) noexcept {
  // Anthropic's overloaded (529), rate limit (429) and internal error (500) types; the
  // chat-completions services' server error type, rate limit code, and the overloaded and
  // unavailable codes of the compatible services; Google's status texts of 429, 500, 503 and 504.
  static constexpr std::string_view kRetryable[] = {
      "overloaded_error",    "rate_limit_error",    "api_error",
      "server_error",        "rate_limit_exceeded", "overloaded",
      "service_unavailable", "RESOURCE_EXHAUSTED",  "INTERNAL",
      "UNAVAILABLE",         "DEADLINE_EXCEEDED"};
  for (std::string_view retryable : kRetryable) {
    if (type == retryable) return true;
  }
  return false;
}

// Accepts tab and 0x20 to 0x7E, which refuses control characters, DEL and all non-ASCII bytes. An
// empty value passes.
bool is_usable_header_value(std::string_view value) noexcept {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// The bytes kept past the limit: a URL the limit falls in ends within them, and is masked whole
// before the cut.
constexpr std::size_t kErrorBodyLookahead = 16384;

void ErrorBodyReader::append(std::string_view chunk) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compared by subtraction because the sum itself could wrap; the count stops at the maximum
  // instead.
  total_ = chunk.size() > max - total_ ? max : total_ + chunk.size();
  // This test also keeps the subtraction below from wrapping once the buffer is full.
  if (kept_.size() < kErrorBodyLimit + kErrorBodyLookahead) {
    kept_.append(chunk.substr(0, kErrorBodyLimit + kErrorBodyLookahead - kept_.size()));
  }
}

std::string ErrorBodyReader::finish() && {
  // Taken before the repair, which moves `kept_` away and may change the length. False means bytes
  // were dropped, so the kept text may stop in the middle of a URL.
  const bool whole = total_ == kept_.size();
  std::string text = encoding::to_utf8_lossy(std::move(kept_));
  // Repairing bad bytes can lengthen the text, so a body within the limit on the wire may still
  // need the cut.
  if (total_ > kErrorBodyLimit || text.size() > kErrorBodyLimit) {
    // Masked before it is cut: a cut inside a URL's password would leave its start.
    encoding::redact_urls_and_cut(text, kErrorBodyLimit, whole);
    // The count is of raw bytes received, not of the masked text. The suffix comes on top of the
    // limit.
    fmt::format_to(std::back_inserter(text), "\xE2\x80\xA6(truncated, full error body {} bytes)",
                   total_);
  }
  return text;
}

// Reads on to the end of the stream even when the buffer is full, so that the reported size covers
// the whole body while memory stays bounded.
core::Task<std::string> read_error_body(ChunkStream& body) {
  ErrorBodyReader reader;
  while (std::optional<ChunkItem> item = co_await body.next()) {
    if (!item->has_value()) break;  // keep what arrived; the failure itself is not reported
    reader.append(**item);
  }
  co_return std::move(reader).finish();
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// For strtod in the "C" locale, whatever locale the host program set.
const locale_t g_c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});

// A decimal floating-point number: optional sign, digits with an optional fraction (not both
// sides empty), optional exponent; or inf, infinity, nan in any case. Hexadecimal forms and
// "nan(...)" are refused, unlike strtod.
std::optional<double> parse_decimal(std::string_view s) {
  // Only this view loses its sign; `s` keeps it for the conversion at the end.
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9')
    ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++frac_digits;
  }
  // Accepts "5." and ".5" but refuses a lone ".".
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Trailing text is refused, so "10s" is no number, and neither is a date that starts with
  // digits.
  if (i != body.size()) return std::nullopt;
  // The copy supplies the terminating null that a string_view may lack. A number too large for a
  // double, such as "1e999", comes back as infinity, so callers check for finite values.
  const std::string text(s);
  return strtod_l(text.c_str(), nullptr, g_c_locale);
}

// Casting a double outside the integer's range is undefined, hence the bounds first. The upper
// literal rounds to 2^63 as a double, so `>=` is needed to catch that value. NaN would pass both
// tests; callers must rule it out.
std::int64_t saturate_to_i64(double x) {
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);  // truncates toward zero
}

const std::string* first_header(const ResponseHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace

// Only the first header of that name is judged; a later usable one is not tried. The view points
// into `headers` and must not outlive it.
std::optional<std::string_view> usable_header(const ResponseHeaders& headers,
                                              std::string_view name) {
  const std::string* value = first_header(headers, name);
  if (value == nullptr || !is_usable_header_value(*value)) return std::nullopt;
  return std::string_view(*value);
}

// Gives milliseconds from the first source that works: the millisecond header, then the other
// header as seconds, then as a date. The result can be negative, for a negative number or a date
// already past.
std::optional<std::int64_t> retry_after_from_headers(std::optional<std::string_view> retry_after_ms,
                                                     std::optional<std::string_view> retry_after,
                                                     std::chrono::system_clock::time_point now) {
  if (retry_after_ms) {
    // An unparsable or non-finite value falls through to the other header.
    if (std::optional<double> ms = parse_decimal(trim_blanks(*retry_after_ms));
        ms && std::isfinite(*ms)) {
      return saturate_to_i64(*ms);
    }
  }
  if (!retry_after) return std::nullopt;
  const std::string_view seconds_text = trim_blanks(*retry_after);
  if (std::optional<double> secs = parse_decimal(seconds_text)) {
    // "inf" and "nan" are numbers to the parser, so they end here and are not tried as dates.
    if (!std::isfinite(*secs)) return std::nullopt;
    // "1.5" becomes 1500. A product that overflows to infinity is caught by the saturation.
    return saturate_to_i64(*secs * 1000.0);
  }
  const std::string date_text(seconds_text);
  const time_t date = curl_getdate(date_text.c_str(), nullptr);
  if (date == static_cast<time_t>(-1)) return std::nullopt;
  const auto when = std::chrono::system_clock::from_time_t(date);
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // With `now` at 12:00:00, a date of 12:00:30 gives 30000, and one of 11:59:30 gives -30000.
  if (when >= now) return duration_cast<milliseconds>(when - now).count();
  return -duration_cast<milliseconds>(now - when).count();
}

ResponseHints response_hints(std::uint16_t status, const ResponseHeaders& headers,
                             std::chrono::system_clock::time_point now) {
  ResponseHints hints;
  // The first of the two names that is present decides, even when its value is unusable.
  const std::string* id = first_header(headers, "x-request-id");
  if (id == nullptr) id = first_header(headers, "request-id");
  if (id != nullptr && is_usable_header_value(*id)) hints.request_id = *id;
  // A retry delay is read for 429 only; a 503 with the same headers gets none.
  if (status == 429) {
    const std::optional<std::int64_t> hint = retry_after_from_headers(
        usable_header(headers, "retry-after-ms"), usable_header(headers, "retry-after"), now);
    // The sign check must precede the cast, which would turn -1 into a huge unsigned delay.
    if (hint && *hint >= 0)
      hints.retry_after_ms = clamp_retry_hint(static_cast<std::uint64_t>(*hint));
  }
  return hints;
}

namespace {

// Walks object keys from the top; a walk that cannot go on yields the top value itself.
const json::Value& resolve(const json::Value& top, std::span<const std::string_view> path) {
  // Callers recognise a hit by asking for a string, so falling back to an object at the top counts
  // as a miss.
  const json::Value* current = &top;
  for (std::string_view key : path) {
    const json::Value* next = current->find(key);
    if (next == nullptr) return top;
    current = next;
  }
  return *current;
}

}  // namespace

// Every early return keeps the message already set. A string under "error" wins over a top-level
// "message": {"error":"bad key","message":"x"} gives "bad key".
void read_message_elsewhere(core::ApiCallError& error, const json::Value* body,
                            const ResponseHeaders&) {
  if (body == nullptr || !body->is_object()) return;
  if (resolve(*body, detail::kErrorMessage).is_string()) return;  // where the paths found it
  const json::Value* inner = body->find("error");
  if (inner != nullptr && inner->is_string()) {
    error.message = inner->as_string();
    return;
  }
  if (const json::Value* message = body->find("message");
      message != nullptr && message->is_string())
    error.message = message->as_string();
}

core::CoreError api_error_from_response(std::uint16_t status, std::string_view body,
                                        const ErrorKeyPaths& paths,
                                        const ResponseHeaders& headers) {
  core::ApiCallError error;
  error.status_code = status;
  error.is_retryable = is_retryable_status(status);
  if (!body.empty()) error.response_body = std::string(body);
  json::ParseOptions options;
  options.max_depth = 128;  // 127 levels of nesting are read, 128 are a failed parse
  json::Expected<json::Value> doc = json::parse(body, options);
  if (!doc) {
    error.message = std::string(body);
  } else {
    // A path that ends on something other than a string, such as an object, gives the whole raw
    // body as the message.
    const json::Value& message = resolve(*doc, paths.message_path);
    error.message = message.is_string() ? message.as_string() : std::string(body);
    const json::Value& code = resolve(*doc, paths.code_path);
    if (code.is_string()) error.provider_code = code.as_string();
  }
  // Runs last, so it can override what the paths found. It gets null when the body did not parse,
  // and the pointer is to a local, valid only during this call.
  if (paths.read) paths.read(error, doc ? &*doc : nullptr, headers);
  return core::CoreError::api_call(std::move(error));
}

// Errors of other kinds, such as a timeout, pass through unchanged.
core::CoreError with_hints(core::CoreError error, ResponseHints hints) {
  if (core::ApiCallError* api = error.api_call_error()) {
    api->request_id = std::move(hints.request_id);
    // The id is text chosen by the server and could contain a URL, so it is masked like the body.
    if (api->request_id) encoding::redact_urls_in_place(*api->request_id);
    // Assigned even when there is no hint, which clears an earlier value.
    api->retry_after_ms = hints.retry_after_ms;
  }
  return error;
}

}  // namespace qelvo::http
