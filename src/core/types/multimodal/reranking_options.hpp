/*
 * Defines what a reranking call is given and how that is read from JSON. The documents are one of
 * two alternatives, so they have a Reader of their own that picks one by its tag, while the Record
 * specialisations list the keys of the plain structs. Because the abort signal has no entry there,
 * code that starts from JSON has to set it after reading.
 */
#pragma once

// The request of a reranking call and the documents it orders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

namespace reranking_documents {
// Plain texts.
struct Text {
  // Spelled like the Record name below and the entry in the Reader's table; change the three
  // together.
  static constexpr std::string_view tag = "Text";
  std::vector<std::string> values;
  friend bool operator==(const Text&, const Text&) = default;
};
// Structured values; any JSON value is accepted as a document.
struct Object {
  static constexpr std::string_view tag = "Object";
  std::vector<json::Value> values;
  friend bool operator==(const Object&, const Object&) = default;
};
}  // namespace reranking_documents

// {"Text": {"values": [...]}} or {"Object": {"values": [...]}}; a bare array is refused.
struct RerankingDocuments : std::variant<reranking_documents::Text, reranking_documents::Object> {
  using variant_type = std::variant<reranking_documents::Text, reranking_documents::Object>;
  using Text = reranking_documents::Text;
  using Object = reranking_documents::Object;
  using variant_type::variant_type;
};

struct RerankingCallOptions {
  RerankingDocuments documents;
  std::string query;
  // Absent and 0 are different states, and this type can hold both.
  std::optional<std::uint32_t> top_n;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<HeaderMap> headers;
  // Never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<RerankingCallOptions> read_reranking_call_options(
    std::string_view text);
// The whole text must be the tagged object itself, not a request that contains it.
[[nodiscard]] json::Expected<RerankingDocuments> read_reranking_documents(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::reranking_documents::Text> {
  static constexpr std::string_view name = "Text";
  static constexpr std::string_view description = "struct variant RerankingDocuments::Text";
  static constexpr auto fields =
      std::tuple{field("values", &core::reranking_documents::Text::values)};
};

template <>
struct Record<core::reranking_documents::Object> {
  static constexpr std::string_view name = "Object";
  static constexpr std::string_view description = "struct variant RerankingDocuments::Object";
  static constexpr auto fields =
      std::tuple{field("values", &core::reranking_documents::Object::values)};
};

// Declared in the header so that code which reads these documents sees the specialisation before
// it is instantiated; the table of alternatives stays with the definition.
template <>
struct Reader<core::RerankingDocuments> {
  static Expected<core::RerankingDocuments> read(Input in);
};

// A new member of the struct is not read until it has an entry here.
template <>
struct Record<core::RerankingCallOptions> {
  using O = core::RerankingCallOptions;
  static constexpr std::string_view name = "RerankingCallOptions";
  static constexpr auto fields = std::tuple{
      field("documents", &O::documents),
      field("query", &O::query),
      field("top_n", &O::top_n, array_required),
      field("provider_options", &O::provider_options, array_required),
      field("headers", &O::headers, array_required),
  };
};

}  // namespace qelvo::json
