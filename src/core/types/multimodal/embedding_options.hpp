#pragma once

// The request of a text-embedding call and the token usage of its result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

struct EmbeddingCallOptions {
  std::vector<std::string> values;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<HeaderMap> headers;
  // Never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// The input tokens the provider counted for one embedding call.
struct EmbeddingUsage {
  std::uint32_t tokens = 0;
  friend bool operator==(const EmbeddingUsage&, const EmbeddingUsage&) = default;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<EmbeddingCallOptions> read_embedding_call_options(
    std::string_view text);

// {"tokens":n}.
[[nodiscard]] std::string write_embedding_usage(const EmbeddingUsage& usage);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::EmbeddingCallOptions> {
  using O = core::EmbeddingCallOptions;
  static constexpr std::string_view name = "EmbeddingCallOptions";
  static constexpr auto fields = std::tuple{
      field("values", &O::values),
      field("provider_options", &O::provider_options, array_required),
      field("headers", &O::headers, array_required),
  };
};

template <>
struct Record<core::EmbeddingUsage> {
  static constexpr std::string_view name = "EmbeddingUsage";
  static constexpr auto fields = std::tuple{field("tokens", &core::EmbeddingUsage::tokens)};
};

}  // namespace qelvo::json
