// xAI and Mistral stream decoding throughput on one core: a chat stream of text deltas, a tool
// call and a usage chunk cut into network-sized reads, pulled through the SSE source, the part
// stream and the provider's handler, and every part written as JSON text as the binding's
// producer does. Reports chunks (events) per second and CPU time per chunk.

#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "providers/mistral/protocol.hpp"
#include "providers/xai/protocol.hpp"

namespace {

using qelvo::http::ChunkItem;
using qelvo::http::ChunkStream;
using HandlerFactory = std::function<qelvo::adapter::StreamHandlerPtr<qelvo::http::SseEvent>()>;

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

std::string event(std::string_view head, std::string_view choices, std::string_view tail = "") {
  std::string out = "data: ";
  out += head;
  out += choices;
  out += "]";
  out += tail;
  out += "}\n\n";
  return out;
}

constexpr std::string_view kXaiHead =
    R"({"id":"9f3c1a2b-77aa-4c1e-9d0e-5b1d3e2a1c0f","object":"chat.completion.chunk",)"
    R"("created":1718000000,"model":"grok-4","system_fingerprint":"fp_abc","choices":[)";
constexpr std::string_view kMistralHead =
    R"({"id":"cmpl-e5cc70bb28c444948073e77776eb30ef","object":"chat.completion.chunk",)"
    R"("created":1718000000,"model":"mistral-small-latest","choices":[)";

std::string xai_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event(kXaiHead, R"({"index":0,"delta":{"content":" word)" + std::to_string(i % 97) +
                               R"(","role":"assistant"}})");
  out += event(
      kXaiHead,
      R"({"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_abc",)"
      R"("type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}}]}})");
  out += event(kXaiHead, R"({"index":0,"delta":{},"finish_reason":"tool_calls"})",
               R"(,"usage":{"prompt_tokens":812,"completion_tokens":431,"total_tokens":1243,)"
               R"("prompt_tokens_details":{"cached_tokens":512},)"
               R"("completion_tokens_details":{"reasoning_tokens":0}})");
  out += "data: [DONE]\n\n";
  events = text_chunks + 2;
  return out;
}

std::string mistral_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event(kMistralHead, R"({"index":0,"delta":{"content":" word)" + std::to_string(i % 97) +
                                   R"("},"finish_reason":null})");
  out += event(kMistralHead,
               R"({"index":0,"delta":{"tool_calls":[{"id":"abc123XYZ",)"
               R"("function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}}]},)"
               R"("finish_reason":"tool_calls"})",
               R"(,"usage":{"prompt_tokens":812,"completion_tokens":431,"total_tokens":1243})");
  out += "data: [DONE]\n\n";
  events = text_chunks + 1;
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

void run(const char* label, const std::string& body, std::size_t events_per_response,
         std::size_t responses, const HandlerFactory& make_handler) {
  const std::vector<std::string> chunks = cut(body, 16384);
  double best_wall = 1e9, best_cpu = 1e9;
  for (int round = 0; round < 3; ++round) {
    boost::asio::io_context io;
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
            qelvo::core::PartStreamPtr stream =
                qelvo::adapter::make_event_part_stream<qelvo::http::SseEvent>(
                    std::move(first), std::move(source), make_handler(), {});
            while (auto item = co_await stream->next()) {
              out.clear();
              if (*item) qelvo::core::write_stream_part(out, **item);
            }
          }
        },
        boost::asio::detached);
    io.run();
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu0);
    best_wall = std::min(
        best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  }
  const double total = static_cast<double>(events_per_response * responses);
  std::printf("%-30s %9.0f chunks/s (%5.2f M), %6.0f ns CPU/chunk\n", label, total / best_wall,
              total / best_wall / 1e6, best_cpu / total * 1e9);
}

}  // namespace

int main() {
  std::size_t xai_events = 0, mistral_events = 0;
  const std::string xai = xai_response(2000, xai_events);
  const std::string mistral = mistral_response(2000, mistral_events);
  run("xai (2000 deltas)", xai, xai_events, 200, [] {
    const qelvo::providers::xai::XaiProtocol protocol("grok-4",
                                                      qelvo::providers::xai::new_xai_config("k"));
    qelvo::adapter::BuiltRequest built;
    const qelvo::core::HeaderMap headers;
    return protocol.stream_handler(qelvo::adapter::StreamReply{200, headers},
                                   qelvo::core::CallOptions{}, built);
  });
  run("mistral (2000 deltas)", mistral, mistral_events, 200, [] {
    const qelvo::providers::mistral::MistralProtocol protocol(qelvo::core::model_from_settings(
        "mistral-small-latest", qelvo::providers::mistral::new_mistral_config("k")));
    qelvo::adapter::BuiltRequest built;
    const qelvo::core::HeaderMap headers;
    return protocol.stream_handler(qelvo::adapter::StreamReply{200, headers},
                                   qelvo::core::CallOptions{}, built);
  });
  return 0;
}
