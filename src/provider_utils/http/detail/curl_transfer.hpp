#pragma once
// One transfer of the curl client: one easy handle for one hop of a request. Its members are in
// curl_transfer.cpp.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

#include "provider_utils/http/detail/curl_engine.hpp"

namespace qelvo::http::detail {

using HeadSignature = void(error_code, std::optional<std::string>);
using ChunkSignature = void(error_code, std::expected<std::optional<std::string>, std::string>);
using AllSignature = void(error_code, std::expected<std::string, std::string>);

// Where a hop's wait for its head ends, and the request's bound it comes from (for the message).
struct HeadDeadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds timeout;
};

struct Transfer : std::enable_shared_from_this<Transfer> {
  explicit Transfer(std::shared_ptr<CurlClient::Engine> e) : engine(std::move(e)) {}

  ~Transfer();

  std::shared_ptr<CurlClient::Engine> engine;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string origin;  // scheme://authority, lower-cased: the key of the per-host idle limit
  const ProxyRoute* proxy = nullptr;  // the client's route this transfer goes through, if any
  std::optional<SharedBytes> body;    // shared with the request: curl reads it in place
  char errbuf[CURL_ERROR_SIZE] = {};
  // Our own account of a failure, in place of curl's text (which is unclear or misleading there).
  std::string own_error;

  // Everything below is touched on the engine's strand only, except `status`, `headers` and `url`,
  // which are fixed before the head is handed out.
  bool in_multi = false;
  bool head_done = false;
  bool finished = false;
  bool paused = false;
  bool handed_over = false;       // a chunk went to the reader, who has not asked again yet
  bool head_handed_over = false;  // the head went to the reader, who has not asked for the body
  bool collect_all = false;
  bool request_sent = false;  // the request went out once; curl may not send it again by itself
  bool counted = false;       // counted in the engine's transfers per origin
  bool too_large = false;
  std::size_t all_limit = static_cast<std::size_t>(-1);
  CURLcode result = CURLE_OK;
  std::uint16_t status = 0;
  WireHeaders headers;
  std::deque<std::string> chunks;
  std::size_t queued = 0;
  std::string all;

  std::atomic<std::uint64_t> op_id{0};  // the pending operation, for cancellation
  // Bounds the wait for the head when the request's timeout ends there. Once the head is in, it
  // is left to go off unheeded or to be cancelled with the transfer: cancelling it at the head
  // would cost the head's reader a pass through the loop.
  std::optional<CurlClient::Engine::Timer> head_timer;
  Waiter<HeadSignature> head_waiter;
  Waiter<ChunkSignature> chunk_waiter;
  Waiter<AllSignature> all_waiter;

  std::string failure_text() const;
  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* ud);
  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* ud);
  void body_over_limit();

  // Before the request goes out on a connection. When a reused connection dies without an
  // answer, curl would send the request again on a new one by itself: a second request that no
  // attempt of the caller's retry policy accounts for (and that a provider may bill). Refusing it
  // makes the attempt fail instead, and the retry policy decides.
  static int prereq_cb(void* ud, char*, char*, int, int);

  // Names what failed before any response came, where curl's own text misleads.
  void explain_early_failure(CURLcode code);
  void bound_head_wait(const HeadDeadline& deadline);
  void on_head();
  void on_done(CURLcode code);
  void deliver_end();
  void deliver_all();
  void resume();

  // Posted from a cancellation slot: completes the pending operation `id` with operation_aborted.
  void cancel(std::uint64_t id);
};

// Installs a cancellation handler that forwards to the transfer's strand. It goes into the slot
// of the type-erased handler, which has put its own cancellation state in front of the original.
template <class Signature>
void watch_cancellation(Waiter<Signature>& waiter, const std::shared_ptr<Transfer>& t,
                        std::uint64_t id) {
  auto slot = asio::get_associated_cancellation_slot(waiter.handler);
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<Transfer>(t), id](asio::cancellation_type_t) {
    if (auto t = weak.lock()) {
      asio::post(t->engine->strand, [weak, id] {
        if (auto t = weak.lock()) t->cancel(id);
      });
    }
  });
}

}  // namespace qelvo::http::detail
