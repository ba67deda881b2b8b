// Parse and write throughput of the JSON module on the documents of a chat client (a chat
// completion reply, a stream chunk, a long reply, a record read straight from text) and on
// number-heavy ones (an embeddings reply, arrays of floats and of doubles), the latter also
// parsed by Boost.JSON in the same run.
//
//   bench_json                 built-in documents, then ours next to Boost.JSON on the numbers
//   bench_json NAME=FILE ...   the given documents
//   bench_json --dump DIR      writes the built-in documents to DIR/NAME.json (for
//                              bench/json_vs_python.py, which times Python's json on them)
//   bench_json --numbers       only the number-heavy documents, ours next to Boost.JSON
//   bench_json --once NAME ours|boost
//                              one parse of a built-in document in parse_once_ours or
//                              parse_once_boost, for an instruction count under callgrind
//                              (bench/json_number_instructions.sh)
//
// Prints one line per document: "NAME bytes parse_MB/s write_MB/s".

#include <sys/resource.h>
#include <boost/json/src.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "number_documents.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string chat_reply() {
  return R"({"id":"chatcmpl-AbC123xyz","object":"chat.completion","created":1733000000,)"
         R"("model":"gpt-4o-mini-2024-07-18","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"Sure! Here is a short answer to your question about the weather in Paris. )"
         R"(It is mostly sunny today with a light breeze from the west and temperatures )"
         R"(around 21 \u00b0C. \u00bfQu\u00e9 m\u00e1s? \n\n- Morning: 17 \u00b0C\n- Afternoon: 22 )"
         R"(\u00b0C\n- Evening: 19 \u00b0C","refusal":null,"tool_calls":[{"id":"call_abc123",)"
         R"("type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\",)"
         R"(\"unit\":\"celsius\"}"}}]},"logprobs":null,"finish_reason":"tool_calls"}],)"
         R"("usage":{"prompt_tokens":82,"completion_tokens":64,"total_tokens":146,)"
         R"("prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},)"
         R"("completion_tokens_details":{"reasoning_tokens":0,"audio_tokens":0,)"
         R"("accepted_prediction_tokens":0,"rejected_prediction_tokens":0}},)"
         R"("service_tier":"default","system_fingerprint":"fp_0ba0d124f1"})";
}

std::string stream_chunk() {
  return R"({"id":"chatcmpl-AbC123xyz","object":"chat.completion.chunk","created":1733000000,)"
         R"("model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0ba0d124f1","choices":)"
         R"([{"index":0,"delta":{"content":" world"},"logprobs":null,"finish_reason":null}]})";
}

std::string long_reply() {
  std::string content;
  for (int i = 0; i < 400; ++i)
    content += "Paragraph " + std::to_string(i) +
               ": the quick brown fox jumps over the lazy dog, \\\"quoted\\\" and caf\u00e9 "
               "\u4e2d\u6587.\\n";
  std::string doc = R"({"id":"chatcmpl-long","object":"chat.completion","created":1733000000,)"
                    R"("model":"gpt-4o","choices":[)";
  for (int c = 0; c < 4; ++c) {
    if (c) doc += ",";
    doc += R"({"index":)" + std::to_string(c) + R"(,"message":{"role":"assistant","content":")" +
           content + R"("},"logprobs":{"content":[)";
    for (int t = 0; t < 50; ++t) {
      if (t) doc += ",";
      doc += R"({"token":"tok)" + std::to_string(t) + R"(","logprob":-0.)" + std::to_string(t + 1) +
             R"(12345,"bytes":[116,111,107]})";
    }
    doc += R"(]},"finish_reason":"stop"})";
  }
  doc += R"(],"usage":{"prompt_tokens":1200,"completion_tokens":9000,"total_tokens":10200}})";
  return doc;
}

// The best of many short slices: the machine is shared, and the best slice is the one least
// disturbed by other work.
template <class F>
double mb_per_s(std::size_t bytes, F&& body) {
  for (int i = 0; i < 3; ++i)
    body();
  std::size_t per_slice = 1;
  for (;;) {  // size a slice to about 20 ms
    auto start = Clock::now();
    for (std::size_t i = 0; i < per_slice; ++i)
      body();
    if (Clock::now() - start > std::chrono::milliseconds(20)) break;
    per_slice *= 2;
  }
  double best = 1e300;
  for (int slice = 0; slice < 25; ++slice) {
    auto start = Clock::now();
    for (std::size_t i = 0; i < per_slice; ++i)
      body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return static_cast<double>(bytes) * static_cast<double>(per_slice) / best / 1e6;
}

// A reply record read straight from text, the way provider adapters read replies.
struct Function {
  std::string name;
  std::string arguments;
};
struct ToolCall {
  std::string id;
  Function function;
};
struct Message {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::vector<ToolCall> tool_calls;
};
struct Choice {
  std::uint32_t index = 0;
  Message message;
  std::optional<std::string> finish_reason;
};
struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};
struct Reply {
  std::string id;
  std::string model;
  std::vector<Choice> choices;
  std::optional<Usage> usage;
};

}  // namespace

