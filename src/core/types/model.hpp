#pragma once

// The language-model interface every provider adapter, wrapper and replay model implements, and
// the two records its generate and stream operations produce.

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/async/task.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::core {

inline constexpr std::string_view kSpecificationVersion = "v4";

// What one generate call of a language model produces.
struct LanguageModelGenerateResult {
  std::vector<OutputContentPart> content;  // in the order of the provider's response
  FinishReason finish_reason;
  Usage usage;
  std::vector<Warning> warnings;  // settings the adapter dropped or changed, in order
  std::optional<json::Value> provider_metadata;
  ResponseMetadata response;
  std::optional<json::Value> request_body;    // when the adapter keeps it
  std::optional<HeaderMap> response_headers;  // when the adapter keeps them
  // The compact text `request_body` was sent as, when the transport kept it: the result's text
  // takes these bytes instead of escaping a long prompt a second time. Whoever changes
  // `request_body` drops it.
  std::shared_ptr<const std::string> request_body_text;
};

// The JSON form (the `raw` member of the generation core's text result): all eight keys in
// declaration order, null for every absent member.
[[nodiscard]] json::Value generate_result_to_value(const LanguageModelGenerateResult& result);
[[nodiscard]] std::string generate_result_to_json(const LanguageModelGenerateResult& result);

// One item of a part stream. An error item is the last one a consumer takes.
using StreamItem = Result<StreamPart>;

// A pull-based stream of parts: each next() yields the next item, or nullopt at the end. It does
// not depend on the call options or the operation that made it, may be moved between threads and
// is consumed by one consumer at a time. Dropping it abandons the response.
class PartStream {
 public:
  virtual ~PartStream() = default;
  virtual Task<std::optional<StreamItem>> next() = 0;
};

using PartStreamPtr = std::unique_ptr<PartStream>;

// A stream that yields a fixed list of items and then ends (replay, tests, short answers).
[[nodiscard]] PartStreamPtr make_part_stream(std::vector<StreamItem> items);

// What one stream call produces once the provider accepted the request; later failures travel as
// error items of the stream.
struct LanguageModelStreamResult {
  PartStreamPtr stream;
  std::optional<json::Value> request_body;
  std::optional<HeaderMap> response_headers;
};

// A language model. Built once, then only read: every operation is const, and any number of
// calls may run on one model at once, so implementations keep no per-call state in the object
// (wrappers that share state guard it themselves). Models are shared as LanguageModel.
//
// do_generate and do_stream borrow the model and the call options, which must outlive the
// returned task; nothing is sent before the task is first resumed. Nothing throws: every failure
// is a CoreError value.
class LanguageModelApi {
 public:
  LanguageModelApi() = default;
  LanguageModelApi(const LanguageModelApi&) = delete;
  LanguageModelApi& operator=(const LanguageModelApi&) = delete;
  virtual ~LanguageModelApi() { delete recorded_provider_.load(std::memory_order_acquire); }

  // "v4" for every language model; there is nothing to override.
  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual Task<Result<LanguageModelGenerateResult>> do_generate(
      const CallOptions& options) const = 0;
  virtual Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const = 0;
  virtual ProviderRecord provider_record() const = 0;

  // The record as recordings store it: `redact` (which lives with the recorders) applied to
  // provider_record() when first asked for, and shared from then on. A model's identity never
  // changes, and building and redacting it for each recorded call was a good part of what
  // recording cost a call. Threads that ask at once may each build one, and all share the first
  // kept: no lock, which a forked child using the parent's model could find taken.
  template <class Redact>
  [[nodiscard]] std::shared_ptr<const ProviderRecord> recorded_provider_record(
      Redact redact) const {
    using Held = std::shared_ptr<const ProviderRecord>;
    if (const Held* held = recorded_provider_.load(std::memory_order_acquire)) return *held;
    auto* fresh = new Held(std::make_shared<const ProviderRecord>(redact(provider_record())));
    const Held* kept = nullptr;
    if (recorded_provider_.compare_exchange_strong(kept, fresh, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
      return *fresh;
    delete fresh;
    return *kept;
  }

 private:
  mutable std::atomic<const std::shared_ptr<const ProviderRecord>*> recorded_provider_{nullptr};
};

using LanguageModel = std::shared_ptr<const LanguageModelApi>;

// The record of a wrapper: its own provider and model id, no base URL, key source "unknown".
[[nodiscard]] ProviderRecord wrapper_provider_record(const LanguageModelApi& model);

}  // namespace qelvo::core

namespace qelvo::json {

// The request body of a result: the text it was sent as where that is kept, else the value.
struct SentRequestBody {
  static Expected<std::optional<Value>> read(Input in) {
    return json::read<std::optional<Value>>(in);
  }
  template <class W>
  static void emit(W& w, const std::optional<Value>& body,
                   const core::LanguageModelGenerateResult& result) {
    if constexpr (std::is_same_v<W, Writer>) {
      if (body && result.request_body_text) {
        w.raw(*result.request_body_text);
        return;
      }
    }
    Emit<std::optional<Value>>::emit(w, body);
  }
};

template <>
struct Record<core::LanguageModelGenerateResult> {
  using R = core::LanguageModelGenerateResult;
  static constexpr std::string_view name = "LanguageModelGenerateResult";
  static constexpr auto fields = std::tuple{
      field("content", &R::content),
      field("finish_reason", &R::finish_reason),
      field("usage", &R::usage),
      field("warnings", &R::warnings),
      field("provider_metadata", &R::provider_metadata),
      field("response", &R::response),
      field_with<SentRequestBody>("request_body", &R::request_body),
      field("response_headers", &R::response_headers),
  };
};

}  // namespace qelvo::json
