// xAI and Mistral stream decoding throughput on one core: a chat stream of text deltas, a tool
// call and a usage chunk cut into network-sized reads, pulled through the SSE source, the part
// stream and the provider's handler, and every part written as JSON text as the binding's
// producer does (or, for the "decoder only" lines, not written). Reports chunks (events) per
// second and CPU time per chunk.

#include <functional>
#include <string>

#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/mistral/protocol.hpp"
#include "providers/xai/protocol.hpp"
#include "stream_bench_support.hpp"

namespace {

using HandlerFactory = std::function<qelvo::adapter::StreamHandlerPtr<qelvo::http::SseEvent>()>;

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

void run(const char* label, const std::string& body, std::size_t events_per_response,
         std::size_t responses, bool write, const HandlerFactory& make_handler) {
  qelvo::bench::run_stream_bench(
      label, body, events_per_response, responses, 16384, write, [&](auto first, auto source) {
        return qelvo::adapter::make_event_part_stream<qelvo::http::SseEvent>(
            std::move(first), std::move(source), make_handler(), {});
      });
}

}  // namespace

int main() {
  std::size_t xai_events = 0, mistral_events = 0;
  const std::string xai = xai_response(2000, xai_events);
  const std::string mistral = mistral_response(2000, mistral_events);
  const HandlerFactory xai_handler = [] {
    const qelvo::providers::xai::XaiProtocol protocol("grok-4",
                                                      qelvo::providers::xai::new_xai_config("k"));
    qelvo::adapter::BuiltRequest built;
    const qelvo::core::HeaderMap headers;
    return protocol.stream_handler(qelvo::adapter::StreamReply{200, headers},
                                   qelvo::core::CallOptions{}, built);
  };
  const HandlerFactory mistral_handler = [] {
    const qelvo::providers::mistral::MistralProtocol protocol(qelvo::core::model_from_settings(
        "mistral-small-latest", qelvo::providers::mistral::new_mistral_config("k")));
    qelvo::adapter::BuiltRequest built;
    const qelvo::core::HeaderMap headers;
    return protocol.stream_handler(qelvo::adapter::StreamReply{200, headers},
                                   qelvo::core::CallOptions{}, built);
  };
  run("xai (2000 deltas)", xai, xai_events, 200, true, xai_handler);
  run("mistral (2000 deltas)", mistral, mistral_events, 200, true, mistral_handler);
  // The handlers alone, without the part writer.
  run("xai decoder only", xai, xai_events, 200, false, xai_handler);
  run("mistral decoder only", mistral, mistral_events, 200, false, mistral_handler);
  return 0;
}
