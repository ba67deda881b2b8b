#pragma once
// The one call path of every language model. A provider describes its protocol; the runner
// builds the body, addresses it, sends it, reads the reply or opens the stream, and assembles the
// result, the same way for every model.
//
// A protocol is a copyable class with these const members:
//
//   std::string_view provider();                       the provider name results carry
//   std::string_view model_id();
//   core::ProviderRecord provider_record();
//   core::Result<BuiltRequest> build(const core::CallOptions&, bool stream);
//   E endpoint(const core::CallOptions&, const BuiltRequest&, bool stream);
//       where the call goes: URL, headers (auth or signing), retry settings, error shape. E is
//       core::Result<ProviderRequest>, or a Task of it for an endpoint that has to wait (a token
//       provider)
//   core::Result<core::LanguageModelGenerateResult> read_reply(const Reply&,
//                                                            const core::CallOptions&,
//                                                            BuiltRequest&);
//       content, finish reason, usage, metadata; the runner adds the warnings, the request body
//       and the response headers
//   StreamHandlerPtr<Frame> stream_handler(const StreamReply&, const core::CallOptions&,
//                                          BuiltRequest&);
//
// and where the protocol needs them:
//
//   using Frame = ...;                                 default http::SseEvent
//   FrameSourcePtr<Frame> frame_source(http::ChunkStreamPtr);   default: server-sent events
//   std::optional<core::CoreError> first_frame_error(const Frame&, const StreamReply&);
//       a refusal reported in the stream's first frame fails the call instead of handing out a
//       stream that holds only the error
//   static constexpr bool sends_provider_executed_parts = false;
//       the request has no form for the tool calls and results a provider ran itself: build sees
//       the prompt without them, and the call warns that they were left out (default: true)
//
//   ToolCallIdRule tool_call_ids();
//       the form of the tool call ids the provider takes (default: any id, `kAnyToolCallId`)
//
// Before any protocol builds a body, the runner refuses a tool result's item that no provider could
// send as given (`check_tool_outputs`, tool_output.hpp), and gives the protocol the prompt with
// its tool call ids in the protocol's form and unique over the request (`ToolCallIdForms`,
// tool_call_ids.hpp), the body's warnings and refusals naming the caller's ids: one rule for
// every provider. The work that grows with the prompt (building the body, signing it) is checked
// against the call's abort signal and `total_ms` before anything is sent.
//
// A stream call answered with a JSON body instead of a stream (a server that ignores the stream
// flag, a gateway's error report) is read by `read_reply`, as the same body answering a generate
// call would be: its error fails the call, and a whole reply is handed out as its stream.
//
// A failure reported in a successful answer (the reply reader's API-call error, the first frame's
// error, a JSON answer's error) is sent again while the call's retry settings leave an attempt
// and the error is retryable, as the transport retries the same failure sent with its status.
// The call's `total_ms` counts from the runner's start across every send and pause of both, and
// a recorded call records every attempt of both as an exchange of its own, numbered in order.
//
// A hosted variant (another endpoint, auth or signing of the same protocol) derives from its base
// protocol and hides the members that differ.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/warnings_bound.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/adapter/reply_stream.hpp"
#include "provider_utils/adapter/tool_call_ids.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/deadline.hpp"
#include "provider_utils/http/retry.hpp"
#include "provider_utils/http/stream_request.hpp"

namespace qelvo::adapter {

// What every body builder makes.
struct BuiltRequest {
  json::Value body;
  std::vector<core::Warning> warnings;
  core::HeaderMap headers;  // headers the body calls for (Anthropic's beta names)
};

// A whole reply, as the reply reader sees it.
struct Reply {
  std::uint16_t status = 0;
  std::string_view body;
  const core::HeaderMap& headers;
};

// The head of a stream, as the stream hooks see it.
struct StreamReply {
  std::uint16_t status = 0;
  const core::HeaderMap& headers;
};

// The most of a JSON answer to a stream call that is read (an error report, or a whole reply):
// as much as a whole answer to generate; anything larger is refused rather than held.
inline constexpr std::size_t kJsonStreamReplyLimit = http::kWholeBodyLimit;

// The whole JSON answer to a stream call; a failure past the limit, or the read's own failure
// (a cut connection, a deadline) when the body does not arrive whole.
core::Task<core::Result<std::string>> read_json_stream_reply(http::ChunkStream& body);

// True when the head says the body is JSON rather than the stream asked for.
[[nodiscard]] bool is_json_reply(const core::HeaderMap& headers);

namespace detail {

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<core::Task<T>> : std::true_type {};

template <class P>
struct FrameOf {
  using type = http::SseEvent;
};
template <class P>
requires requires {
  typename P::Frame;
}
struct FrameOf<P> {
  using type = typename P::Frame;
};

}  // namespace detail

template <class P>
using FrameOf = typename detail::FrameOf<P>::type;

template <class P>
ToolCallIdRule tool_call_id_rule(const P& protocol) {
  if constexpr (requires { protocol.tool_call_ids(); })
    return protocol.tool_call_ids();
  else
    return kAnyToolCallId;
}

template <class P>
constexpr bool sends_provider_executed_parts() {
  if constexpr (requires { P::sends_provider_executed_parts; })
    return P::sends_provider_executed_parts;
  else
    return true;
}

// What the protocol reads of a whole reply. One it cannot read that reports a failure in an
// "error" member (a gateway's refusal sent with a success status) fails with that report's
// error, not with what the reader missed.
template <class P>
core::Result<core::LanguageModelGenerateResult> read_protocol_reply(
    const P& protocol, const Reply& reply, const core::CallOptions& options, BuiltRequest& built) {
  core::Result<core::LanguageModelGenerateResult> result =
      protocol.read_reply(reply, options, built);
  if (!result && result.error().api_call_error() == nullptr) {
    if (std::optional<core::CoreError> error = reported_error_in(reply.body))
      return std::unexpected(std::move(*error));
  }
  return result;
}

template <class P>
class LanguageRunner final : public core::LanguageModelApi {
 public:
  using Frame = FrameOf<P>;

