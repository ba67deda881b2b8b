#pragma once
// A scripted language model and the helpers the generation-core tests share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/recording/global_recorder.hpp"
#include "core/recording/memory_recorder.hpp"
#include "core/runtime/runtime.hpp"
#include "core/session/session.hpp"
#include "core/types/model.hpp"

namespace qelvo::core::testing {

// Answers generate with `generate` and stream with `stream_error` or a stream of `items`; keeps a
// copy of the call options of its last call.
class FakeModel final : public LanguageModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake.chat"; }
  std::string_view model_id() const noexcept override { return "fake-1"; }

  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override {
    seen = clone_call_options(options);
    co_return generate;
  }

  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override {
    seen = clone_call_options(options);
    if (stream_error) co_return std::unexpected(*stream_error);
    LanguageModelStreamResult result;
    result.stream = make_stream ? make_stream() : make_part_stream(items);
    result.request_body = json::Value("body");
    co_return result;
  }

  ProviderRecord provider_record() const override {
    return ProviderRecord{"fake.chat", "fake-1", "http://fake", "explicit", {}, {}};
  }

  Result<LanguageModelGenerateResult> generate = LanguageModelGenerateResult{};
  std::optional<CoreError> stream_error;
  std::vector<StreamItem> items;
  std::function<PartStreamPtr()> make_stream;  // replaces `items` when set
  mutable std::optional<CallOptions> seen;
};

template <class T>
T run(Task<T> task) {
  return block_on(std::move(task));
}

// Installs a memory recorder (and optionally a session store) for one test and empties the
// process-wide slots again afterwards.
struct InstalledRecorder {
  std::shared_ptr<MemoryRecorder> recorder = std::make_shared<MemoryRecorder>();
  InstalledRecorder() { set_global_recorder(recorder); }
  ~InstalledRecorder() { set_global_recorder(nullptr); }
  // The one call recorded.
  MemoryRecorder::CallRecord only_call() const {
    auto ids = recorder->call_ids();
    if (ids.size() != 1) return {};
    return *recorder->call(ids.front());
  }
};

struct InstalledSessionStore {
  std::shared_ptr<SessionStore> store = new_session_store();
  InstalledSessionStore() { set_session_store(store); }
  ~InstalledSessionStore() { set_session_store(nullptr); }
};

inline StreamPart text_delta(std::string delta, std::string id = "t0") {
  return StreamPart::TextDelta{std::move(id), std::move(delta), {}};
}
inline StreamPart reasoning_delta(std::string delta) {
  return StreamPart::ReasoningDelta{"r0", std::move(delta), {}};
}
inline StreamPart finish(UnifiedFinishReason reason = UnifiedFinishReason::Stop,
                         std::optional<std::string> raw = std::nullopt, Usage usage = {}) {
  return StreamPart::Finish{FinishReason{reason, std::move(raw)}, std::move(usage), {}};
}

inline CoreError api_error(std::string message) {
  ApiCallError e;
  e.status_code = 500;
  e.message = std::move(message);
  return CoreError::api_call(std::move(e));
}

}  // namespace qelvo::core::testing
