#pragma once
// What the stream decoding benchmarks share: a recorded body cut into network-sized reads, read
// as frames (SSE events, event-stream messages) through a part stream on one core, every part
// written as JSON text as the binding's producer does; reports chunks (events) per second and CPU
// time per chunk.

#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/http/sse.hpp"

namespace qelvo::bench {

// A benchmark given an argument runs only the lines whose "<label> read <bytes>" starts with it, so
// that a profiler sees one line alone; without one it runs every line.
inline std::string_view& line_filter() {
  static std::string_view filter;
  return filter;
}
inline void set_line_filter(int argc, char** argv) {
  if (argc > 1) line_filter() = argv[1];
}
inline bool selected(std::string_view label, std::size_t read = 0) {
  std::string key(label);
  if (read != 0) key += " read " + std::to_string(read);
  return std::string_view(key).starts_with(line_filter());
}

class VectorChunks final : public http::ChunkStream {
 public:
  explicit VectorChunks(const std::vector<std::string>& chunks) : chunks_(chunks) {}
  core::Task<std::optional<http::ChunkItem>> next() override {
    if (index_ == chunks_.size()) co_return std::nullopt;
    co_return http::ChunkItem(chunks_[index_++]);  // a copy, as a network read would produce
  }

 private:
  const std::vector<std::string>& chunks_;
  std::size_t index_ = 0;
};

inline std::vector<std::string> cut(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t pos = 0; pos < stream.size(); pos += size)
    chunks.push_back(stream.substr(pos, size));
  return chunks;
}

inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The part stream of one response, given its frame source with the first frame already read.
template <class Frame>
using MakeFrameStream = std::function<core::PartStreamPtr(std::optional<core::Result<Frame>> first,
                                                          adapter::FrameSourcePtr<Frame> source)>;
using MakeStream = MakeFrameStream<http::SseEvent>;

// `Source` reads `Frame`s from a body: SSE events, event-stream messages, ...
template <class Frame, class Source>
void run_frame_stream_bench(const char* label, const std::string& body,
                            std::size_t events_per_response, std::size_t responses,
                            std::size_t read, bool write,
                            const MakeFrameStream<Frame>& make_stream) {
  if (!selected(label, read)) return;
  const std::vector<std::string> chunks = cut(body, read);
  double best_wall = 1e9, best_cpu = 1e9;
  std::size_t parts = 0, bytes = 0;
  for (int round = 0; round < 3; ++round) {
    boost::asio::io_context io;
    parts = bytes = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    boost::asio::co_spawn(
        io,
        [&]() -> core::Task<void> {
          std::string out;
          for (std::size_t r = 0; r < responses; ++r) {
            adapter::FrameSourcePtr<Frame> source =
                std::make_unique<Source>(std::make_unique<VectorChunks>(chunks));
            auto first = co_await source->next();
            core::PartStreamPtr stream = make_stream(std::move(first), std::move(source));
            while (auto item = co_await stream->next()) {
              out.clear();
              if (*item && write) core::write_stream_part(out, **item);
              bytes += out.size();
              ++parts;
            }
          }
        },
        boost::asio::detached);
    io.run();
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu0);
    best_wall = std::min(
        best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  }
  const double chunks_total = static_cast<double>(events_per_response * responses);
  std::printf(
      "%-26s read %6zu B: %9.0f chunks/s (%5.2f M), %6.0f ns CPU/chunk, %8zu parts, "
      "%6.1f MB/s of part JSON\n",
      label, read, chunks_total / best_wall, chunks_total / best_wall / 1e6,
      best_cpu / chunks_total * 1e9, parts, static_cast<double>(bytes) / best_wall / 1e6);
}

inline void run_stream_bench(const char* label, const std::string& body,
                             std::size_t events_per_response, std::size_t responses,
                             std::size_t read, bool write, const MakeStream& make_stream) {
  run_frame_stream_bench<http::SseEvent, adapter::SseFrameSource>(
      label, body, events_per_response, responses, read, write, make_stream);
}

}  // namespace qelvo::bench
