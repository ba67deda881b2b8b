// Chat stream decoding throughput on one core: a recorded-looking chat-completions stream (role
// chunk, text deltas, a tool call, finish and usage chunks) cut into network-sized reads, pulled
// through the SSE reader and the OpenAI stream decoder, and every part written as JSON text as the
// binding's producer does. Reports chunks (events) per second and CPU time per chunk.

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
#include "provider_utils/http/sse.hpp"
#include "providers/openai/stream.hpp"

namespace {

using qelvo::http::ChunkItem;
using qelvo::http::ChunkStream;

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

constexpr std::string_view kHead =
    R"({"id":"chatcmpl-AbC123xyz","object":"chat.completion.chunk","created":1718000000,)"
    R"("model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0ba0d124f1","choices":[)";

std::string event(std::string_view choices, std::string_view tail = "") {
  std::string out = "data: ";
  out += kHead;
  out += choices;
  out += "]";
  out += tail;
  out += "}\n\n";
  return out;
}

// One response of `text_chunks` text deltas and a 20-fragment tool call.
std::string make_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  out += event(R"({"index":0,"delta":{"role":"assistant","content":"","refusal":null},)"
               R"("logprobs":null,"finish_reason":null})");
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event(R"({"index":0,"delta":{"content":" word)" + std::to_string(i % 97) +
                 R"("},"logprobs":null,"finish_reason":null})");
  out += event(R"({"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_abc","type":"function",)"
               R"("function":{"name":"get_weather","arguments":""}}]},"finish_reason":null})");
  for (int i = 0; i < 20; ++i)
    out += event(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":)"
                 R"("\"k)" +
                 std::to_string(i) + R"(\":1,"}}]},"finish_reason":null})");
  out += event(R"({"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"})");
  out += event("", R"(,"usage":{"prompt_tokens":812,"completion_tokens":431,"total_tokens":1243,)"
                   R"("prompt_tokens_details":{"cached_tokens":512,"audio_tokens":0},)"
                   R"("completion_tokens_details":{"reasoning_tokens":0,"audio_tokens":0,)"
                   R"("accepted_prediction_tokens":0,"rejected_prediction_tokens":0}})");
  out += "data: [DONE]\n\n";
  events = text_chunks + 25;
  return out;
}

std::vector<std::string> cut(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t pos = 0; pos < stream.size(); pos += size)
    chunks.push_back(stream.substr(pos, size));
  return chunks;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run(const char* label, std::size_t text_chunks, std::size_t responses, std::size_t read,
         bool write = true) {
  std::size_t events_per_response = 0;
  const std::string body = make_response(text_chunks, events_per_response);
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
        [&]() -> qelvo::core::Task<void> {
          std::string out;
          for (std::size_t r = 0; r < responses; ++r) {
            auto source = std::make_unique<qelvo::adapter::SseFrameSource>(
                std::make_unique<VectorChunks>(chunks));
            auto first = co_await source->next();
            qelvo::core::PartStreamPtr stream = qelvo::providers::openai::openai_stream_generator(
                std::move(first), std::move(source), {}, std::nullopt, false);
            while (auto item = co_await stream->next()) {
              out.clear();
              if (*item && write) qelvo::core::write_stream_part(out, **item);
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

}  // namespace

int main() {
  run("long answers (2000 deltas)", 2000, 200, 16384);
  run("short answers (50 deltas)", 50, 4000, 16384);
  run("long answers, small reads", 2000, 200, 512);
  // The decoder alone, without the part writer.
  run("decoder only (2000 deltas)", 2000, 200, 16384, false);
  return 0;
}
