/*
 * Reads a web-search request from JSON text, following its Record.
 */
#include "core/types/multimodal/search_options.hpp"

namespace qelvo::core {

json::Expected<SearchCallOptions> read_search_call_options(std::string_view text) {
  return json::from_text<SearchCallOptions>(text);
}

}  // namespace qelvo::core
