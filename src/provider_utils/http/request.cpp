#include "provider_utils/http/request.hpp"

#include <algorithm>

#include "core/encoding/utf8_text.hpp"
#include "core/json/text_buffer.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Fields that may appear only once in a request; a second line would leave the server to pick one
// (or to refuse the request), so the later value replaces the earlier.
bool is_singleton(std::string_view lower_name) {
  return lower_name == "authorization" || lower_name == "proxy-authorization" ||
         lower_name == "content-type" || lower_name == "content-length" || lower_name == "host";
}

// Header names are case-insensitive on the wire: two spellings of one name, or a second line of a
// singleton field, become one line at the first one's place holding the later value. Repeats in
// one spelling of any other name are all sent, in order.
void merge_repeats(WireHeaders& lines, const HeaderList& original) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size();) {
      if (lines[j].first != lines[i].first) {
        ++j;
        continue;
      }
      const bool same_spelling =
          j < original.size() && i < original.size() && original[i].first == original[j].first;
      if (same_spelling && !is_singleton(lines[i].first)) {
        ++j;
        continue;
      }
      lines[i].second = std::move(lines[j].second);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}

// Headers that frame the message or manage the connection. The transport sets them from the
// request it sends; a caller's value would let the body's real length and the announced one
// differ, and on a kept-alive connection the rest of the body would become the next request.
bool is_framing_header(std::string_view lower_name) {
  static constexpr std::string_view names[] = {
      "content-length", "transfer-encoding", "host", "connection",
      "keep-alive",     "upgrade",           "te",   "trailer",
      "expect",         "proxy-connection"};
  for (std::string_view n : names)
    if (lower_name == n) return true;
  return false;
}

}  // namespace

std::string json_body_text(const json::Value& value) {
  std::string text = json::take_text_buffer();
  json::write(text, value);
  return text;
}

JsonBody::JsonBody(const json::Value& value) : text(json_body_text(value)), written_from(&value) {}

bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) continue;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  return true;
}

std::string_view method_name(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::Get:
      return "get";
    case HttpMethod::Post:
      return "post";
    case HttpMethod::Put:
      return "put";
    case HttpMethod::Delete:
      return "delete";
    case HttpMethod::Patch:
      return "patch";
  }
  return "get";
}

std::string_view wire_method(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Patch:
      return "PATCH";
  }
  return "GET";
}

core::Result<WireRequest> build_client_request(const HttpRequest& request,
                                               std::optional<std::chrono::milliseconds> timeout) {
  WireRequest wire;
  wire.method = std::string(wire_method(request.method));
  wire.url = request.url;
  wire.timeout = timeout;
  wire.headers.reserve(request.headers.size() + 1);
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name))
      return std::unexpected(core::CoreError::invalid_argument("invalid header name: " + name));
    if (!is_valid_header_value(value)) {
      const std::string shown =
          core::is_sensitive_header(name) ? std::string(core::kRedacted) : value;
      return std::unexpected(
          core::CoreError::invalid_argument("invalid header value for " + name + ": " + shown));
    }
    std::string lower_name = lower(name);
    if (is_framing_header(lower_name))
      return std::unexpected(core::CoreError::invalid_argument("header not allowed: " + name +
                                                               " (the transport sets it)"));
    wire.headers.emplace_back(std::move(lower_name), value);
  }
  merge_repeats(wire.headers, request.headers);

  const auto has = [&](std::string_view n) {
    for (const auto& h : wire.headers)
      if (h.first == n) return true;
    return false;
  };
  if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    wire.body = json->text;
    if (!has("content-type")) wire.headers.emplace_back("content-type", "application/json");
  } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    // Appended after the adapter's headers; one Content-Type line only, this one.
    std::erase_if(wire.headers, [](const auto& h) { return h.first == "content-type"; });
    wire.headers.emplace_back("content-type", raw->content_type);
    wire.body = raw->bytes;
  }
  return wire;
}

std::uint64_t request_body_size(const HttpRequest& request) {
  if (const auto* json = std::get_if<JsonBody>(&request.body)) return json->text.size();
  if (const auto* raw = std::get_if<RawBody>(&request.body)) return raw->bytes.size();
  return 0;
}

std::optional<std::string_view> request_body_text(const RequestBody& body) {
  if (const auto* json = std::get_if<JsonBody>(&body)) return json->text.view();
  if (const auto* raw = std::get_if<RawBody>(&body)) return raw->bytes.view();
  return std::nullopt;
}

std::optional<std::string_view> request_body_text(const HttpRequest& request) {
  return request_body_text(request.body);
}

RequestView request_view(const HttpRequest& request) {
  return RequestView{method_name(request.method), request.url, request.headers,
                     request_body_text(request)};
}

CapturedReply capture_reply(std::string_view body) {
  // Text past the limit depends on no byte beyond limit + 3, and the text is never shorter than
  // the bytes: a longer body is cut whatever its rest holds.
  const std::size_t kept = std::min(body.size(), kRecordedBodyLimit + 4);
  return CapturedReply{std::string(body.substr(0, kept)), body.size() > kept};
}

SentRequest take_sent_request(HttpRequest& request) {
  return SentRequest{request.method, std::move(request.url), std::move(request.headers),
                     std::move(request.body)};
}

void record_response_exchange(const core::RecordingContext& recording, SentRequest request,
                              std::uint32_t attempt, std::uint16_t status, HeaderList headers,
                              std::optional<CapturedReply> body, std::uint64_t latency_ms,
                              bool finalized) {
  if (!recording.recorder) return;
  recording.recorder->exchange_built_later(
      recording.call_id,
      [request = std::move(request), attempt, status, headers = std::move(headers),
       body = std::move(body), latency_ms, finalized]() mutable {
        core::HttpExchange exchange;
        exchange.attempt = attempt;
        exchange.request =
            snapshot_request(RequestView{method_name(request.method), request.url, request.headers,
                                         request_body_text(request.body)});
        core::ResponseRecord response;
        response.status = status;
        mask_sensitive_values(headers);
        response.headers = std::move(headers);
        if (body) {
          std::string text = encoding::to_utf8_lossy(std::string_view(body->head));
          const bool cut = body->longer || text.size() > kRecordedBodyLimit;
          text.resize(encoding::truncate_at_char_boundary(text, kRecordedBodyLimit));
          response.body = std::move(text);
          if (cut) response.body_truncated = true;
        }
        exchange.response = std::move(response);
        exchange.timing.latency_ms = latency_ms;
        exchange.finalized = finalized;
        return exchange;
      });
}

std::string url_for_log(std::string_view url) {
  // No query at all, and what is left shown as every URL is (a fragment's token masked).
  if (auto parsed = url_without_query(url)) return core::redact_url(*parsed);
  return core::redact_url(url.substr(0, url.find('?')));
}

std::string host_for_log(std::string_view url) {
  if (auto host = url_host(url); host && !host->empty()) return *host;
  return "unknown";
}

std::string_view core_error_kind(const core::CoreError& error) noexcept {
  return error.kind();
}

}  // namespace qelvo::http
