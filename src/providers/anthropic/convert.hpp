#pragma once

// One model call as an Anthropic Messages request: the body, the call's warnings and the beta
// names the request needs. Both Anthropic models (direct and on AWS) build every request here.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/anthropic/detail/betas.hpp"

namespace qelvo::providers::anthropic {

struct MessagesRequest {
  std::vector<core::Warning> warnings;
  json::Value body;  // an object, keys in wire order, the call's body overrides merged last
  BetaSet betas;
};

[[nodiscard]] core::Result<MessagesRequest> build_messages_request(std::string_view model_id,
                                                                   const core::CallOptions& options,
                                                                   bool stream);

// Removes null members of every object at any depth; null array elements stay.
void remove_null_members(json::Value& value);

// The caller's camelCase MCP server entries (checked "mcpServers" records) in the API's
// snake_case form, key by key.
[[nodiscard]] json::Array convert_mcp_servers(const std::vector<adapter::Member>& servers);

}  // namespace qelvo::providers::anthropic
