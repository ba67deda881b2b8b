// AWS plumbing on one core: event-stream decoding throughput on ConverseStream-shaped frames
// (built by hand, with the headers Bedrock sends and its "p" padding field) fed in network-sized
// reads; the SigV4 signer's cost per request; and the ConverseStream handler with the part writer
// over the same frames.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/event_stream_source.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/aws/sigv4.hpp"
#include "providers/bedrock/stream.hpp"
#include "stream_bench_support.hpp"

namespace {

using qelvo::aws::EventStreamMessage;

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_string_header(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(static_cast<char>(name.size()));
  out += name;
  out.push_back(7);
  out.push_back(static_cast<char>((value.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(value.size() & 0xff));
  out += value;
}

// One event message as Bedrock frames it: ":event-type", ":content-type", ":message-type".
std::string frame(std::string_view event_type, std::string_view payload) {
  std::string headers;
  put_string_header(headers, ":event-type", event_type);
  put_string_header(headers, ":content-type", "application/json");
  put_string_header(headers, ":message-type", "event");
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(12 + headers.size() + payload.size() + 4));
  put_be32(out, static_cast<std::uint32_t>(headers.size()));
  put_be32(out, qelvo::aws::crc32(out));
  out += headers;
  out += payload;
  put_be32(out, qelvo::aws::crc32(out));
  return out;
}

// The padding field Bedrock adds to every event, of a length that varies with the content.
std::string padding(std::size_t i) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0";
  return std::string(R"(,"p":")") + std::string(kLetters.substr(0, 4 + (i * 7) % 40)) + "\"";
}

// A reasoning block with its signature, `text_chunks` text deltas, a tool-use block with input
// deltas, messageStop and metadata.
std::string make_response(std::size_t text_chunks, std::size_t& frames) {
  std::string out;
  frames = 0;
  auto add = [&](std::string_view type, const std::string& payload) {
    out += frame(type, payload);
    ++frames;
  };
  add("messageStart", R"({"p":"abcdefghijklmnopqrstu","role":"assistant"})");
  for (std::size_t i = 0; i < 20; ++i)
    add("contentBlockDelta",
        R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":" step )" +
            std::to_string(i) + R"("}})" + padding(i) + "}");
  add("contentBlockDelta",
      R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"signature":)"
      R"("EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"}},"p":"abcd"})");
  add("contentBlockStop", R"({"contentBlockIndex":0,"p":"abcdefghijk"})");
  for (std::size_t i = 0; i < text_chunks; ++i)
    add("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":" word)" +
                                 std::to_string(i % 97) + R"("})" + padding(i) + "}");
  add("contentBlockStop", R"({"contentBlockIndex":1,"p":"abcdefghijklmnopqrstuvwxyzABC"})");
  add("contentBlockStart",
      R"({"contentBlockIndex":2,"start":{"toolUse":{"toolUseId":"tooluse_kZJMlvQmRJ6eAyJE5GIl7Q",)"
      R"("name":"get_weather"}},"p":"abcdefghijklmnopqrstuvw"})");
  for (int i = 0; i < 20; ++i)
    add("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":")" +
                                 std::string(i == 0 ? "{" : "") + R"(\"k)" + std::to_string(i) +
                                 R"(\": 1)" + (i == 19 ? "}" : ",") + R"("}})" +
                                 padding(static_cast<std::size_t>(i)) + "}");
  add("contentBlockStop", R"({"contentBlockIndex":2,"p":"abcdefghijklmnopq"})");
  add("messageStop", R"({"p":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ","stopReason":"tool_use"})");
  add("metadata",
      R"({"metrics":{"latencyMs":2874},"p":"abcdefghijklmnopqrstuvwxyzABCDEF",)"
      R"("usage":{"cacheReadInputTokens":512,"cacheWriteInputTokens":0,"inputTokens":812,)"
      R"("outputTokens":431,"totalTokens":1243}})");
  return out;
}

