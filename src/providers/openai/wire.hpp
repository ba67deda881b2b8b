#pragma once

// The records of the model list: its entries keep only what the adapter reads, every other
// member is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::providers::openai {

struct ModelEntry {
  std::string id;
  std::optional<std::string> owned_by;
  std::optional<std::uint64_t> created;

  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

struct ModelsListResponse {
  std::vector<ModelEntry> data;
};

// Reads the model list straight from the body text, so a repeated member fails and every failure
// carries its line and column.
[[nodiscard]] json::Expected<ModelsListResponse> read_models_list(std::string_view text);

}  // namespace qelvo::providers::openai

namespace qelvo::json {

template <>
struct Record<providers::openai::ModelEntry> {
  using R = providers::openai::ModelEntry;
  static constexpr std::string_view name = "ModelEntry";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("owned_by", &R::owned_by),
                                            field("created", &R::created)};
};

template <>
struct Record<providers::openai::ModelsListResponse> {
  static constexpr std::string_view name = "ModelsListResponse";
  static constexpr auto fields =
      std::tuple{field("data", &providers::openai::ModelsListResponse::data, defaulted)};
};

}  // namespace qelvo::json
