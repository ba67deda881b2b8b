#pragma once

#include <string_view>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"

namespace qelvo::json {

// Sees each array as the parser completes it (inner arrays before those that hold them), while
// its elements are still in the cache: a reader that takes something from every array of a big
// document (the rows of an embeddings reply) spares itself a second pass over the tree. A
// completed array's elements stay at `array.data()` in the tree the parse returns, unless
// `dropped` is called: a repeated key's earlier value was thrown away, and with it maybe arrays
// seen before.
class ArrayWatcher {
 public:
  virtual void completed(const Array& array) = 0;
  virtual void dropped() = 0;

 protected:
  ~ArrayWatcher() = default;
};

// parse(), telling `watcher` of each array as it is completed.
Expected<Value> parse(std::string_view text, ArrayWatcher& watcher, ParseOptions options = {});

}  // namespace qelvo::json
