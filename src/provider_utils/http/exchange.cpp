/*
 * Builds the masked and size-limited copies of HTTP traffic that a call's recorder keeps, and
 * hands them over under the call's id. record_exchange snapshots the request itself but takes its
 * response ready made; snapshot_response makes one from headers the caller has already masked.
 * Bodies are masked whole and cut afterwards, so the limit cannot split a credential before the
 * masking sees it. No state is held between calls, and finalize_exchanges belongs after a call's
 * last report.
 */
#include "provider_utils/http/exchange.hpp"

#include <algorithm>

#include "core/encoding/utf8_text.hpp"
#include "core/recording/redact.hpp"
#include "provider_utils/http/body_redaction.hpp"
#include "provider_utils/http/error_response.hpp"

namespace qelvo::http {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name is tested in the spelling it comes in: lower-cased for response headers, the adapter's
// own for request headers, so is_sensitive_header has to recognise both.
std::string masked(std::string_view name, std::string value) {
  return core::is_sensitive_header(name) ? std::string(core::kRedacted) : std::move(value);
}

}  // namespace

std::string response_header_text(std::string_view value) {
  return is_usable_header_value(value) ? std::string(value) : std::string();
}

std::unordered_map<std::string, std::string> response_header_map(const HeaderList& headers) {
  std::unordered_map<std::string, std::string> map;
  map.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    // Assigning rather than emplacing lets the last line win: "X-Id: a" then "x-id: b" leaves x-id
    // with b. A last value that is not usable text still wins, as an empty string.
    map.insert_or_assign(lower_ascii(name), response_header_text(value));
  }
  return map;
}

HeaderList redacted_request_headers(const HeaderList& pairs) {
  HeaderList out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs)
    out.emplace_back(name, masked(name, value));
  return out;
}

HeaderList redacted_response_headers(const HeaderList& headers) {
  HeaderList out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    std::string lower = lower_ascii(name);
    // The name has to be read here, before the next line moves it away; in the other order a
    // moved-from name would be tested and a sensitive value could stay unmasked.
    std::string text = masked(lower, response_header_text(value));
    out.emplace_back(std::move(lower), std::move(text));
  }
  return out;
}

HeaderList header_pairs(const std::unordered_map<std::string, std::string>& map) {
  return HeaderList(map.begin(), map.end());
}

void mask_sensitive_values(HeaderList& pairs) {
  for (auto& [name, value] : pairs)
    value = masked(name, std::move(value));
}

HeaderList redacted_header_map(const std::unordered_map<std::string, std::string>& map) {
  HeaderList out = header_pairs(map);
  mask_sensitive_values(out);
  return out;
}

std::string recorded_text(std::string_view bytes) {
  // Output past the limit depends on no input byte beyond limit + 3, so the rest is never decoded.
  std::string text =
      encoding::to_utf8_lossy(bytes.substr(0, std::min(bytes.size(), kRecordedBodyLimit + 4)));
  // The cut is measured on the decoded text, which can be longer than the bytes: one invalid byte
  // such as 0xFF becomes a three-byte replacement character.
  text.resize(encoding::truncate_at_char_boundary(text, kRecordedBodyLimit));
  return text;
}

std::optional<std::string> recorded_body(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string text = recorded_text(bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

core::HttpRecord snapshot_request(const RequestView& request) {
  core::HttpRecord record;
  record.method.assign(request.method);
  record.url = redact_url_query(request.url);
  record.headers = redacted_request_headers(request.headers);
  if (request.body) {
    const std::optional<std::string> masked = redact_body_credentials(*request.body);
    // When redact_body_credentials returns nothing, the body is recorded as sent. Otherwise the
    // view points into `masked`, which has to outlive this call.
    record.body = recorded_body(masked ? std::string_view(*masked) : *request.body);
  }
  return record;
}

core::ResponseRecord snapshot_response(std::uint16_t status, HeaderList headers,
                                       std::string_view body) {
  core::ResponseRecord record;
  record.status = status;
  record.headers = std::move(headers);
  // A failed attempt's body is the server's words about the call, shown as its error is.
  record.body = recorded_body(core::redact_urls_in_text(body));
  return record;
}

void record_exchange(const std::optional<core::RecordingContext>& recording,
                     const RequestView& request, std::uint32_t attempt, std::uint64_t latency_ms,
                     std::string error, std::optional<core::ResponseRecord> response) {
  if (!recording || !recording->recorder) return;
  core::HttpExchange exchange;
  exchange.attempt = attempt;
  exchange.request = snapshot_request(request);
  exchange.response = std::move(response);
  exchange.timing.latency_ms = latency_ms;
  exchange.error = std::move(error);
  exchange.finalized = true;
  recording->recorder->exchange(recording->call_id, std::move(exchange));
}

// Nothing is masked or cut here and `finalized` stays as set, so the exchange must arrive with its
// headers and bodies already masked.
void record_final_exchange(const std::optional<core::RecordingContext>& recording,
                           core::HttpExchange exchange) {
  if (!recording || !recording->recorder) return;
  recording->recorder->exchange(recording->call_id, std::move(exchange));
}

void finalize_exchanges(const std::optional<core::RecordingContext>& recording) {
  if (!recording || !recording->recorder) return;
  recording->recorder->close_transport(recording->call_id);
}

}  // namespace qelvo::http
