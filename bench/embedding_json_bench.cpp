// An embeddings reply of 1,000 vectors of 3,072 floats: reading it into an EmbeddingResult (parse
// and vector decoding) and writing that result as the JSON text Python receives; beside them the
// bare parse of the reply by our parser and by Boost.JSON.
//
//   bench_embedding_json_bench             prints "reply_bytes result_bytes parse_ms write_ms
//                                          json_parse_ms boost_parse_ms"
//   bench_embedding_json_bench --dump DIR  also writes DIR/reply.json and DIR/result.json (for
//                                          bench/embedding_json_vs_python.py)
//
// Times are the best of several runs on the calling thread (the two bare parses in turns).

#include <boost/json/src.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/multimodal/results.hpp"
#include "number_documents.hpp"
#include "providers/openai/embedding.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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
  constexpr int kVectors = 1000;
  const std::string reply = qelvo::bench::embedding_reply(kVectors);
  // The inputs the reply answers, one per vector.
  const qelvo::adapter::EmbeddingInputs inputs{"openai", kVectors};
  qelvo::core::Result<qelvo::core::EmbeddingResult> result =
      qelvo::providers::openai::map_openai_embedding_reply(reply, {}, inputs);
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
    auto parsed = qelvo::providers::openai::map_openai_embedding_reply(reply, {}, inputs);
    sink += parsed->embeddings.size();
  });
  const double write =
      best_ms(7, [&] { sink += qelvo::core::write_embedding_result(*result).size(); });
  // The two bare parses take turns, so that a change of the machine's load falls on both.
  double json_parse = 1e300;
  double boost_parse = 1e300;
  for (int round = 0; round < 7; ++round) {
    json_parse = std::min(
        json_parse, best_ms(1, [&] { sink += qelvo::json::parse(reply)->as_object().size(); }));
    boost_parse = std::min(boost_parse, best_ms(1, [&] {
                             boost::system::error_code ec;
                             boost::json::value v = boost::json::parse(
                                 boost::json::string_view(reply.data(), reply.size()), ec);
                             if (ec) std::abort();
                             sink += v.as_object().size();
                           }));
  }
  std::printf("%zu %zu %.3f %.3f %.3f %.3f\n", reply.size(), text.size(), parse, write, json_parse,
              boost_parse);
  return sink == 0 ? 1 : 0;
}
