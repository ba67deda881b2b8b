/*
 * Joins a fixed prefix, the provider id and the version with slashes: "azure" gives
 * "orbkit/azure/0.3.0".
 */
#include "providers/azure/user_agent.hpp"

#include <string>

namespace qelvo::providers::azure {

void add_user_agent_header(core::HeaderMap& headers, std::string_view provider) {
  std::string value = "orbkit/";
  value += provider;
  value += '/';
  value += kUserAgentVersion;
  headers.insert_or_assign("User-Agent", std::move(value));
}

}  // namespace qelvo::providers::azure
