#pragma once
// Embedding vectors as the providers' JSON replies hold them: arrays of numbers.

#include <cstddef>
#include <vector>

#include "core/json/array_watcher.hpp"
#include "core/json/value.hpp"

namespace qelvo::adapter {

// The numbers of an array, in order, each narrowed to a 32-bit float; elements that are not
// numbers are skipped, and a value that is no array gives an empty vector.
[[nodiscard]] std::vector<float> embedding_row(const json::Value& array);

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
  [[nodiscard]] std::vector<float> take(const json::Value& value);

 private:
  struct Row {
    const json::Value* elements;
    std::vector<float> numbers;
  };
  std::vector<Row> rows_;
  std::size_t next_ = 0;
};

}  // namespace qelvo::adapter
