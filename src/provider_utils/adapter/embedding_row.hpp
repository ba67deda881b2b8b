#pragma once
// Embedding vectors as the providers' JSON replies hold them: arrays of numbers, and the rule
// that a reply gives exactly one vector per input, in the inputs' order.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/array_watcher.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::adapter {

// The numbers of an array, in order, each narrowed to a 32-bit float. An array that holds
// anything but numbers (a string, null, a boolean, a list, an object) is not `numeric`, and its
// numbers are none: without the element that is no number, every later one would stand in
// another dimension. A value that is no array is not numeric either.
struct EmbeddingRow {
  std::vector<float> numbers;
  bool numeric = true;

  bool operator==(const EmbeddingRow&) const = default;
};
[[nodiscard]] EmbeddingRow embedding_row(const json::Value& array);

// A reply's vector: the row of an array; any other value (or none) is no vector.
[[nodiscard]] std::optional<EmbeddingRow> embedding_vector(const json::Value* value);

// What a reply answers: the provider (its id, as results carry it), how many inputs the request
// sent, and the embedding type when the provider answers by type (Cohere's "float"). These are
// the words of the refusal when a reply cannot be paired with its inputs one to one.
struct EmbeddingInputs {
  std::string_view provider;
  std::size_t count = 0;
  std::string_view type = {};
};

// The embeddings of a reply that answers in the inputs' order, each the vector of its element
// (nullopt: the element holds none). Fewer or more elements than inputs is invalid_response_data
// naming both counts ("cohere returned 2 float embeddings for 3 inputs"), and so is an element
// without a vector (", no vector in embedding 1"): a caller zips its inputs with the vectors and
// must never pair them wrongly. Once paired, a vector that is not numeric is
// invalid_response_data naming the first input it answers ("cohere returned a float vector that
// is not a list of numbers for input 1").
[[nodiscard]] core::Result<std::vector<std::vector<float>>> one_vector_per_input(
    const EmbeddingInputs& inputs, std::vector<std::optional<EmbeddingRow>> embeddings);

// A vector with the member of its reply that names the input it answers (null when it has none).
struct IndexedVector {
  const json::Value* index = nullptr;
  EmbeddingRow vector;
};

// A reply's vectors put in the order of their indices. As one_vector_per_input, and besides:
// every vector names an integer index below the count, each index once; the refusal names the
// counts and the fault ("openai returned 3 embeddings for 3 inputs, index 1 twice"). A reply in
// which no vector has an index (a compatible endpoint that numbers none) keeps its order. The
// input a vector that is not numeric is named by is the one its index pairs it with.
[[nodiscard]] core::Result<std::vector<std::vector<float>>> vectors_by_index(
    const EmbeddingInputs& inputs, std::vector<IndexedVector> vectors);

// The rows of a reply's arrays of numbers, each made as the parser completes its array (the watcher
// of its parse), while its numbers are in the cache, and taken by the reader that walks
// the tree afterwards: a reply of thousands of vectors is then not read a second time from
// memory.
class EmbeddingRows final : public json::ArrayWatcher {
 public:
  void completed(const json::Array& array) override;
  void dropped() override;

  // embedding_row(value): the row made during the parse when `value` is the array it was made
  // of, else one made now.
  [[nodiscard]] EmbeddingRow take(const json::Value& value);

 private:
  struct Row {
    const json::Value* elements;
    EmbeddingRow row;
  };
  std::vector<Row> rows_;
  std::size_t next_ = 0;
};

}  // namespace qelvo::adapter
