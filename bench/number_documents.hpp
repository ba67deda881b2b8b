#pragma once
// The number-heavy documents the JSON benchmarks share, built from fixed seeds so that every run
// (and every program) reads the same bytes.

#include <cmath>
#include <cstddef>
#include <random>
#include <string>

#include "core/json/write.hpp"

namespace qelvo::bench {

// An embeddings reply as the service sends it: `vectors` objects of `dimensions` floats each,
// written with the short digits of a 32-bit float ("-0.0123456", "1.234e-5").
inline std::string embedding_reply(int vectors = 1000, int dimensions = 3072) {
  std::mt19937 random(42);
  std::normal_distribution<float> value(0.0f, 0.02f);
  std::string out;
  out.reserve(static_cast<std::size_t>(vectors) * static_cast<std::size_t>(dimensions) * 14);
  out += R"({"object":"list","data":[)";
  for (int i = 0; i < vectors; ++i) {
    if (i) out += ',';
    out += R"({"object":"embedding","index":)" + std::to_string(i) + R"(,"embedding":[)";
    for (int d = 0; d < dimensions; ++d) {
      if (d) out += ',';
      qelvo::json::write_float(out, value(random));
    }
    out += "]}";
  }
  out +=
      R"(],"model":"text-embedding-3-large","usage":{"prompt_tokens":8000,"total_tokens":8000}})";
  return out;
}

// One flat array of about `bytes` bytes of floats written like an embedding's.
inline std::string float_array(std::size_t bytes) {
  std::mt19937 random(7);
  std::normal_distribution<float> value(0.0f, 0.02f);
  std::string out = "[";
  while (out.size() < bytes) {
    if (out.size() > 1) out += ',';
    qelvo::json::write_float(out, value(random));
  }
  out += ']';
  return out;
}

// One flat array of about `bytes` bytes of doubles with all their shortest digits (mostly 16 or
// 17), spread over many magnitudes, with some integers among them: what a numeric API or a
// Python json.dumps of computed values sends.
inline std::string double_array(std::size_t bytes) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<long long> integer(-1000000, 1000000);
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i) {
    if (out.size() > 1) out += ',';
    if (i % 8 == 7) {
      out += std::to_string(integer(random));
    } else {
      qelvo::json::write_double(out, mantissa(random) * std::pow(10.0, exponent(random)));
    }
  }
  out += ']';
  return out;
}

}  // namespace qelvo::bench
