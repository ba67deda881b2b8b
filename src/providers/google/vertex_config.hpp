#pragma once

// What a Vertex AI call is addressed with: the configuration (bearer token or Express Mode key,
// the base URL derived from project and location), the checked model record, the header list,
// the request URL and the provider record.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/http/exchange.hpp"

namespace qelvo::providers::vertex {

inline constexpr std::string_view kVertexProviderId = "google.vertex";

struct AccessToken {
  std::string token;  // sent as "Authorization: Bearer <token>"
};
struct ApiKey {
  std::string key;  // an Express Mode key, sent as "x-goog-api-key"
};
using VertexAuth = std::variant<AccessToken, ApiKey>;

struct VertexConfig {
  VertexAuth auth;
  std::string base_url;  // no trailing "/"; ends with "/publishers/google" by default
  std::string project;
  std::string location;
  std::optional<std::string> api_key_source;
  core::RetrySettings retry;
  // The caller replaced the base URL: project and location then reach no URL.
  bool custom_base_url = false;
};

// The model record; the project and location live on only in the base URL.
struct GoogleVertexModelRecord {
  bool express_mode = false;
  std::string credential;
  std::string base_url;
  std::optional<std::string> api_key_source;
  core::RetrySettings retry;
  std::string model_id;
};

// "global" serves from the global host, "us" and "eu" from their multi-region hosts, every other
// location from "<location>-aiplatform.googleapis.com"; then "/v1beta1/projects/<project>/
// locations/<location>/publishers/google".
[[nodiscard]] std::string vertex_base_url(std::string_view project, std::string_view location);
[[nodiscard]] VertexConfig new_vertex_config(std::string access_token, std::string project,
                                             std::string location);
// Replaces the whole base URL (less one trailing "/"): it must already end where the default
// one ends, with "/publishers/google".
[[nodiscard]] VertexConfig vertex_config_with_base_url(VertexConfig config,
                                                       std::string_view base_url);

// The model record, or InvalidArgument for a tuned model ("endpoints/...") with an Express Mode
// key, and for arguments that would change the host or the path of the request: a location that
// is not a DNS label or a project with "/", "?", "#", white space or control characters (both
// only while they make the base URL), and a model id with "?", "#", white space, control
// characters or a ".." segment.
[[nodiscard]] core::Result<GoogleVertexModelRecord> validate_vertex_model(
    const VertexConfig& config, std::string model_id);

// ("Content-Type", "application/json"), the authentication pair, then the call's headers, none
// replacing another.
[[nodiscard]] http::HeaderList build_vertex_headers(const GoogleVertexModelRecord& model,
                                                    const std::optional<core::HeaderMap>& call);

// The method URL; a tuned model ("endpoints/...") is called under the location path, without
// "/publishers/google".
[[nodiscard]] std::string vertex_method_url(const GoogleVertexModelRecord& model, bool stream);

[[nodiscard]] core::ProviderRecord vertex_provider_record(const GoogleVertexModelRecord& model);

}  // namespace qelvo::providers::vertex
