#include "provider_utils/adapter/embedding_row.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "core/json/write.hpp"

namespace qelvo::adapter {

namespace {

EmbeddingRow row_of(const json::Array& items) {
  // Sized once and written through a pointer: a row is thousands of numbers, and a push_back
  // each would test the capacity and store the size every time.
  EmbeddingRow row{std::vector<float>(items.size())};
  float* out = row.numbers.data();
  for (const json::Value& item : items) {
    if (item.is_double())
      *out++ = static_cast<float>(item.double_unchecked());
    else if (std::optional<double> number = item.get_double())
      *out++ = static_cast<float>(*number);
    else
      return EmbeddingRow{{}, false};
  }
  return row;
}

// How far past the next row `take` looks for its array: rows made of arrays that are no
// embedding (a reply's other lists of numbers) are passed over, without a search through all
// of them for each embedding that has no row.
constexpr std::size_t kLookAhead = 4;

// "openai returned 2 embeddings for 3 inputs", then ", <fault>" when one is given.
core::CoreError unpaired(const EmbeddingInputs& inputs, std::size_t vectors,
                         std::string_view fault = {}) {
  std::string text =
      fmt::format("{} returned {} {}{}embedding{} for {} input{}", inputs.provider, vectors,
                  inputs.type, inputs.type.empty() ? "" : " ", vectors == 1 ? "" : "s",
                  inputs.count, inputs.count == 1 ? "" : "s");
  if (!fault.empty()) fmt::format_to(std::back_inserter(text), ", {}", fault);
  return core::CoreError::invalid_response_data(std::move(text));
}

// The paired vectors, or the refusal naming the first input whose vector is not numeric.
core::Result<std::vector<std::vector<float>>> numeric_vectors(const EmbeddingInputs& inputs,
                                                              std::vector<EmbeddingRow> rows) {
  std::vector<std::vector<float>> vectors(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].numeric) {
      return std::unexpected(core::CoreError::invalid_response_data(
          fmt::format("{} returned a {}{}vector that is not a list of numbers for input {}",
                      inputs.provider, inputs.type, inputs.type.empty() ? "" : " ", i)));
    }
    vectors[i] = std::move(rows[i].numbers);
  }
  return vectors;
}

}  // namespace

EmbeddingRow embedding_row(const json::Value& array) {
  if (!array.is_array()) return EmbeddingRow{{}, false};
  return row_of(array.as_array());
}

std::optional<EmbeddingRow> embedding_vector(const json::Value* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  return row_of(value->as_array());
}

core::Result<std::vector<std::vector<float>>> one_vector_per_input(
    const EmbeddingInputs& inputs, std::vector<std::optional<EmbeddingRow>> embeddings) {
  const std::size_t count = embeddings.size();
  if (count != inputs.count) return std::unexpected(unpaired(inputs, count));
  std::vector<EmbeddingRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!embeddings[i])
      return std::unexpected(unpaired(inputs, count, fmt::format("no vector in embedding {}", i)));
    rows[i] = std::move(*embeddings[i]);
  }
  return numeric_vectors(inputs, std::move(rows));
}

core::Result<std::vector<std::vector<float>>> vectors_by_index(const EmbeddingInputs& inputs,
                                                               std::vector<IndexedVector> vectors) {
  const std::size_t count = vectors.size();
  if (count != inputs.count) return std::unexpected(unpaired(inputs, count));
  const bool numbered =
      std::ranges::any_of(vectors, [](const IndexedVector& v) { return v.index != nullptr; });
  std::vector<EmbeddingRow> ordered(count);
  if (!numbered) {
    for (std::size_t i = 0; i < count; ++i)
      ordered[i] = std::move(vectors[i].vector);
    return numeric_vectors(inputs, std::move(ordered));
  }
  std::vector<bool> taken(count);
  for (std::size_t i = 0; i < count; ++i) {
    const json::Value* index = vectors[i].index;
    if (index == nullptr)
      return std::unexpected(unpaired(inputs, count, fmt::format("no index on embedding {}", i)));
    if (!index->is_integer()) {
      return std::unexpected(
          unpaired(inputs, count, fmt::format("index {} not an integer", json::write(*index))));
    }
    const std::optional<std::uint64_t> at = index->get_u64();
    if (!at || *at >= count) {
      return std::unexpected(
          unpaired(inputs, count, fmt::format("index {} out of range", json::write(*index))));
    }
    if (taken[*at])
      return std::unexpected(unpaired(inputs, count, fmt::format("index {} twice", *at)));
    taken[*at] = true;
    ordered[*at] = std::move(vectors[i].vector);
  }
  return numeric_vectors(inputs, std::move(ordered));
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

EmbeddingRow EmbeddingRows::take(const json::Value& value) {
  if (!value.is_array()) return embedding_row(value);
  const json::Array& items = value.as_array();
  if (!items.empty()) {
    const std::size_t stop = std::min(rows_.size(), next_ + kLookAhead);
    for (std::size_t i = next_; i < stop; ++i) {
      if (rows_[i].elements != items.data()) continue;
      next_ = i + 1;
      return std::move(rows_[i].row);
    }
  }
  return row_of(items);
}

}  // namespace qelvo::adapter
