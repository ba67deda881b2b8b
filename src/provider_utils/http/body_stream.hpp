#pragma once
// The innermost layer of a streamed body: the HTTP client's response body as a ChunkStream. A
// failure to read it becomes a retryable API-call error without a status, carrying the response's
// request id.

#include <optional>
#include <string>

#include "provider_utils/http/chunk_stream.hpp"
#include "provider_utils/http/curl_client.hpp"

namespace qelvo::http {

class BodyChunkStream final : public ChunkStream {
 public:
  BodyChunkStream(ClientResponse body, std::optional<std::string> request_id)
      : body_(std::move(body)), request_id_(std::move(request_id)) {}

  core::Task<std::optional<ChunkItem>> next() override;

 private:
  ClientResponse body_;
  std::optional<std::string> request_id_;
};

// The API-call error of a body that could not be read: `message`, retryable, no status.
core::CoreError body_read_error(std::string message, std::optional<std::string> request_id = {});

}  // namespace qelvo::http
