// Gemini stream decoding throughput on one core, beside the OpenAI chat stream in the same run: a
// recorded-looking streamGenerateContent reply (text chunks that each carry usage, a function
// call, a final chunk with the finish reason and grounding) cut into network-sized reads, pulled
// through the SSE reader and the stream handler, every part written as JSON text as the binding's
// producer does (and, on the "decoder only" lines, not written, so that the handler's own rate
// shows). Reports chunks (events) per second, CPU time per chunk and the ratio to OpenAI. The
// "handler only" line feeds the events' data straight to the handler, without the SSE reader and
// the part stream around it, so that a change to either side shows on its own.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/google/stream.hpp"
#include "stream_bench_support.hpp"

namespace {

using qelvo::bench::cpu_seconds;
using qelvo::bench::cut;
using qelvo::bench::MakeStream;
using qelvo::bench::VectorChunks;

constexpr std::string_view kUsage =
    R"("usageMetadata":{"promptTokenCount":812,"candidatesTokenCount":431,"totalTokenCount":1243,)"
    R"("promptTokensDetails":[{"modality":"TEXT","tokenCount":812}]},)"
    R"("modelVersion":"gemini-2.5-flash","responseId":"kR9ZaO2tLZ2p1MkP8vq3yAQ"})";

std::string gemini_event(std::string_view parts, std::string_view candidate_tail = "") {
  std::string out = R"(data: {"candidates":[{"content":{"parts":)";
  out += parts;
  out += R"(,"role":"model"},"index":0)";
  out += candidate_tail;
  out += "}],";
  out += kUsage;
  out += "\r\n\r\n";
  return out;
}

std::string gemini_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += gemini_event(R"([{"text":" word)" + std::to_string(i % 97) + R"("}])");
  out +=
      gemini_event(R"([{"functionCall":{"name":"get_weather","args":{"city":"Paris","unit":"c"}},)"
                   R"("thoughtSignature":"CtwBAdHtim9tJ4"}])");
  out += gemini_event(R"([{"text":""}])",
                      R"(,"finishReason":"STOP","groundingMetadata":{"groundingChunks":[)"
                      R"({"web":{"uri":"https://example.com/a","title":"A"}}]})");
  events = text_chunks + 2;
  return out;
}

constexpr std::string_view kOpenAIHead =
    R"({"id":"chatcmpl-AbC123xyz","object":"chat.completion.chunk","created":1718000000,)"
    R"("model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0ba0d124f1","choices":[)";

std::string openai_response(std::size_t text_chunks, std::size_t& events) {
  auto event = [](std::string_view choices, std::string_view tail = "") {
    return "data: " + std::string(kOpenAIHead) + std::string(choices) + "]" + std::string(tail) +
           "}\n\n";
  };
  std::string out =
      event(R"({"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null})");
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event(R"({"index":0,"delta":{"content":" word)" + std::to_string(i % 97) +
                 R"("},"logprobs":null,"finish_reason":null})");
  out += event(R"({"index":0,"delta":{},"finish_reason":"stop"})",
               R"(,"usage":{"prompt_tokens":812,"completion_tokens":431,"total_tokens":1243})");
  out += "data: [DONE]\n\n";
  events = text_chunks + 3;
  return out;
}

