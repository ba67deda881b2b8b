/*
 * Turns the mock's recorded requests into JSON values and looks up headers in them. A request
 * holds its headers as an array of name and value pairs, so repeated names stay separate and
 * countable.
 */
#include "testing/openai_mock.hpp"

#include <strings.h>

#include <stdexcept>

#include "core/json/parse.hpp"

namespace qelvo::providers::testing {

json::Array OpenAIMock::requests(std::string_view path) const {
  json::Expected<json::Value> all = json::parse(server_.requests(path));
  if (!all || !all->is_array()) throw std::runtime_error("mock requests are no JSON array");
  return std::move(all->as_array());
}

std::string header(const json::Value& request, std::string_view name) {
  for (const json::Value& pair : request.find("headers")->as_array()) {
    const std::string& key = pair.as_array()[0].as_string();
    // Sizes are compared first because strncasecmp alone would stop at a null and needs equal
    // lengths to rule out prefixes.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return pair.as_array()[1].as_string();
  }
  // Keeps a missing header distinct from one with an empty value.
  return "<absent>";
}

std::size_t header_count(const json::Value& request, std::string_view name) {
  std::size_t n = 0;
  for (const json::Value& pair : request.find("headers")->as_array()) {
    const std::string& key = pair.as_array()[0].as_string();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) ++n;
  }
  return n;
}

}  // namespace qelvo::providers::testing
