#pragma once

// The failure text of a read, or a marker when the read unexpectedly succeeded, so that a table
// of refused inputs can compare texts directly.

#include <string>

#include "core/json/error.hpp"

namespace qelvo::core::testing {

template <class T>
std::string failure_of(const json::Expected<T>& result) {
  return result ? std::string("<read succeeded>") : result.error().message;
}

template <class T>
std::string positioned_failure_of(const json::Expected<T>& result) {
  return result ? std::string("<read succeeded>") : result.error().to_string();
}

}  // namespace qelvo::core::testing
