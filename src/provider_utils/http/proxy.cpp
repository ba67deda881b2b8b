/*
 * Holds one proxy setting for the life of the process and turns it, or else the environment, into
 * a route for http and a route for https requests. JSON text is checked by read_proxy_config,
 * stored by set_proxy_config and resolved by choose_proxy_routes, with libcurl's URL parser
 * judging each URL both when read and when resolved. unapplied_proxy_warnings has to be asked
 * before the store: afterwards it finds the same setting in place and no longer reports clients
 * built too early.
 */
#include "provider_utils/http/proxy.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "core/encoding/redaction.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace qelvo::http {

namespace {

// 0: empty, 1: a store is under way, 2: stored (and never changed again).
std::atomic<int> g_proxy_state{0};
// Needs no lock: only the thread that moved the state from 0 to 1 writes it, and readers touch it
// only after seeing 2. The release store of 2 pairs with their acquire load, so it must stay after
// the assignment.
ProxyConfig g_proxy;

std::optional<ProxyRoute> route_for(const std::optional<std::string>& url,
                                    const std::optional<std::string>& no_proxy) {
  if (!url) return std::nullopt;
  auto parsed = parse_proxy_url(*url);
  if (!parsed) return std::nullopt;
  return ProxyRoute{std::move(*parsed), no_proxy};
}

}  // namespace

bool set_proxy_config(ProxyConfig config) {
  int expected = 0;
  // Of several callers at once, one gets from 0 to 1; the others return false at once, perhaps
  // before the winner's setting can be read.
  if (!g_proxy_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  g_proxy = std::move(config);
  g_proxy_state.store(2, std::memory_order_release);
  return true;
}

ProxyConfig current_proxy_config() {
  if (g_proxy_state.load(std::memory_order_acquire) != 2) return {};
  return g_proxy;
}

core::Result<ProxyConfig> read_proxy_config(std::string_view text) {
  auto config = json::from_text<ProxyConfig>(text);
  if (!config)
    return std::unexpected(core::CoreError::invalid_argument("invalid proxy config JSON: " +
                                                             config.error().to_string()));
  const std::pair<std::string_view, const std::optional<std::string>*> urls[] = {
      {"http_url", &config->http_url},
      {"https_url", &config->https_url},
      {"all_url", &config->all_url}};
  for (const auto& [key, url] : urls) {
    if (!*url || parse_proxy_url(**url)) continue;
    // Quoted as a URL, scheme or none: the setting reads `user:password@host:port` as one, which
    // the masking of free text does not take for a URL.
    return std::unexpected(core::CoreError::invalid_argument(json::cat(
        {"invalid proxy config: ",
         json::wrong_value_text(key, json::Value(encoding::redact_url(**url)),
                                "a proxy URL with a host, of the scheme http, https, socks4, "
                                "socks4a, socks5 or socks5h (none: http)")})));
  }
  return std::move(*config);
}

std::vector<core::Warning> unapplied_proxy_warnings(const ProxyConfig& config,
                                                    SharedClientsBuilt built) {
  std::vector<core::Warning> out;
  // The lookup that finds nothing keeps the environment out, so the routes show what this setting
  // names by itself.
  const ProxyRoutes named = choose_proxy_routes(
      config, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  const bool names_a_proxy = named.http || named.https;
  if (config.no_proxy && !names_a_proxy)
    out.push_back(core::Warning::other(
        "`no_proxy` applies to the proxies this setting names, and it names none: the proxy "
        "variables of the environment (with their own NO_PROXY) decide"));
  // State 1 counts as taken too, because the store under way will win. An equal setting already
  // stored draws no warning here.
  if (g_proxy_state.load(std::memory_order_acquire) != 0) {
    if (current_proxy_config() != config)
      out.push_back(core::Warning::other(
          "a proxy setting is already in place and holds for the life of the process: this one "
          "is ignored"));
    return out;
  }
  if (!names_a_proxy || (!built.request && !built.stream)) return out;
  if (built.request && built.stream) {
    out.push_back(core::Warning::other(
        "the setting reaches no request: the clients of plain requests and of streams were each "
        "built at the first request of its kind, before it, and keep the proxies they were "
        "built with"));
  } else if (built.request) {
    out.push_back(core::Warning::other(
        "the setting reaches streams only: the client of plain requests (generate and media "
        "calls) was built at the first of them, before it, and keeps the proxies it was built "
        "with"));
  } else {
    out.push_back(core::Warning::other(
        "the setting reaches plain requests only: the client of streams was built at the first "
        "stream, before it, and keeps the proxies it was built with"));
  }
  return out;
}

std::optional<std::string> parse_proxy_url(std::string_view value) {
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // The flag lets libcurl parse schemes it has no transfer protocol for, such as socks5; the list
  // below then decides which are accepted.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which curl_free
    // accepts. `full` is the URL as libcurl reassembles it, copied into `out` before it is freed.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      const std::string_view s(scheme);
      if (s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" ||
          s == "socks5h")
        out = std::string(full);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> process_env(std::string_view upper) {
  std::string name(upper);
  // An empty upper-case variable does not hide the lower-case one: with HTTP_PROXY="" and
  // http_proxy set, the latter is returned.
  if (const char* v = std::getenv(name.c_str()); v && *v) return std::string(v);
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (const char* v = std::getenv(name.c_str()); v && *v) return std::string(v);
  return std::nullopt;
}

ProxyRoutes choose_proxy_routes(const ProxyConfig& config, const EnvLookup& env) {
  ProxyRoutes routes;
  routes.http = route_for(config.http_url ? config.http_url : config.all_url, config.no_proxy);
  routes.https = route_for(config.https_url ? config.https_url : config.all_url, config.no_proxy);
  // One route from the setting is enough to shut out the environment for both schemes: with only
  // http_url given, https requests go direct even if HTTPS_PROXY is set.
  if (routes.http || routes.https) return routes;

  const auto all = env("ALL_PROXY");
  const auto no_proxy = env("NO_PROXY");
  auto http = env("HTTP_PROXY");
  auto https = env("HTTPS_PROXY");
  // ALL_PROXY fills in only for a missing variable; an HTTP_PROXY that is set but unusable yields
  // no http route. The setting's own no_proxy plays no part here.
  routes.http = route_for(http ? http : all, no_proxy);
  routes.https = route_for(https ? https : all, no_proxy);
  return routes;
}

}  // namespace qelvo::http
