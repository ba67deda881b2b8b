/*
 * Hands the text to the JSON layer's debug quoting, adding nothing itself.
 */
#include "providers/registry/quoted_literal.hpp"

#include "core/json/error.hpp"

namespace qelvo::providers::registry {

std::string quoted_literal(std::string_view text) {
  return json::quoted_debug(text);
}

}  // namespace qelvo::providers::registry
