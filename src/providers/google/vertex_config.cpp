/*
 * Turns a project, a location and a credential into what a Vertex AI request needs: a base URL, a
 * checked record, headers and a method URL. A config is built first, its base URL may then be
 * replaced, and validate_vertex_model turns it into the record that the header, URL and
 * provider-record functions read. Those later functions check nothing themselves, so text that
 * could redirect a request has to be refused in validate_vertex_model. Tuned models, told by the
 * start of their id, are barred from Express Mode keys there and get a shorter path when the URL
 * is made.
 */
#include "providers/google/vertex_config.hpp"

#include <utility>

#include "core/json/error.hpp"
#include "core/types/base_url.hpp"
#include "provider_utils/adapter/url_encoding.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::vertex {

namespace {

// Appended by vertex_base_url and cut off again by vertex_method_url for tuned models; the two
// must agree on this text or the cut finds nothing to remove.
constexpr std::string_view kPublisherSuffix = "/publishers/google";
constexpr std::string_view kTunedPrefix = "endpoints/";

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, compare as large numbers
// and pass; as negative chars they would count as control characters.
bool is_space_or_control(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

// True when the text could end a path early, start a query or fragment, or climb out of it.
bool escapes_path(std::string_view text, bool allow_slash) {
  for (unsigned char c : text) {
    if (c == '?' || c == '#' || is_space_or_control(c) || (!allow_slash && c == '/')) return true;
  }
  // Walks the segments between slashes and compares whole ones: "a/../b" is refused at its second
  // segment, while "a..b" is a single segment and passes. Text without a slash is one segment, so
  // a bare ".." is refused too.
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view segment = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

core::CoreError refused(std::string_view what, std::string_view value, std::string_view rule) {
  return core::CoreError::invalid_argument(
      json::cat({"Vertex AI ", what, " ", json::quoted_debug(value), " ", rule}));
}

bool is_tuned_model(std::string_view model_id) {
  return model_id.size() >= kTunedPrefix.size() && model_id.starts_with(kTunedPrefix);
}

}  // namespace

// Both arguments go in as they are, without escaping, and the location goes in twice, into the
// host (unless it is "global") and into the path.
std::string vertex_base_url(std::string_view project, std::string_view location) {
  std::string url = "https://";
  if (location == "global") {
    url += "aiplatform.googleapis.com";
  } else if (location == "us" || location == "eu") {
    url += "aiplatform.";
    url += location;
    url += ".rep.googleapis.com";
  } else {
    url += location;
    url += "-aiplatform.googleapis.com";
  }
  url += "/v1beta1/projects/";
  url += project;
  url += "/locations/";
  url += location;
  url += kPublisherSuffix;
  return url;
}

// Checks nothing: a bad project or location is stored here and reported only by
// validate_vertex_model.
VertexConfig new_vertex_config(std::string access_token, std::string project,
                               std::string location) {
  VertexConfig config;
  config.auth = AccessToken{std::move(access_token)};
  // The URL has to be made before the next two lines move the project and location out.
  config.base_url = vertex_base_url(project, location);
  config.project = std::move(project);
  config.location = std::move(location);
  config.retry = core::default_retry_settings();
  return config;
}

VertexConfig vertex_config_with_base_url(VertexConfig config, std::string_view base_url) {
  config.base_url = core::trim_trailing_slash(base_url);
  // Makes validate_vertex_model skip the location and project checks, since the old values stay in
  // the config but no longer shape the URL.
  config.custom_base_url = true;
  return config;
}

core::Result<GoogleVertexModelRecord> validate_vertex_model(const VertexConfig& config,
                                                            std::string model_id) {
  const bool express = std::holds_alternative<ApiKey>(config.auth);
  if (express && is_tuned_model(model_id))
    return std::unexpected(core::CoreError::invalid_argument(
        "Google Vertex tuned models do not support Express Mode API keys. Use standard Google "
        "Cloud credentials instead."));
  // The location names a host and the project a path segment: neither may change where the
  // request goes. A caller's own base URL carries neither.
  if (!config.custom_base_url) {
    if (!adapter::is_dns_label(config.location))
      return std::unexpected(refused("location", config.location,
                                     "is not a host label (letters, digits and inner hyphens)"));
    if (escapes_path(config.project, false))
      return std::unexpected(
          refused("project", config.project,
                  "must not hold \"/\", \"?\", \"#\", white space or control characters"));
  }
  // A slash is allowed here because a tuned id such as "endpoints/123" needs one. The check also
  // runs under a custom base URL, as the id is put into the method URL either way.
  if (escapes_path(model_id, true))
    return std::unexpected(
        refused("model id", model_id,
                "must not hold \"?\", \"#\", white space, control characters or a \"..\" segment"));

  GoogleVertexModelRecord record;
  record.express_mode = express;
  // The flag was read from the same variant, so each std::get asks for the alternative that is
  // held.
  record.credential =
      express ? std::get<ApiKey>(config.auth).key : std::get<AccessToken>(config.auth).token;
  record.base_url = config.base_url;
  record.api_key_source = config.api_key_source;
  record.retry = config.retry;
  record.model_id = std::move(model_id);
  return record;
}

http::HeaderList build_vertex_headers(const GoogleVertexModelRecord& model,
                                      const std::optional<core::HeaderMap>& call) {
  http::HeaderList list;
  list.emplace_back("Content-Type", "application/json");
  if (model.express_mode)
    list.emplace_back("x-goog-api-key", model.credential);
  else
    list.emplace_back("Authorization", "Bearer " + model.credential);
  if (call) {
    for (const auto& [name, value] : *call)
      list.emplace_back(name, value);
  }
  return list;
}

std::string vertex_method_url(const GoogleVertexModelRecord& model, bool stream) {
  std::string_view base = model.base_url;
  // For "endpoints/7" a base ending in "/locations/l/publishers/google" is cut to end in
  // "/locations/l". Only the local view shrinks, the record keeps its full base URL, and a custom
  // base without the suffix is used unchanged.
  if (is_tuned_model(model.model_id) && base.ends_with(kPublisherSuffix))
    base.remove_suffix(kPublisherSuffix.size());
  return google::google_method_url(base, model.model_id, stream);
}

core::ProviderRecord vertex_provider_record(const GoogleVertexModelRecord& model) {
  core::ProviderRecord record;
  record.provider = std::string(kVertexProviderId);
  record.model_id = model.model_id;
  record.base_url = model.base_url;
  record.api_key_source = core::key_source_or_explicit(model.api_key_source);
  // Only the kind of authentication is recorded here, not the credential.
  json::Object options;
  options.set("auth_kind", model.express_mode ? "api_key" : "bearer_token");
  record.provider_options = json::Value(std::move(options));
  return record;
}

}  // namespace qelvo::providers::vertex
