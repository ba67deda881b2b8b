#pragma once
// Embedding vectors as the providers' JSON replies hold them: arrays of numbers.

#include <vector>

#include "core/json/value.hpp"

namespace qelvo::adapter {

// The numbers of an array, in order, each narrowed to a 32-bit float; elements that are not
// numbers are skipped, and a value that is no array gives an empty vector.
[[nodiscard]] std::vector<float> embedding_row(const json::Value& array);

}  // namespace qelvo::adapter
