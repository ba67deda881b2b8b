// Chat stream decoding throughput on one core: a recorded-looking chat-completions stream (role
// chunk, text deltas, a tool call, finish and usage chunks) cut into network-sized reads, pulled
// through the SSE reader and the OpenAI stream decoder, and every part written as JSON text as the
// binding's producer does, also with the content-filter verdicts Azure OpenAI adds to each
// chunk. Reports chunks (events) per second and CPU time per chunk.

#include <string>

#include "providers/chat_completions/stream.hpp"
#include "stream_bench_support.hpp"

namespace {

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

// What Azure OpenAI puts on every choice of a content chunk: its content filter's verdicts.
constexpr std::string_view kAzureVerdicts =
    R"(,"content_filter_results":{"hate":{"filtered":false,"severity":"safe"},)"
    R"("self_harm":{"filtered":false,"severity":"safe"},"sexual":{"filtered":false,)"
    R"("severity":"safe"},"violence":{"filtered":false,"severity":"safe"}})";

// One response of `text_chunks` text deltas (each choice ending with `verdicts`) and a
// 20-fragment tool call.
std::string make_response(std::size_t text_chunks, std::size_t& events,
                          std::string_view verdicts = "") {
  std::string out;
  out += event(R"({"index":0,"delta":{"role":"assistant","content":"","refusal":null},)"
               R"("logprobs":null,"finish_reason":null})");
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event(R"({"index":0,"delta":{"content":" word)" + std::to_string(i % 97) +
                 R"("},"logprobs":null,"finish_reason":null)" + std::string(verdicts) + "}");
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

void run(const char* label, std::size_t text_chunks, std::size_t responses, std::size_t read,
         bool write = true, std::string_view verdicts = "") {
  std::size_t events_per_response = 0;
  const std::string body = make_response(text_chunks, events_per_response, verdicts);
  qelvo::bench::run_stream_bench(
      label, body, events_per_response, responses, read, write, [](auto first, auto source) {
        return qelvo::providers::chat_completions::openai_stream_generator(
            std::move(first), std::move(source), {}, std::nullopt, false);
      });
}

}  // namespace

// With an argument, only the lines whose label starts with it run (for a profiler).
int main(int argc, char** argv) {
  qelvo::bench::set_line_filter(argc, argv);
  run("long answers (2000 deltas)", 2000, 200, 16384);
  run("short answers (50 deltas)", 50, 4000, 16384);
  run("long answers, small reads", 2000, 200, 512);
  // The decoder alone, without the part writer.
  run("decoder only (2000 deltas)", 2000, 200, 16384, false);
  run("Azure's verdicts on each chunk", 2000, 200, 16384, true, kAzureVerdicts);
  return 0;
}
