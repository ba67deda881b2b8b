// Signs requests described on standard input, one JSON object per line:
//   {"access_key_id", "secret_access_key", "region", "session_token" (optional), "service",
//    "method", "url", "body_hex", "headers": [[name, value], ...], "time": unix seconds}
// and prints one JSON object per line: {"headers": [[name, value], ...], "canonical_request",
// "string_to_sign"}. The comparison with botocore's SigV4Auth drives it.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "provider_utils/aws/sigv4.hpp"

namespace {

// A missing key and a value that is not a string both come back as an empty string, so callers
// cannot tell them from a field that is really empty.
std::string text(const qelvo::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Each pair of digits becomes one byte: "4a6f" gives 0x4a then 0x6f, "Jo". Testing i + 1 < size()
// keeps empty input out of the loop, where size() - 1 would wrap around.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  using namespace qelvo;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto parsed = json::parse(line);
    // The first line that fails to parse ends the run with status 2; answers to earlier lines are
    // already flushed.
    if (!parsed) return 2;
    const json::Value& in = *parsed;
    aws::AwsCredentials creds{text(in, "access_key_id"), text(in, "secret_access_key"),
                              text(in, "region"), std::nullopt};
    // Not read through text(), which would turn an absent token into an empty string instead of
    // leaving it nullopt.
    if (const auto* t = in.find("session_token"); t && t->is_string())
      creds.session_token = t->as_string();
    aws::HeaderList headers;
    if (const auto* h = in.find("headers"); h && h->is_array())
      for (const auto& pair : h->as_array())
        headers.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
    const std::string method = text(in, "method");
    const std::string url = text(in, "url");
    const std::string body = unhex(text(in, "body_hex"));
    // Signing time comes from the input, not the clock, so the same request can be signed again
    // for the same moment.
    const auto time = std::chrono::system_clock::time_point(
        std::chrono::seconds(in.find("time")->get_i64().value_or(0)));
    aws::SigningTrace trace;
    const auto signed_headers =
        aws::sign_sigv4(creds, text(in, "service"), {method, url, body, &headers}, time, &trace);
    json::Array pairs;
    for (const auto& [name, value] : signed_headers)
      pairs.emplace_back(json::Array{json::Value(name), json::Value(value)});
    json::Object out;
    out.set("headers", json::Value(std::move(pairs)));
    out.set("canonical_request", json::Value(trace.canonical_request));
    out.set("string_to_sign", json::Value(trace.string_to_sign));
    std::string written = json::write(json::Value(std::move(out)));
    written.push_back('\n');
    std::fwrite(written.data(), 1, written.size(), stdout);
    // A piped stdout is normally block buffered, so without this a driver that waits for each
    // answer before sending the next line would hang.
    std::fflush(stdout);
  }
  return 0;
}
