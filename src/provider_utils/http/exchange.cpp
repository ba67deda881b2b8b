#include "provider_utils/http/exchange.hpp"

#include <algorithm>

#include "core/recording/redact.hpp"
#include "provider_utils/http/body_redaction.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/utf8_text.hpp"

namespace qelvo::http {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string masked(std::string_view name, std::string value) {
  return core::is_sensitive_header(name) ? std::string(core::kRedacted) : std::move(value);
}

// Percent-decodes a query parameter name just enough to judge it ("api%5Fkey" is still a key).
std::string decode_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      i += 2;
    } else if (name[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

std::string response_header_text(std::string_view value) {
  return is_usable_header_value(value) ? std::string(value) : std::string();
}

std::unordered_map<std::string, std::string> response_header_map(const HeaderList& headers) {
  std::unordered_map<std::string, std::string> map;
  map.reserve(headers.size());
  for (const auto& [name, value] : headers) {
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
    std::string text = masked(lower, response_header_text(value));
    out.emplace_back(std::move(lower), std::move(text));
  }
  return out;
}

HeaderList redacted_header_map(const std::unordered_map<std::string, std::string>& map) {
  HeaderList out;
  out.reserve(map.size());
  for (const auto& [name, value] : map)
    out.emplace_back(name, masked(name, value));
  return out;
}

std::string without_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::string out(url.substr(0, start));
  out.append("***");
  out.append(url.substr(at));
  return out;
}

std::string redact_url_query(std::string_view text) {
  const std::string masked_url = without_userinfo(text);
  const std::string_view url = masked_url;
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::size_t end = url.find('#', q);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, q + 1));
  std::size_t pos = q + 1;
  while (pos <= end) {
    std::size_t amp = url.find('&', pos);
    if (amp == std::string_view::npos || amp > end) amp = end;
    const std::string_view param = url.substr(pos, amp - pos);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos &&
        core::is_sensitive_header(decode_name(param.substr(0, eq)))) {
      out.append(param.substr(0, eq + 1)).append(core::kRedacted);
    } else {
      out.append(param);
    }
    if (amp < end) out.push_back('&');
    pos = amp + 1;
  }
  out.append(url.substr(end));
  return out;
}

std::string recorded_text(std::string_view bytes) {
  // Output past the limit depends on no input byte beyond limit + 3, so the rest is never decoded.
  std::string text = to_utf8_lossy(bytes.substr(0, std::min(bytes.size(), kRecordedBodyLimit + 4)));
  text.resize(truncate_at_char_boundary(text, kRecordedBodyLimit));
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
  if (request.body) record.body = recorded_body(redact_body_credentials(*request.body));
  return record;
}

core::ResponseRecord snapshot_response(std::uint16_t status, HeaderList headers,
                                       std::string_view body) {
  core::ResponseRecord record;
  record.status = status;
  record.headers = std::move(headers);
  record.body = recorded_body(body);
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