namespace qelvo::json {
template <>
struct Record<Function> {
  static constexpr std::string_view name = "Function";
  static constexpr auto fields =
      std::tuple{field("name", &Function::name), field("arguments", &Function::arguments)};
};
template <>
struct Record<ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields =
      std::tuple{field("id", &ToolCall::id), field("function", &ToolCall::function)};
};
template <>
struct Record<Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = std::tuple{
      field("role", &Message::role),
      field("content", &Message::content),
      field("tool_calls", &Message::tool_calls, defaulted),
  };
};
template <>
struct Record<::Choice> {
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields = std::tuple{
      field("index", &::Choice::index),
      field("message", &::Choice::message),
      field("finish_reason", &::Choice::finish_reason),
  };
};
template <>
struct Record<Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{field("prompt_tokens", &Usage::prompt_tokens),
                                            field("completion_tokens", &Usage::completion_tokens)};
};
template <>
struct Record<Reply> {
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = std::tuple{
      field("id", &Reply::id),
      field("model", &Reply::model),
      field("choices", &Reply::choices),
      field("usage", &Reply::usage),
  };
};
}  // namespace qelvo::json

namespace {

using Documents = std::vector<std::pair<std::string, std::string>>;

// The number-heavy documents: the whole embeddings reply, and flat arrays of 333 KB.
Documents number_documents() {
  return {{"embedding", qelvo::bench::embedding_reply()},
          {"float_array", qelvo::bench::float_array(333 * 1000)},
          {"double_array", qelvo::bench::double_array(333 * 1000)}};
}

Documents builtin_documents() {
  Documents docs = {
      {"chat_reply", chat_reply()}, {"stream_chunk", stream_chunk()}, {"long_reply", long_reply()}};
  for (auto& doc : number_documents())
    docs.push_back(std::move(doc));
  return docs;
}

std::size_t count_numbers(const qelvo::json::Value& v) {
  if (v.is_number()) return 1;
  std::size_t n = 0;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      n += count_numbers(e);
  } else if (v.is_object()) {
    for (const auto& m : v.as_object())
      n += count_numbers(m.value);
  }
  return n;
}

[[gnu::noinline]] std::size_t parse_once_ours(std::string_view text) {
  auto v = qelvo::json::parse(text);
  if (!v) std::abort();
  return v->is_array() ? v->as_array().size() : v->as_object().size();
}

// Boost.JSON as an application uses it: boost::json::parse onto the default (heap) storage.
[[gnu::noinline]] std::size_t parse_once_boost(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) std::abort();
  return v.is_array() ? v.get_array().size() : v.get_object().size();
}

// Its fastest form: a reused parser building onto an arena freed in one go.
std::size_t parse_boost_arena(boost::json::parser& parser, std::string_view text) {
  boost::json::monotonic_resource arena;
  parser.reset(&arena);
  boost::system::error_code ec;
  parser.write(text.data(), text.size(), ec);
  if (ec) std::abort();
  boost::json::value v = parser.release();
  return v.is_array() ? v.get_array().size() : v.get_object().size();
}

