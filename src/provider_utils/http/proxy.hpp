#pragma once
// The process-wide proxy setting, given once as JSON through init_proxy, and the choice of the
// proxy each shared client uses: the setting when it names a usable proxy, otherwise the
// conventional environment variables, read when the client is built.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "provider_utils/http/curl_client.hpp"

namespace qelvo::http {

struct ProxyConfig {
  std::optional<std::string> http_url;   // for http:// requests
  std::optional<std::string> https_url;  // for https:// requests
  std::optional<std::string> all_url;    // for each scheme whose own field is absent
  std::optional<std::string> no_proxy;   // exclusion list attached to every proxy added

  bool operator==(const ProxyConfig&) const = default;
};

// Stores `config` when nothing is stored yet and returns true; otherwise discards it (false).
bool set_proxy_config(ProxyConfig config);
// A copy of the stored setting; all fields absent when none is stored (or a store is under way).
ProxyConfig current_proxy_config();

// Reads the JSON form: an object with the four optional keys (null counts as absent) or an array
// of exactly four strings or nulls in field order. Fails with InvalidArgument "invalid proxy
// config JSON: " and the JSON reader's text; a URL that makes no proxy (parse_proxy_url) with
// InvalidArgument "invalid proxy config: " naming its key, since requests of its scheme would
// go direct without a word.
core::Result<ProxyConfig> read_proxy_config(std::string_view text);

// Which of the shared clients exist (client.hpp tells).
struct SharedClientsBuilt {
  bool request = false;
  bool stream = false;
};

// What storing `config` would leave undone, one Other warning each: a setting stored before wins
// for the life of the process (a different one is discarded); a client already built keeps the
// proxies it was built with; a `no_proxy` beside no proxy URL applies to nothing, the
// environment's variables deciding then.
std::vector<core::Warning> unapplied_proxy_warnings(const ProxyConfig& config,
                                                    SharedClientsBuilt built);

// A proxy URL as curl should get it, or std::nullopt when it is unusable: a value without a
// scheme is read as "http://" + value; the scheme must be http, https or socks4/4a/5/5h, and a
// host must be present.
std::optional<std::string> parse_proxy_url(std::string_view value);

// An environment variable: its upper-case name first, then the lower-case one; empty counts as
// unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view upper)>;
std::optional<std::string> process_env(std::string_view upper);

struct ProxyRoutes {
  std::optional<ProxyRoute> http;
  std::optional<ProxyRoute> https;

  bool operator==(const ProxyRoutes&) const = default;
};

// The proxies of a client built under `config`. A set field never falls back to all_url; an
// unusable URL adds nothing. When nothing was added, ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY decide instead.
ProxyRoutes choose_proxy_routes(const ProxyConfig& config, const EnvLookup& env = process_env);

}  // namespace qelvo::http

namespace qelvo::json {
template <>
struct Record<http::ProxyConfig> {
  static constexpr std::string_view name = "ProxyConfig";
  static constexpr auto fields = std::tuple{
      field("http_url", &http::ProxyConfig::http_url, array_required),
      field("https_url", &http::ProxyConfig::https_url, array_required),
      field("all_url", &http::ProxyConfig::all_url, array_required),
      field("no_proxy", &http::ProxyConfig::no_proxy, array_required),
  };
};
}  // namespace qelvo::json
