#pragma once

#include <string_view>

namespace qelvo::providers::registry {

// The built-in provider registry document (a JSON array of 251 rows, UTF-8, CR LF line ends),
// compiled into the library. Only the text: it is parsed once, on the first lookup by name.
std::string_view builtin_registry_document();

}  // namespace qelvo::providers::registry
