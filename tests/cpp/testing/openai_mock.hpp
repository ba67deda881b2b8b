#pragma once
// The OpenAI-compatible mock server (tests/python/mocks/openai_mock.py) as a subprocess on an
// ephemeral port of 127.0.0.1, stopped when the object goes; its control endpoints are those of
// MockServer, with the recorded requests read as JSON.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "testing/mock_server.hpp"

namespace qelvo::providers::testing {

class OpenAIMock {
 public:
  OpenAIMock() = default;
  OpenAIMock(const OpenAIMock&) = delete;
  OpenAIMock& operator=(const OpenAIMock&) = delete;

  // "http://127.0.0.1:<port>" and the same followed by "/v1".
  std::string url() const { return server_.url(""); }
  std::string base_url() const { return url() + "/v1"; }

  // Replaces the replies of `path` with the JSON array `replies` (see openai_mock.py).
  void script(std::string_view path, std::string_view replies) { server_.script(path, replies); }
  // The recorded requests to `path`, oldest first.
  json::Array requests(std::string_view path) const;
  void reset() { server_.reset(); }

 private:
  http::testing::MockServer server_{{}, {}, "openai_mock.py"};
};

// The value of the first header called `name` (compared without case) of a recorded request.
std::string header(const json::Value& request, std::string_view name);
// How many headers of a recorded request are called `name` (compared without case).
std::size_t header_count(const json::Value& request, std::string_view name);

}  // namespace qelvo::providers::testing
