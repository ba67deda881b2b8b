#pragma once

// The live-search settings, the function tools and the tool choice of an xAI request.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::xai::detail {

// The "search_parameters" object from the caller's camelCase "searchParameters" record (checked),
// its values copied as they are.
[[nodiscard]] json::Value build_xai_search_parameters(const adapter::Member& search,
                                                      std::vector<core::Warning>& warnings);

// One element of "sources": "type", then the members its type takes, under snake_case names; a
// key of another type's, or "xHandles" beside "includedXHandles", is warned about by its path
// (`place` holds the element's, with its trailing ".").
[[nodiscard]] json::Value convert_xai_search_source(const adapter::Member& source,
                                                    std::string_view place,
                                                    std::vector<core::Warning>& warnings);

// A copy of a schema without any "additionalProperties": false, at every depth.
[[nodiscard]] json::Value strip_false_additional_properties(const json::Value& schema);

struct PreparedTools {
  std::optional<json::Array> tools;        // absent, or at least one function tool
  std::optional<json::Value> tool_choice;  // present exactly when tools are
  std::vector<core::Warning> warnings;     // one per provider-defined tool
};

// The function tools in order; a provider-defined tool is left out with a warning.
[[nodiscard]] PreparedTools prepare_xai_tools(const std::optional<std::vector<core::Tool>>& tools,
                                              const core::ToolChoice& choice);

}  // namespace qelvo::providers::xai::detail
