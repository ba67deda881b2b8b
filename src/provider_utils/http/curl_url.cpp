// The URL pieces of the client's messages and logs, parsed with curl's URL API.

#include <algorithm>
#include <string>

#include <curl/curl.h>

#include "core/encoding/percent.hpp"
#include "provider_utils/http/curl_client.hpp"
#include "provider_utils/http/detail/curl_engine.hpp"

namespace qelvo::http {

using detail::ascii_lower;
using detail::UrlHandle;

namespace {
// Parses for a log line the way a WHATWG URL parser serialises: surrounding blanks and control
// characters and inner tabs and line breaks dropped, the host in lower case, a scheme's default
// port left out, spaces and non-ASCII bytes percent-encoded, and no user information (it is
// replaced by "***", so that a password in a base URL never reaches a log).
bool parse_for_log(UrlHandle& u, std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
    url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
    url.remove_suffix(1);
  // Past the authority, bytes of the path percent-encode set are encoded with upper-case digits.
  const std::size_t scheme_end = url.find("://");
  const std::size_t path_start =
      std::min(url.size(),
               scheme_end == std::string_view::npos ? 0 : url.find_first_of("/?#", scheme_end + 3));
  const auto without_breaks = [](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
      if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
  };
  std::string cleaned = without_breaks(url.substr(0, path_start));
  encoding::percent_encode_to(cleaned, without_breaks(url.substr(path_start)),
                              encoding::PercentKeep::Visible);
  if (!u.set(cleaned, CURLU_NON_SUPPORT_SCHEME)) return false;
  if (auto host = u.get(CURLUPART_HOST)) {
    for (auto& c : *host)
      c = ascii_lower(c);
    curl_url_set(u.h, CURLUPART_HOST, host->c_str(), 0);
  }
  if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD)) {
    curl_url_set(u.h, CURLUPART_USER, "***", 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
  }
  curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
  return true;
}
}  // namespace

std::optional<std::string> url_without_query(std::string_view url) {
  UrlHandle u;
  if (!parse_for_log(u, url)) return std::nullopt;
  curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0);
  return u.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

namespace detail {
std::string proxy_for_log(std::string_view url) {
  // A proxy given as "host:port" is an http one, as curl reads it.
  const std::string full =
      url.find("://") == std::string_view::npos ? "http://" + std::string(url) : std::string(url);
  return url_without_query(full).value_or("(unparsable URL)");
}
}  // namespace detail

std::optional<std::string> url_host(std::string_view url) {
  UrlHandle u;
  if (!parse_for_log(u, url)) return std::nullopt;
  return u.get(CURLUPART_HOST);
}

}  // namespace qelvo::http
