#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

// The configuration of an OpenAI-compatible provider as the registry and the provider
// constructors hold it; OpenAI-compatible models report it as their record's provider_options.
struct ProviderOptions {
  std::optional<std::string> base_url;
  std::optional<HeaderMap> headers;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::uint32_t> max_retries;
  std::optional<json::Value> body_overrides;

  friend bool operator==(const ProviderOptions&, const ProviderOptions&) = default;
};

// The object with all six keys in declaration order, null for an absent one.
[[nodiscard]] json::Value provider_options_to_value(const ProviderOptions& options);

// A model's identity as recordings and traces store it.
struct ProviderRecord {
  std::string provider;
  std::string model_id;
  std::optional<std::string> base_url;
  // "explicit", "env:<VARIABLE>" or "unknown" (wrappers, which hold no credential).
  std::string api_key_source;
  // Capability settings of an OpenAI-compatible endpoint; absent for every other model.
  std::optional<json::Value> profile;
  // The adapter's request-shaping configuration, when it has one.
  std::optional<json::Value> provider_options;

  friend bool operator==(const ProviderRecord&, const ProviderRecord&) = default;
};

inline constexpr std::string_view kExplicitKeySource = "explicit";
inline constexpr std::string_view kUnknownKeySource = "unknown";

// The record of a model that wraps others (router, mixture of agents, replay): its own identity,
// no base URL, no credential, no profile or options.
[[nodiscard]] ProviderRecord wrapper_provider_record(std::string provider, std::string model_id);

// The key-source label of a configuration: its own label, else "explicit".
[[nodiscard]] std::string key_source_or_explicit(const std::optional<std::string>& source);

// The record's JSON object, keys in declaration order, null for an absent member.
[[nodiscard]] json::Value provider_record_to_value(const ProviderRecord& record);
// Reads a record back (from a recording); provider, model_id and api_key_source are required.
[[nodiscard]] json::Expected<ProviderRecord> read_provider_record(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::ProviderOptions> {
  using O = core::ProviderOptions;
  static constexpr std::string_view name = "ProviderOptions";
  static constexpr auto fields = std::tuple{
      field("base_url", &O::base_url),
      field("headers", &O::headers),
      field("organization", &O::organization),
      field("project", &O::project),
      field("max_retries", &O::max_retries),
      field_with<detail::BodyOverridesField>("body_overrides", &O::body_overrides),
  };
};

template <>
struct Record<core::ProviderRecord> {
  using R = core::ProviderRecord;
  static constexpr std::string_view name = "ProviderRecord";
  static constexpr auto fields = std::tuple{
      field("provider", &R::provider), field("model_id", &R::model_id),
      field("base_url", &R::base_url), field("api_key_source", &R::api_key_source),
      field("profile", &R::profile),   field("provider_options", &R::provider_options),
  };
};

}  // namespace qelvo::json
