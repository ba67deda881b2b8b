// An embeddings reply of 1,000 vectors of 3,072 floats: reading it into an EmbeddingResult (parse
// and vector decoding) and writing that result as the JSON text Python receives.
//
//   bench_embedding_json_bench             prints "reply_bytes result_bytes parse_ms write_ms"
//   bench_embedding_json_bench --dump DIR  also writes DIR/reply.json and DIR/result.json (for
//                                          bench/embedding_json_vs_python.py)
//
// Times are the best of several runs on the calling thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/json/write.hpp"
#include "core/types/multimodal/results.hpp"
#include "providers/openai/embedding.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVectors = 1000;
constexpr int kDimensions = 3072;

// The shape of the service's reply; the floats are as the service writes them (short digits).
std::string make_reply() {
  std::mt19937 random(42);
  std::normal_distribution<float> value(0.0f, 0.02f);
  std::string out;
  out.reserve(static_cast<std::size_t>(kVectors) * kDimensions * 14);
  out += R"({"object":"list","data":[)";
  for (int i = 0; i < kVectors; ++i) {
    if (i) out += ',';
    out += R"({"object":"embedding","index":)" + std::to_string(i) + R"(,"embedding":[)";
    for (int d = 0; d < kDimensions; ++d) {
      if (d) out += ',';
      qelvo::json::write_float(out, value(random));
    }
    out += "]}";
  }
  out +=
      R"(],"model":"text-embedding-3-large","usage":{"prompt_tokens":8000,"total_tokens":8000}})";
  return out;
}

template <class F>
double best_ms(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string reply = make_reply();
  qelvo::core::Result<qelvo::core::EmbeddingResult> result =
      qelvo::providers::openai::map_openai_embedding_reply(reply, {});
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  std::string text = qelvo::core::write_embedding_result(*result);

  if (argc == 3 && std::string(argv[1]) == "--dump") {
    std::ofstream(std::string(argv[2]) + "/reply.json", std::ios::binary) << reply;
    std::ofstream(std::string(argv[2]) + "/result.json", std::ios::binary) << text;
  }

  std::size_t sink = 0;
  const double parse = best_ms(7, [&] {
    auto parsed = qelvo::providers::openai::map_openai_embedding_reply(reply, {});
    sink += parsed->embeddings.size();
  });
  const double write =
      best_ms(7, [&] { sink += qelvo::core::write_embedding_result(*result).size(); });
  std::printf("%zu %zu %.3f %.3f\n", reply.size(), text.size(), parse, write);
  return sink == 0 ? 1 : 0;
}
