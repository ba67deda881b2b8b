// Throughput of the masking every shown text passes (an error body, a log line, a recorded
// answer read as an error) on 64 KiB texts: one full of credential URLs in every form a server
// quotes them, the same as raw JSON with escaped slashes, prose with bearer tokens and path
// parameters, and text with nothing to mask (the common case, which must cost little).
//
//   bench_redaction_bench      prints one line per text: "NAME bytes MB/s"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/encoding/redaction.hpp"

namespace {

constexpr std::size_t kSize = 64 * 1024;

std::string repeated(std::string_view piece) {
  std::string text;
  text.reserve(kSize + piece.size());
  while (text.size() < kSize)
    text += piece;
  text.resize(kSize);
  return text;
}

std::string credential_urls() {
  return repeated(
      "could not download https://alice:s3cret@files.example.com/r.png?X-Amz-Credential=AKIA1"
      "%2F20250101%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Signature=abcdef0123&token=t0k3n "
      "or https%3A%2F%2Fbob%3Apw%40x.example%2Fr.pdf%3Fsig%3Dzz, ");
}

std::string escaped_json() {
  return repeated(
      R"({"error":{"message":"bad https:\/\/alice:s3cret\u0040h.example\/r.pdf?a=1\u0026)"
      R"(access_key=k3y\u0026sign=zz","type":"invalid_request_error"}})");
}

std::string prose_with_tokens() {
  return repeated(
      "the upstream refused Authorization: Bearer eyJhbGciOi.J9eyJzdWIi.Oi0xMjM0 for "
      "https://h.example/app;jsessionid=A1B2C3D4/r?PHPSESSID=ff&sid=77&code=c0de; ");
}

std::string nothing_to_mask() {
  return repeated(
      R"({"id":"chatcmpl-1","choices":[{"index":0,"message":{"role":"assistant","content":)"
      R"("Sure. Here is a short answer about the weather in Paris, mostly sunny with a )"
      R"(light breeze from the west and temperatures around 21 degrees."}}]})");
}

// The CPU time of the calling thread: a shared machine's other work does not count against it.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double megabytes_per_second(const std::string& text) {
  // Enough rounds for a quarter of a second of CPU time, the best of three such runs.
  std::size_t sink = 0;
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    std::size_t rounds = 0;
    const double start = thread_seconds();
    double now = start;
    while (now - start < 0.25) {
      sink += qelvo::encoding::redact_urls_in_text(text).size();
      ++rounds;
      now = thread_seconds();
    }
    best = std::max(best, static_cast<double>(rounds * text.size()) / (now - start) / 1e6);
  }
  if (sink == 0) std::puts("");
  return best;
}

}  // namespace

int main() {
  const std::vector<std::pair<std::string_view, std::string>> texts = {
      {"credential_urls", credential_urls()},
      {"escaped_json", escaped_json()},
      {"prose_with_tokens", prose_with_tokens()},
      {"nothing_to_mask", nothing_to_mask()},
  };
  for (const auto& [name, text] : texts)
    std::printf("%-18s %zu %.1f\n", std::string(name).c_str(), text.size(),
                megabytes_per_second(text));
}