// Chunks per second, best of three rounds.
double run(const char* label, const std::string& body, std::size_t events_per_response,
           std::size_t responses, std::size_t read, const MakeStream& make, bool write = true) {
  if (!qelvo::bench::selected(label, read)) return 0;
  const std::vector<std::string> chunks = cut(body, read);
  double best_wall = 1e9, best_cpu = 1e9;
  std::size_t parts = 0;
  for (int round = 0; round < 3; ++round) {
    boost::asio::io_context io;
    parts = 0;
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
            qelvo::core::PartStreamPtr stream = make(std::move(first), std::move(source));
            while (auto item = co_await stream->next()) {
              out.clear();
              if (*item && write) qelvo::core::write_stream_part(out, **item);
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
  const double total = static_cast<double>(events_per_response * responses);
  std::printf("%-32s read %6zu B: %9.0f chunks/s (%5.2f M), %6.0f ns CPU/chunk, %8zu parts\n",
              label, read, total / best_wall, total / best_wall / 1e6, best_cpu / total * 1e9,
              parts);
  return total / best_wall;
}

void print_ratio(double gemini, double openai) {
  if (gemini > 0 && openai > 0)
    std::printf("  gemini / openai chunks per second: %.2f\n", gemini / openai);
}

// The events of an SSE body (one "data: " line per event, as built above).
std::vector<qelvo::http::SseEvent> events_of(const std::string& body) {
  std::vector<qelvo::http::SseEvent> out;
  constexpr std::string_view kData = "data: ", kEnd = "\r\n\r\n";
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t end = body.find(kEnd, pos);
    out.push_back({std::nullopt, body.substr(pos + kData.size(), end - pos - kData.size())});
    pos = end + kEnd.size();
  }
  return out;
}

// Events per second through the handler alone, best of three rounds.
void run_handler(const char* label, const std::string& body, std::size_t responses) {
  if (!qelvo::bench::selected(label)) return;
  std::vector<qelvo::http::SseEvent> events = events_of(body);
  double best_wall = 1e9, best_cpu = 1e9;
  std::size_t parts = 0;
  for (int round = 0; round < 3; ++round) {
    parts = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    for (std::size_t r = 0; r < responses; ++r) {
      qelvo::providers::google::GoogleStreamHandler handler(qelvo::providers::google::kGeminiParts);
      qelvo::adapter::PartEmitter out;
      for (qelvo::http::SseEvent& event : events) {
        handler.on_frame(event, out);  // the handler does not consume the event's data
        while (!out.empty()) {
          (void)out.pop();
          ++parts;
        }
      }
      qelvo::adapter::feed_item<qelvo::http::SseEvent>(handler, std::nullopt, out);
      while (!out.empty()) {
        (void)out.pop();
        ++parts;
      }
    }
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu0);
    best_wall = std::min(
        best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  }
  const double total = static_cast<double>(events.size() * responses);
  std::printf("%-32s             : %9.0f chunks/s (%5.2f M), %6.0f ns CPU/chunk, %8zu parts\n",
              label, total / best_wall, total / best_wall / 1e6, best_cpu / total * 1e9, parts);
}

}  // namespace

// With an argument, only the lines whose label starts with it run (for a profiler): "gemini
// handler" runs the handler line alone.
int main(int argc, char** argv) {
  qelvo::bench::set_line_filter(argc, argv);
  const MakeStream gemini = [](auto first, auto source) {
    return qelvo::adapter::make_event_part_stream<qelvo::http::SseEvent>(
        std::move(first), std::move(source),
        std::make_unique<qelvo::providers::google::GoogleStreamHandler>(
            qelvo::providers::google::kGeminiParts),
        {});
  };
  const MakeStream openai = [](auto first, auto source) {
    return qelvo::providers::chat_completions::openai_stream_generator(
        std::move(first), std::move(source), {}, std::nullopt, false);
  };
  for (std::size_t read : {std::size_t(16384), std::size_t(512)}) {
    std::size_t g_events = 0, o_events = 0;
    const std::string g_body = gemini_response(2000, g_events);
    const std::string o_body = openai_response(2000, o_events);
    const double g = run("gemini (2000 chunks)", g_body, g_events, 200, read, gemini);
    const double o = run("openai (2000 chunks)", o_body, o_events, 200, read, openai);
    print_ratio(g, o);
  }
  // The decoders alone, without the part writer.
  std::size_t g_events = 0, o_events = 0;
  const std::string g_body = gemini_response(2000, g_events);
  const std::string o_body = openai_response(2000, o_events);
  const double g = run("gemini decoder only", g_body, g_events, 200, 16384, gemini, false);
  const double o = run("openai decoder only", o_body, o_events, 200, 16384, openai, false);
  print_ratio(g, o);
  run_handler("gemini handler only", g_body, 200);
  return 0;
}
