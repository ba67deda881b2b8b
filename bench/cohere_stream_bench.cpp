// Cohere chat stream decoding throughput on one core: a Cohere-shaped v2 stream (message start,
// a thinking block, a 20-fragment tool call, a text block of deltas, citations, message end) cut
// into network-sized reads, pulled through the SSE reader, the kit's part stream and the Cohere
// handler, and every part written as JSON text as the binding's producer does. Reports events per
// second and CPU time per event.

#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "providers/cohere/detail/chat_stream.hpp"

namespace {

using qelvo::http::ChunkItem;
using qelvo::http::ChunkStream;

// Stands in for the network: hands out the prepared reads in order, then an empty optional to
// signal the end. An instance can be read through once, so each response gets its own.
class VectorChunks final : public ChunkStream {
 public:
  explicit VectorChunks(const std::vector<std::string>& chunks) : chunks_(chunks) {}
  qelvo::core::Task<std::optional<ChunkItem>> next() override {
    if (index_ == chunks_.size()) co_return std::nullopt;
    co_return ChunkItem(chunks_[index_++]);  // a copy, as a network read would produce
  }

 private:
  // Held by reference, so the vector must outlive the stream; in run it lives until after io.run()
  // returns.
  const std::vector<std::string>& chunks_;
  std::size_t index_ = 0;
};

// Writes the type twice, in the event line and as the first JSON member. rest must therefore be
// empty or start with a comma: content-end with ,"index":0 gives the data
// {"type":"content-end","index":0}.
std::string event(std::string_view type, std::string_view rest) {
  std::string out = "event: ";
  out += type;
  out += "\ndata: {\"type\":\"";
  out += type;
  out += "\"";
  out += rest;
  out += "}\n\n";
  return out;
}

// One response of `text_chunks` text deltas; sets `events` to the number of events in it.
std::string make_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  out +=
      event("message-start",
            R"(,"id":"7a5c1f0e-2b9d-4c61-9f0a-3e8d2c1b4a55","delta":{"message":)"
            R"({"role":"assistant","content":[],"tool_plan":"","tool_calls":[],"citations":[]}})");
  out += event("content-start",
               R"(,"index":0,"delta":{"message":{"content":{"type":"thinking","thinking":""}}})");
  for (int i = 0; i < 10; ++i)
    out += event("content-delta", R"(,"index":0,"delta":{"message":{"content":{"thinking":" step)" +
                                      std::to_string(i) + R"("}}})");
  out += event("content-end", R"(,"index":0)");
  out += event("tool-call-start",
               R"(,"index":0,"delta":{"message":{"tool_calls":{"id":"get_weather_abc123",)"
               R"("type":"function","function":{"name":"get_weather","arguments":""}}}})");
  for (int i = 0; i < 20; ++i)
    out += event("tool-call-delta",
                 R"(,"index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"\"k)" +
                     std::to_string(i) + R"(\":1,"}}}})");
  out += event("tool-call-end", R"(,"index":0)");
  out += event("content-start",
               R"(,"index":1,"delta":{"message":{"content":{"type":"text","text":""}}})");
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event("content-delta", R"(,"index":1,"delta":{"message":{"content":{"text":" word)" +
                                      std::to_string(i % 97) + R"("}}},"logprobs":null)");
  out += event("citation-start",
               R"(,"index":0,"delta":{"message":{"citations":{"start":0,"end":5,"text":"word0",)"
               R"("sources":[{"type":"document","id":"doc-0","document":{"title":"A"}}],)"
               R"("type":"TEXT_CONTENT"}}})");
  out += event("citation-end", R"(,"index":0)");
  out += event("content-end", R"(,"index":1)");
  out += event("message-end",
               R"(,"delta":{"finish_reason":"COMPLETE","usage":{"billed_units":{"input_tokens":)"
               R"(812,"output_tokens":431},"tokens":{"input_tokens":1200,"output_tokens":431}}})");
  events = text_chunks + 39;
  return out;
}

// Cuts at fixed byte positions without regard to event borders, so the reader has to join events
// split across reads. 40,000 bytes at 16384 give pieces of 16384, 16384 and 7232, as substr
// shortens the last. size must not be 0, or the loop would never advance.
std::vector<std::string> cut(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t pos = 0; pos < stream.size(); pos += size)
    chunks.push_back(stream.substr(pos, size));
  return chunks;
}

// Counts the calling thread's CPU time only. That covers the decoding, because io.run() executes
// the coroutine on this same thread.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Decodes the same prepared chunks in three rounds and reports the fastest. Building and cutting
// the body happen before the clocks start.
void run(const char* label, std::size_t text_chunks, std::size_t responses, std::size_t read,
         bool write = true) {
  std::size_t events_per_response = 0;
  const std::string body = make_response(text_chunks, events_per_response);
  const std::vector<std::string> chunks = cut(body, read);
  double best_wall = 1e9, best_cpu = 1e9;
  std::size_t parts = 0, bytes = 0;
  for (int round = 0; round < 3; ++round) {
    boost::asio::io_context io;
    // Reset each round, so the printed part count and bytes describe one round rather than the sum
    // of three.
    parts = bytes = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    // This only queues the coroutine; the work happens inside io.run() below. Capturing locals by
    // reference is valid because io.run() returns only after the coroutine has finished.
    boost::asio::co_spawn(
        io,
        [&]() -> qelvo::core::Task<void> {
          // One string serves all parts: clear() keeps its capacity in practice, so the timing
          // isn't dominated by allocations.
          std::string out;
          for (std::size_t r = 0; r < responses; ++r) {
            qelvo::adapter::FrameSourcePtr<qelvo::http::SseEvent> source =
                std::make_unique<qelvo::adapter::SseFrameSource>(
                    std::make_unique<VectorChunks>(chunks));
            // The first event is read before the part stream exists and is then passed in with the
            // source, which continues from the second event.
            auto first = co_await source->next();
            qelvo::core::PartStreamPtr stream = qelvo::adapter::make_event_part_stream(
                std::move(first), std::move(source),
                qelvo::providers::cohere::make_cohere_stream_handler(),
                std::vector<qelvo::core::Warning>{});
            while (auto item = co_await stream->next()) {
              out.clear();
              // An item that tests false is still counted as a part but writes nothing. With write
              // off, out stays empty, so the MB/s column shows 0.0.
              if (*item && write) qelvo::core::write_stream_part(out, **item);
              bytes += out.size();
              ++parts;
            }
          }
        },
        boost::asio::detached);
    io.run();
    // CPU and wall time keep separate minimums, so the two figures can come from different rounds.
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu0);
    best_wall = std::min(
        best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  }
  // The events of one round, to match the times of one round: 0.2 s of CPU over 400,000 events
  // would print as 500 ns per event.
  const double events_total = static_cast<double>(events_per_response * responses);
  std::printf(
      "%-26s read %6zu B: %9.0f events/s (%5.2f M), %6.0f ns CPU/event, %8zu parts, "
      "%6.1f MB/s of part JSON\n",
      label, read, events_total / best_wall, events_total / best_wall / 1e6,
      best_cpu / events_total * 1e9, parts, static_cast<double>(bytes) / best_wall / 1e6);
}

}  // namespace

int main() {
  run("long answers (2000 deltas)", 2000, 200, 16384);
  run("short answers (50 deltas)", 50, 4000, 16384);
  // Same responses as the first run with reads 32 times smaller, so the difference shows the cost
  // of more reads and more split events.
  run("long answers, small reads", 2000, 200, 512);
  // The decoder alone, without the part writer.
  run("decoder only (2000 deltas)", 2000, 200, 16384, false);
  return 0;
}
