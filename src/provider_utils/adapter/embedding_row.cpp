#include "provider_utils/adapter/embedding_row.hpp"

#include <algorithm>

namespace qelvo::adapter {

namespace {

std::vector<float> row_of(const json::Array& items) {
  // Sized once and written through a pointer: a row is thousands of numbers, and a push_back
  // each would test the capacity and store the size every time.
  std::vector<float> row(items.size());
  float* out = row.data();
  for (const json::Value& item : items) {
    if (item.is_double())
      *out++ = static_cast<float>(item.double_unchecked());
    else if (std::optional<double> number = item.get_double())
      *out++ = static_cast<float>(*number);
  }
  row.resize(static_cast<std::size_t>(out - row.data()));
  return row;
}

// How far past the next row `take` looks for its array: rows made of arrays that are no
// embedding (a reply's other lists of numbers) are passed over, without a search through all
// of them for each embedding that has no row.
constexpr std::size_t kLookAhead = 4;

}  // namespace

std::vector<float> embedding_row(const json::Value& array) {
  if (!array.is_array()) return {};
  return row_of(array.as_array());
}

void EmbeddingRows::completed(const json::Array& array) {
  // Only arrays that start with a number can be rows; an empty one has no place to know it by.
  if (array.empty() || !array.front().is_number()) return;
  rows_.push_back(Row{array.data(), row_of(array)});
}

void EmbeddingRows::dropped() {
  rows_.clear();
  next_ = 0;
}

std::vector<float> EmbeddingRows::take(const json::Value& value) {
  if (!value.is_array()) return {};
  const json::Array& items = value.as_array();
  if (!items.empty()) {
    const std::size_t stop = std::min(rows_.size(), next_ + kLookAhead);
    for (std::size_t i = next_; i < stop; ++i) {
      if (rows_[i].elements != items.data()) continue;
      next_ = i + 1;
      return std::move(rows_[i].numbers);
    }
  }
  return row_of(items);
}

}  // namespace qelvo::adapter