  explicit LanguageRunner(P protocol) : protocol_(std::move(protocol)) {}

  std::string_view provider() const noexcept override { return protocol_.provider(); }
  std::string_view model_id() const noexcept override { return protocol_.model_id(); }
  core::ProviderRecord provider_record() const override { return protocol_.provider_record(); }
  const P& protocol() const noexcept { return protocol_; }

  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<http::CallDeadline> deadline =
        http::call_deadline(options.timeout, started);
    core::Result<BuiltRequest> built = build(options, false, deadline);
    if (!built) co_return std::unexpected(std::move(built.error()));
    core::Result<ProviderRequest> request = co_await endpoint(options, *built, false);
    if (!request) co_return std::unexpected(std::move(request.error()));
    std::shared_ptr<const std::string> sent_text = sent_text_of(*request, built->body);
    if (std::optional<core::CoreError> ended = http::call_ended(options.abort_signal, deadline))
      co_return std::unexpected(std::move(*ended));
    const core::RetrySettings retry = request->retry;
    std::uint32_t attempts = 0;
    while (true) {
      core::Result<http::HttpResponse> response =
          co_await post_json(attempt_request(*request, attempts), options, started);
      if (!response) co_return std::unexpected(std::move(response.error()));
      attempts += response->attempts;

      core::HeaderMap headers = to_header_map(response->headers);
      core::Result<core::LanguageModelGenerateResult> result =
          read_reply(Reply{response->status, response->body, headers}, options, *built);
      if (!result) {
        record_error_answer(result.error(), answer_recording(options, response->recorded_attempt));
        core::Result<bool> again = co_await http::wait_to_retry_answer(
            retry, attempts, result.error(), options.abort_signal, deadline);
        if (!again) co_return std::unexpected(std::move(again.error()));
        if (*again) continue;
        co_return result;
      }
      result->warnings = std::move(built->warnings);
      result->request_body = std::move(built->body);
      result->request_body_text = std::move(sent_text);
      result->response_headers = std::move(headers);
      co_return result;
    }
  }

  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<http::CallDeadline> deadline =
        http::call_deadline(options.timeout, started);
    core::Result<BuiltRequest> built = build(options, true, deadline);
    if (!built) co_return std::unexpected(std::move(built.error()));
    core::Result<ProviderRequest> request = co_await endpoint(options, *built, true);
    if (!request) co_return std::unexpected(std::move(request.error()));
    if (std::optional<core::CoreError> ended = http::call_ended(options.abort_signal, deadline))
      co_return std::unexpected(std::move(*ended));
    const http::ErrorKeyPaths& paths = *request->error_paths;
    const core::RetrySettings retry = request->retry;
    std::uint32_t attempts = 0;
    while (true) {
      ProviderRequest sent = attempt_request(*request, attempts);
      const core::RetrySettings sent_retry = sent.retry;
      core::Result<http::StreamResponse> response = co_await http::open_streaming_response(
          http_request(std::move(sent), options), sent_retry, paths, options.timeout, started);
      if (!response) co_return std::unexpected(std::move(response.error()));
      attempts += response->attempts;

      core::HeaderMap headers = to_header_map(response->headers);
      const StreamReply head{response->status, headers};
      if (is_json_reply(headers)) {
        core::Result<std::string> text = co_await read_json_stream_reply(*response->body);
        if (!text) co_return std::unexpected(std::move(text.error()));
        core::Result<core::LanguageModelGenerateResult> reply =
            read_reply(Reply{head.status, *text, headers}, options, *built);
        if (!reply) {
          record_error_answer(reply.error(), answer_recording(options, response->recorded_attempt));
          core::Result<bool> again = co_await http::wait_to_retry_answer(
              retry, attempts, reply.error(), options.abort_signal, deadline);
          if (!again) co_return std::unexpected(std::move(again.error()));
          if (*again) continue;
          co_return std::unexpected(std::move(reply.error()));
        }
        core::LanguageModelStreamResult result;
        result.stream = core::make_part_stream(
            reply_stream_items(std::move(*reply), std::move(built->warnings)));
        result.request_body = std::move(built->body);
        result.response_headers = std::move(headers);
        co_return result;
      }

      FrameSourcePtr<Frame> source = frame_source(std::move(response->body));
      std::optional<core::Result<Frame>> first = co_await source->next();
      if constexpr (requires(const Frame& frame) { protocol_.first_frame_error(frame, head); }) {
        if (first && first->has_value()) {
          if (std::optional<core::CoreError> error = protocol_.first_frame_error(**first, head)) {
            record_error_answer(*error, answer_recording(options, response->recorded_attempt));
            // The refused body is read to its end before the call waits or fails: its exchange
            // ends as the stream did, not abandoned.
            co_await read_to_body_end(*source);
            // Nothing was handed out yet: a refusal that a later try may mend is tried again,
            // as the same refusal sent with its status would be.
            core::Result<bool> again = co_await http::wait_to_retry_answer(
                retry, attempts, *error, options.abort_signal, deadline);
            if (!again) co_return std::unexpected(std::move(again.error()));
            if (*again) continue;
            co_return std::unexpected(std::move(*error));
          }
        }
      }

      StreamHandlerPtr<Frame> handler = protocol_.stream_handler(head, options, *built);
      core::LanguageModelStreamResult result;
      result.stream = make_event_part_stream<Frame>(
          std::move(first), std::move(source), std::move(handler), std::move(built->warnings),
          answer_recording(options, response->recorded_attempt));
      result.request_body = std::move(built->body);
      result.response_headers = std::move(headers);
      co_return result;
    }
  }

 private:
  // An answer whose reading failed with an API-call error reported that failure itself: it is
  // recorded as the error shows it.
  static void record_error_answer(const core::CoreError& error,
                                  const std::optional<AnswerRecording>& answer) {
    if (answer && error.api_call_error() != nullptr) answer->read_as_error();
  }

  core::Result<core::LanguageModelGenerateResult> read_reply(const Reply& reply,
                                                             const core::CallOptions& options,
                                                             BuiltRequest& built) const {
    return read_protocol_reply(protocol_, reply, options, built);
  }

  // The request of the next attempt after `attempts` were sent: the transport may retry it for
  // what the retry settings leave. An answer whose body reports a failure a later try may mend
  // is tried again here, the transport's attempts counted in.
  static ProviderRequest attempt_request(const ProviderRequest& request, std::uint32_t attempts) {
    ProviderRequest next = request;
    next.retry.max_retries =
        attempts >= request.retry.max_retries ? 0 : request.retry.max_retries - attempts;
    return next;
  }

  // The request and its warnings, bounded here for both the reply and the stream start.
  core::Result<BuiltRequest> build(const core::CallOptions& options, bool stream,
                                   const std::optional<http::CallDeadline>& deadline) const {
    if (std::optional<core::CoreError> refused = check_tool_outputs(options.prompt))
      return std::unexpected(std::move(*refused));
    // The options the protocol reads: `options` itself, or `copy` where the prompt changes.
    std::optional<core::CallOptions> copy;
    bool dropped = false;
    if constexpr (!sends_provider_executed_parts<P>()) {
      copy = without_provider_executed_parts(options);
      dropped = copy.has_value();
    }
    const ToolCallIdForms ids(copy ? copy->prompt : options.prompt, tool_call_id_rule(protocol_));
    if (ids.rewrites()) {
      if (!copy) copy = options;
      ids.rewrite(copy->prompt);
    }
    if (std::optional<core::CoreError> ended = http::call_ended(options.abort_signal, deadline))
      return std::unexpected(std::move(*ended));
    core::Result<BuiltRequest> built = protocol_.build(copy ? *copy : options, stream);
    if (!built) return std::unexpected(ids.name_given_ids(std::move(built.error())));
    ids.name_given_ids(built->warnings);
    if (dropped) built->warnings.push_back(dropped_provider_executed_parts());
    core::bound_warnings(built->warnings);
    return built;
  }

  core::Task<core::Result<ProviderRequest>> endpoint(const core::CallOptions& options,
                                                     const BuiltRequest& built, bool stream) const {
    using Made = decltype(protocol_.endpoint(options, built, stream));
    if constexpr (detail::IsTask<Made>::value)
      co_return co_await protocol_.endpoint(options, built, stream);
    else
      co_return protocol_.endpoint(options, built, stream);
  }

  FrameSourcePtr<Frame> frame_source(http::ChunkStreamPtr body) const {
    if constexpr (requires { protocol_.frame_source(std::move(body)); })
      return protocol_.frame_source(std::move(body));
    else
      return std::make_unique<SseFrameSource>(std::move(body));
  }

  P protocol_;
};

// The model of a protocol, shared as every model is.
template <class P>
[[nodiscard]] core::LanguageModel make_language_model(P protocol) {
  return std::make_shared<const LanguageRunner<P>>(std::move(protocol));
}

}  // namespace qelvo::adapter
