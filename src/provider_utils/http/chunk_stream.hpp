#pragma once
// A response body as a pull-based asynchronous sequence of byte chunks.
//
// Every layer of a streamed body (the curl body reader, the logging layer, the deadline layer)
// implements this one interface and owns the layer inside it; consumers (the SSE reader, the AWS
// event-stream decoder) pull from the outermost one. One task at a time calls `next()`; the stream
// may move between runtime threads between calls.

#include <memory>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/types/error.hpp"

namespace qelvo::http {

// One pulled item: a chunk of bytes (possibly empty) or an error. `std::nullopt` is the end.
using ChunkItem = core::Result<std::string>;

class ChunkStream {
 public:
  virtual ~ChunkStream() = default;

  // The next chunk, an error, or std::nullopt once the body has ended. After an error or the end a
  // well-behaved layer answers std::nullopt to every further call. Bytes are handed over by move,
  // never copied between layers.
  virtual core::Task<std::optional<ChunkItem>> next() = 0;
};

using ChunkStreamPtr = std::unique_ptr<ChunkStream>;

}  // namespace qelvo::http
