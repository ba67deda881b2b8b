/*
 * Gives the wrapper tests a model whose replies are set through public fields, plus helpers that
 * build inputs, block on a task and empty a stream. A call first adds its name to the log, then
 * keeps a clone of its options, and only then waits, fails or replies, so failed calls are
 * recorded too. The reply fields are read without a lock, so set them while no call is running.
 */
#pragma once
// A scripted child model for the wrapper tests: fixed answers, an optional delay, and a log of
// the calls it received (shared between children, so that call order across them shows).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/types/model.hpp"

namespace qelvo::core::testing {

struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<name>:generate" or "<name>:stream"
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so the caller can compare it while other calls still
  // append.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class ScriptedModel final : public LanguageModelApi {
 public:
  // Without a log the model makes its own, so log_ can be used without a null check.
  explicit ScriptedModel(std::string name, std::shared_ptr<CallLog> log = nullptr)
      : name_(std::move(name)), log_(log ? std::move(log) : std::make_shared<CallLog>()) {}

  std::string_view provider() const noexcept override { return provider_id; }
  std::string_view model_id() const noexcept override { return model; }

  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override {
    log_->add(name_ + ":generate");
    {
      // The inner block releases the mutex before the co_await below. Held across a suspension, it
      // would block other callers and would have to be unlocked by the thread that locked it.
      std::lock_guard lock(seen_mutex_);
      seen.push_back(clone_call_options(options));
    }
    if (delay.count() > 0) co_await sleep_for(delay);
    // Copies the scripted reply, so later calls get it again.
    co_return generate;
  }

  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override {
    log_->add(name_ + ":stream");
    {
      std::lock_guard lock(seen_mutex_);
      seen.push_back(clone_call_options(options));
    }
    if (stream_error) co_return std::unexpected(*stream_error);
    LanguageModelStreamResult result;
    // A make_stream function takes precedence over items when it is set.
    result.stream = make_stream ? make_stream() : make_part_stream(items);
    result.request_body = stream_request_body;
    result.response_headers = stream_headers;
    co_return result;
  }

  ProviderRecord provider_record() const override {
    return ProviderRecord{provider_id, model, base_url, "explicit", {}, {}};
  }

  std::string provider_id = "scripted";
  std::string model = "scripted-1";
  std::optional<std::string> base_url = "http://127.0.0.1:1";
  Result<LanguageModelGenerateResult> generate = LanguageModelGenerateResult{};
  std::chrono::milliseconds delay{0};
  std::optional<CoreError> stream_error;
  std::vector<StreamItem> items;
  std::function<PartStreamPtr()> make_stream;
  std::optional<json::Value> stream_request_body;
  std::optional<HeaderMap> stream_headers;
  mutable std::vector<CallOptions> seen;

 private:
  std::string name_;
  std::shared_ptr<CallLog> log_;
  mutable std::mutex seen_mutex_;
};

inline LanguageModelGenerateResult text_result(std::string text,
                                               std::optional<std::string> model_id = std::nullopt) {
  LanguageModelGenerateResult r;
  r.content.push_back(OutputContentPart::Text{std::move(text), {}});
  r.response.model_id = std::move(model_id);
  return r;
}

inline CoreError failure(std::string message) {
  return CoreError::other(std::move(message));
}

inline CallOptions prompt_options(std::string text) {
  CallOptions o;
  LanguageModelPromptMessage m;
  m.content.push_back(ContentPart::text_part(std::move(text)));
  o.prompt.push_back(std::move(m));
  return o;
}

template <class T>
T run(Task<T> task) {
  return block_on(std::move(task));
}

// Drains a stream on the runtime.
inline std::vector<StreamItem> drain(PartStreamPtr stream) {
  // The lambda captures nothing and takes the stream as a parameter, because a coroutine keeps its
  // parameters in its own frame, while captures would live in the temporary closure.
  return block_on([](PartStreamPtr s) -> Task<std::vector<StreamItem>> {
    std::vector<StreamItem> out;
    // An error item is still an item and does not end the loop; only an empty result from next()
    // does.
    while (auto item = co_await s->next())
      out.push_back(std::move(*item));
    co_return out;
  }(std::move(stream)));
}

}  // namespace qelvo::core::testing
