#include "provider_utils/adapter/tool_input.hpp"

#include "core/json/parse.hpp"

namespace qelvo::adapter {

json::Value tool_input_from_arguments(const std::string& arguments) {
  if (arguments.empty()) return json::Value(json::Object{});
  if (json::Expected<json::Value> parsed = json::parse(arguments)) return std::move(*parsed);
  return json::Value(arguments);
}

}  // namespace qelvo::adapter
