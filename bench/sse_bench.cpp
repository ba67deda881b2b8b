// SSE reader throughput: typical chat-completion stream events, cut into network-sized chunks,
// read through SseEventStream on one thread. Reports MB/s of wire bytes and of event data, and
// the ratio to a bare delimiter scan (memchr) over the same bytes as a ceiling.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "provider_utils/http/sse.hpp"

namespace {

using qelvo::http::ChunkItem;
using qelvo::http::ChunkStream;
using qelvo::http::SseEventStream;
using qelvo::http::SseItem;

class VectorChunks final : public ChunkStream {
 public:
  explicit VectorChunks(const std::vector<std::string>& chunks) : chunks_(chunks) {}
  qelvo::core::Task<std::optional<ChunkItem>> next() override {
    if (index_ == chunks_.size()) co_return std::nullopt;
    co_return ChunkItem(chunks_[index_++]);  // a copy, as a network read would produce
  }

 private:
  const std::vector<std::string>& chunks_;
  std::size_t index_ = 0;
};

std::string make_stream(std::size_t target_bytes, std::size_t& data_bytes, std::size_t& events,
                        bool crlf) {
  const std::string nl = crlf ? "\r\n" : "\n";
  std::string out;
  data_bytes = events = 0;
  std::size_t i = 0;
  while (out.size() < target_bytes) {
    std::string data =
        R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1718000000,)"
        R"("model":"gpt-4o-mini","choices":[{"index":0,"delta":{"content":" token)" +
        std::to_string(i++) + R"( caf\u00e9 \u2603"},"logprobs":null,"finish_reason":null}]})";
    out += "data: " + data + nl + nl;
    data_bytes += data.size();
    ++events;
  }
  out += "data: [DONE]" + nl + nl;
  return out;
}

std::vector<std::string> cut(const std::string& stream, std::size_t chunk_size) {
  std::vector<std::string> chunks;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk_size) {
    chunks.push_back(stream.substr(pos, chunk_size));
  }
  return chunks;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const char* label, bool crlf, std::size_t chunk_size) {
  std::size_t data_bytes = 0, events = 0;
  const std::string stream = make_stream(64 << 20, data_bytes, events, crlf);
  const std::vector<std::string> chunks = cut(stream, chunk_size);
  constexpr int kRounds = 3;

  double best = 1e9;
  std::size_t seen_events = 0, seen_data = 0;
  for (int round = 0; round < kRounds; ++round) {
    boost::asio::io_context io;
    seen_events = seen_data = 0;
    const auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(
        io,
        [&]() -> qelvo::core::Task<void> {
          SseEventStream reader(std::make_unique<VectorChunks>(chunks));
          while (std::optional<SseItem> item = co_await reader.next()) {
            if (item->has_value()) {
              ++seen_events;
              seen_data += (*item)->data.size();
            }
          }
        },
        boost::asio::detached);
    io.run();
    best = std::min(best, seconds_since(start));
  }

  // Ceiling: copying each chunk and scanning it for line feeds, nothing else.
  double scan_best = 1e9;
  std::size_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& chunk : chunks) {
      std::string copy = chunk;
      const char* p = copy.data();
      const char* end = p + copy.size();
      while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
        ++sink;
        ++p;
      }
    }
    scan_best = std::min(scan_best, seconds_since(start));
  }

  const double mb = 1e6;
  std::printf(
      "%-22s chunk %6zu B: %8zu events, %7.1f MB/s event data, %7.1f MB/s wire, %5.2f M events/s,"
      " scan ceiling %7.1f MB/s (reader = %.2f of it)%s\n",
      label, chunk_size, seen_events, static_cast<double>(seen_data) / best / mb,
      static_cast<double>(stream.size()) / best / mb, static_cast<double>(seen_events) / best / 1e6,
      static_cast<double>(stream.size()) / scan_best / mb, scan_best / best,
      sink == 0 ? " (no lines?)" : "");
  if (seen_events != events + 1 || seen_data != data_bytes + 6) {
    std::printf("  MISMATCH: expected %zu events / %zu data bytes\n", events + 1, data_bytes + 6);
  }
}

}  // namespace

int main() {
  run("LF frames", false, 16384);
  run("CRLF frames", true, 16384);
  run("LF frames, tiny chunks", false, 512);
  run("LF frames, big chunks", false, 262144);
  return 0;
}