// Rates of several parsers on one document, measured in rounds that take each parser in turn
// (the order turned round every other round), so that a change of the machine's load falls on
// all of them alike: the median rate of each and the median of each round's ratio to the first.
template <std::size_t N>
struct Paired {
  double rate[N];
  double ratio[N];
  // Minor page faults per parse: the fresh pages a tree takes when the allocator handed the
  // last one's back to the system.
  double faults[N];
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

template <std::size_t N>
Paired<N> paired(std::size_t bytes, const std::array<std::function<void()>, N>& bodies) {
  for (const auto& body : bodies)
    body();
  std::size_t per_slice = 1;
  for (;;) {  // size a slice to about 20 ms of the first parser
    auto start = Clock::now();
    for (std::size_t i = 0; i < per_slice; ++i)
      bodies[0]();
    if (Clock::now() - start > std::chrono::milliseconds(20)) break;
    per_slice *= 2;
  }
  constexpr int kRounds = 15;
  std::array<std::vector<double>, N> rates, ratios;
  long faults[N] = {};
  for (int round = 0; round < kRounds; ++round) {
    double rate[N];
    for (std::size_t k = 0; k < N; ++k) {
      const std::size_t b = round % 2 ? N - 1 - k : k;
      const long faults_before = minor_faults();
      auto start = Clock::now();
      for (std::size_t i = 0; i < per_slice; ++i)
        bodies[b]();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      faults[b] += minor_faults() - faults_before;
      rate[b] = static_cast<double>(bytes) * static_cast<double>(per_slice) / seconds / 1e6;
    }
    for (std::size_t b = 0; b < N; ++b) {
      rates[b].push_back(rate[b]);
      ratios[b].push_back(rate[0] / rate[b]);
    }
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  Paired<N> out{};
  for (std::size_t b = 0; b < N; ++b) {
    out.rate[b] = median(rates[b]);
    out.ratio[b] = median(ratios[b]);
    out.faults[b] = static_cast<double>(faults[b]) / static_cast<double>(per_slice * kRounds);
  }
  return out;
}

void compare_with_boost() {
  std::printf(
      "\nnumber-heavy documents, ours next to Boost.JSON %d.%d (heap storage; arena:\n"
      "a reused parser onto a monotonic_resource), taken in turn; medians of 15 rounds\n",
      BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000);
  std::printf("%-14s %9s %8s %21s %21s %14s %22s\n", "document", "bytes", "numbers", "parse MB/s",
              "ns per number", "ours/Boost", "page faults per parse");
  std::printf("%-14s %9s %8s %7s %6s %6s %7s %6s %6s %7s %6s %8s %6s %6s\n", "", "", "", "ours",
              "boost", "arena", "ours", "boost", "arena", "boost", "arena", "ours", "boost",
              "arena");
  boost::json::parser parser;
  for (const auto& [name, text] : number_documents()) {
    const std::size_t numbers = count_numbers(*qelvo::json::parse(text));
    std::size_t sink = 0;
    const Paired<3> r = paired<3>(text.size(), {[&] { sink += parse_once_ours(text); },
                                                [&] { sink += parse_once_boost(text); },
                                                [&] { sink += parse_boost_arena(parser, text); }});
    const auto ns = [&](double rate) {
      return static_cast<double>(text.size()) / rate * 1e3 / static_cast<double>(numbers);
    };
    std::printf(
        "%-14s %9zu %8zu %7.1f %6.1f %6.1f %7.2f %6.2f %6.2f %7.2f %6.2f %8.0f %6.0f %6.0f\n",
        name.c_str(), text.size(), numbers, r.rate[0], r.rate[1], r.rate[2], ns(r.rate[0]),
        ns(r.rate[1]), ns(r.rate[2]), r.ratio[1], r.ratio[2], r.faults[0], r.faults[1],
        r.faults[2]);
    if (sink == 0) std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Documents docs;
  if (argc == 3 && std::string_view(argv[1]) == "--dump") {
    for (const auto& [name, text] : builtin_documents()) {
      std::ofstream out(std::string(argv[2]) + "/" + name + ".json", std::ios::binary);
      out << text;
    }
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--once") {
    for (const auto& [name, text] : builtin_documents()) {
      if (name != argv[2]) continue;
      if (std::string_view(argv[3]) == "ours") return parse_once_ours(text) == 0;
      if (std::string_view(argv[3]) == "boost") return parse_once_boost(text) == 0;
    }
    std::fprintf(stderr, "usage: bench_json --once NAME ours|boost\n");
    return 2;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--numbers") {
    compare_with_boost();
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "usage: bench_json [NAME=FILE ...]\n");
      return 2;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    docs.emplace_back(arg.substr(0, eq), ss.str());
  }
  if (docs.empty()) docs = builtin_documents();
  std::printf("%-14s %9s %12s %12s\n", "document", "bytes", "parse MB/s", "write MB/s");
  for (const auto& [name, text] : docs) {
    qelvo::json::Expected<qelvo::json::Value> value = qelvo::json::parse(text);
    if (!value) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), value.error().to_string().c_str());
      return 1;
    }
    double parse_rate = mb_per_s(text.size(), [&] {
      auto v = qelvo::json::parse(text);
      if (!v) std::abort();
    });
    std::size_t written = qelvo::json::write(*value).size();
    double write_rate = mb_per_s(written, [&] {
      std::string out = qelvo::json::write(*value);
      if (out.empty()) std::abort();
    });
    std::printf("%-14s %9zu %12.1f %12.1f\n", name.c_str(), text.size(), parse_rate, write_rate);
  }
  if (argc == 1) {
    std::string text = chat_reply();
    double rate = mb_per_s(text.size(), [&] {
      auto r = qelvo::json::from_text<Reply>(text);
      if (!r) std::abort();
    });
    std::printf("%-14s %9zu %12.1f %12s\n", "reply_record", text.size(), rate, "-");
    compare_with_boost();
  }
  return 0;
}