// Bytes and messages per second through feed/next alone, best of three rounds.
void decode_bench(const char* label, const std::string& body, std::size_t frames_per_response,
                  std::size_t responses, std::size_t read) {
  if (!qelvo::bench::selected("decoder " + std::string(label), read)) return;
  const std::vector<std::string> chunks = qelvo::bench::cut(body, read);
  double best_wall = 1e9, best_cpu = 1e9;
  std::size_t decoded = 0, payload = 0;
  for (int round = 0; round < 3; ++round) {
    decoded = payload = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = qelvo::bench::cpu_seconds();
    for (std::size_t r = 0; r < responses; ++r) {
      qelvo::aws::EventStreamDecoder decoder;
      for (const std::string& chunk : chunks) {
        decoder.feed(chunk);
        while (auto item = decoder.next()) {
          if (!*item) {
            std::fprintf(stderr, "decoding failed: %s\n", (*item).error().to_string().c_str());
            return;
          }
          payload += (**item).payload.size();
          ++decoded;
        }
      }
    }
    best_cpu = std::min(best_cpu, qelvo::bench::cpu_seconds() - cpu0);
    best_wall = std::min(
        best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  }
  if (decoded != frames_per_response * responses) {
    std::fprintf(stderr, "%s: decoded %zu of %zu messages\n", label, decoded,
                 frames_per_response * responses);
    return;
  }
  const double total_bytes = static_cast<double>(body.size() * responses);
  std::printf(
      "%-30s read %6zu B: %7.0f MB/s, %9.0f frames/s (%5.2f M), %5.0f ns CPU/frame, "
      "%3.0f B/frame\n",
      label, read, total_bytes / best_wall / 1e6, static_cast<double>(decoded) / best_wall,
      static_cast<double>(decoded) / best_wall / 1e6, best_cpu / static_cast<double>(decoded) * 1e9,
      static_cast<double>(body.size()) / static_cast<double>(frames_per_response));
}

// One Converse request as Bedrock receives it: a model id with ":" in the path, a JSON body of
// `body_size` bytes, the transport's content headers.
void sign_bench(const char* label, std::size_t body_size, bool session_token) {
  if (!qelvo::bench::selected("signer " + std::string(label))) return;
  qelvo::aws::AwsCredentials credentials{"AKIAIOSFODNN7EXAMPLE",
                                         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                                         std::nullopt};
  if (session_token)
    credentials.session_token =
        std::string(
            "IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLWVhc3QtMSJHMEUCIQD6m5FLk1mOZbEXAMPLETOKEN") +
        std::string(600, 'x');
  const std::string url =
      "https://bedrock-runtime.us-east-1.amazonaws.com/model/"
      "anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse";
  std::string body = R"({"messages":[{"role":"user","content":[{"text":")";
  body += std::string(body_size > body.size() + 8 ? body_size - body.size() - 8 : 0, 'a');
  body += R"("}]}]})";
  const qelvo::aws::HeaderList headers = {{"Content-Type", "application/json"},
                                          {"Accept", "application/json"},
                                          {"User-Agent", "qelvo/0.1"}};
  const qelvo::aws::SigningRequest request{"POST", url, body, &headers};
  const auto now =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{12};
  constexpr int kIterations = 50000;
  double best = 1e9;
  std::size_t sink = 0;
  for (int round = 0; round < 3; ++round) {
    const double cpu0 = qelvo::bench::cpu_seconds();
    for (int i = 0; i < kIterations; ++i)
      sink += qelvo::aws::sign_sigv4(credentials, "bedrock", request, now).back().second.size();
    best = std::min(best, qelvo::bench::cpu_seconds() - cpu0);
  }
  std::printf("%-30s body %6zu B: %6.2f us CPU/request (%zu)\n", label, body.size(),
              best / kIterations * 1e6, sink % 10);
}

void stream_bench(const char* label, std::size_t text_chunks, std::size_t responses,
                  std::size_t read, bool write = true) {
  std::size_t frames = 0;
  const std::string body = make_response(text_chunks, frames);
  qelvo::bench::run_frame_stream_bench<EventStreamMessage, qelvo::adapter::EventStreamFrameSource>(
      label, body, frames, responses, read, write, [](auto first, auto source) {
        return qelvo::adapter::make_event_part_stream<EventStreamMessage>(
            std::move(first), std::move(source),
            std::make_unique<qelvo::providers::bedrock::ConverseStreamHandler>(
                "anthropic.claude-3-5-sonnet-20240620-v1:0", "req-1", std::nullopt),
            {});
      });
}

}  // namespace

// With an argument, only the lines whose label starts with it run (for a profiler): the decoder's
// lines are named "decoder <label>", the signer's "signer <label>".
int main(int argc, char** argv) {
  qelvo::bench::set_line_filter(argc, argv);
  std::size_t long_frames = 0, short_frames = 0;
  const std::string long_body = make_response(2000, long_frames);
  const std::string short_body = make_response(50, short_frames);
  std::printf("event-stream decoder (feed/next):\n");
  decode_bench("long answers (2000 deltas)", long_body, long_frames, 300, 16384);
  decode_bench("long answers, small reads", long_body, long_frames, 300, 1460);
  decode_bench("short answers (50 deltas)", short_body, short_frames, 8000, 16384);
  // Large frames: the same bytes with far fewer messages, the checksum-bound case.
  std::size_t big_frames = 0;
  std::string big_body;
  for (int i = 0; i < 512; ++i, ++big_frames)
    big_body += frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":")" +
                                               std::string(8000, 'w') + R"("},"p":"abcd"})");
  decode_bench("8 KB frames", big_body, big_frames, 100, 16384);

  std::printf("SigV4 signer:\n");
  sign_bench("converse, short body", 300, false);
  sign_bench("converse, 4 KB body", 4096, false);
  sign_bench("converse, 4 KB, session token", 4096, true);
  sign_bench("converse, 64 KB body", 65536, false);

  std::printf("ConverseStream handler + part writer:\n");
  stream_bench("long answers (2000 deltas)", 2000, 200, 16384);
  stream_bench("short answers (50 deltas)", 50, 4000, 16384);
  stream_bench("long answers, small reads", 2000, 200, 1460);
  stream_bench("decoder + handler only", 2000, 200, 16384, false);
  return 0;
}
