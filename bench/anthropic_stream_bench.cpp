// Anthropic stream decoding throughput on one core: a recorded-looking Messages stream
// (message_start, a ping, a thinking block with its signature, text deltas, a tool-use block
// with input_json deltas, message_delta and message_stop) pulled through the SSE reader and the
// Anthropic stream handler, every part written as JSON text.

#include <string>

#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/anthropic/stream.hpp"
#include "stream_bench_support.hpp"

namespace {

// Frames one server-sent event: an event line, one data line, then the blank line that ends it.
// The data must hold no line break, since only its first line would carry the data field name.
std::string event(std::string_view type, std::string_view data) {
  std::string out = "event: ";
  out += type;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

// Builds the body in the order the protocol needs: each content block opens, receives its deltas
// and closes under its own index (0 thinking, 1 text, 2 tool use) before the next one opens.
std::string make_response(std::size_t text_chunks, std::size_t& events) {
  std::string out;
  out += event("message_start",
               R"({"type":"message_start","message":{"id":"msg_01XFDUDYJgAACzvnptvVoYEL","type":)"
               R"("message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[],)"
               R"("stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":812,)"
               R"("cache_creation_input_tokens":0,"cache_read_input_tokens":512,"output_tokens":1,)"
               R"("service_tier":"standard"}}})");
  out += event("ping", R"({"type": "ping"})");
  out += event("content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking",)"
               R"("thinking":"","signature":""}})");
  for (int i = 0; i < 20; ++i)
    out += event("content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta",)"
                 R"("thinking":" step )" +
                     std::to_string(i) + R"("}})");
  out += event("content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta",)"
               R"("signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"}})");
  out += event("content_block_stop", R"({"type":"content_block_stop","index":0})");
  out += event(
      "content_block_start",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})");
  // The remainder keeps the words short and repeating, so delta 96 carries " word96" and delta 97
  // is " word0" again.
  for (std::size_t i = 0; i < text_chunks; ++i)
    out += event("content_block_delta",
                 R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":)"
                 R"(" word)" +
                     std::to_string(i % 97) + R"("}})");
  out += event("content_block_stop", R"({"type":"content_block_stop","index":1})");
  out += event("content_block_start",
               R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use",)"
               R"("id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6","name":"get_weather","input":{}}})");
  // The fragments only form JSON once joined: the first adds the opening brace, the last ends with
  // the closing one instead of a comma, giving {"k0": 1,"k1": 1, and so on up to "k19": 1}. The
  // backslashes keep the inner quotes escaped inside the outer event JSON.
  for (int i = 0; i < 20; ++i)
    out += event("content_block_delta",
                 R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta",)"
                 R"("partial_json":")" +
                     std::string(i == 0 ? "{" : "") + R"(\"k)" + std::to_string(i) + R"(\": 1)" +
                     (i == 19 ? "}" : ",") + R"("}})");
  out += event("content_block_stop", R"({"type":"content_block_stop","index":2})");
  out += event("message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
               R"("usage":{"output_tokens":431}})");
  out += event("message_stop", R"({"type":"message_stop"})");
  // The 51 is the two loops of 20 plus the 11 events written singly, so 2000 text deltas make 2051
  // events. Adding or removing an event above means changing this number, or the rates come out
  // wrong.
  events = text_chunks + 51;
  return out;
}

void run(const char* label, std::size_t text_chunks, std::size_t responses, std::size_t read,
         bool write = true) {
  std::size_t events_per_response = 0;
  const std::string body = make_response(text_chunks, events_per_response);
  qelvo::bench::run_stream_bench(
      label, body, events_per_response, responses, read, write, [](auto first, auto source) {
        // Each call builds a new handler with a default tool name mapping, so no decoding state
        // passes from one response to the next.
        return qelvo::adapter::make_event_part_stream<qelvo::http::SseEvent>(
            std::move(first), std::move(source),
            std::make_unique<qelvo::providers::anthropic::AnthropicStreamHandler>(
                qelvo::providers::anthropic::ToolNameMapping{}),
            {});
      });
}

}  // namespace

int main() {
  // The response counts balance the work: 200 responses of 2051 events are 410,200 events, and
  // 4000 of 101 in the next run are 404,000.
  run("long answers (2000 deltas)", 2000, 200, 16384);
  run("short answers (50 deltas)", 50, 4000, 16384);
  run("long answers, small reads", 2000, 200, 512);
  run("decoder only (2000 deltas)", 2000, 200, 16384, false);
  return 0;
}
