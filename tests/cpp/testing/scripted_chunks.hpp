#pragma once
// A ChunkStream that plays back a fixed script of chunks and errors, counting how often it was
// pulled, and a helper that runs a task to completion on a private io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "provider_utils/http/chunk_stream.hpp"

namespace qelvo::http::testing {

class ScriptedChunks final : public ChunkStream {
 public:
  explicit ScriptedChunks(std::deque<ChunkItem> items, std::shared_ptr<int> pulls = nullptr)
      : items_(std::move(items)), pulls_(std::move(pulls)) {}

  core::Task<std::optional<ChunkItem>> next() override {
    if (pulls_) ++*pulls_;
    if (items_.empty()) co_return std::nullopt;
    ChunkItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

 private:
  std::deque<ChunkItem> items_;
  std::shared_ptr<int> pulls_;
};

// Runs `task` on a fresh io_context on this thread and returns its value.
template <class T>
T run_task(core::Task<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace qelvo::http::testing
