#include "providers/chat_completions/blocks.hpp"

#include <algorithm>
#include <chrono>

#include "core/json/parse.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

// "rc-<nanoseconds since the Unix epoch>", read when the block starts.
std::string timed_reasoning_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "rc-" + std::to_string(ns < 0 ? 0 : ns);
}

class SharedBlocks : public BlockPolicy {
 public:
  SharedBlocks() : BlockPolicy(false) {}

  void reasoning(std::string& text, adapter::PartEmitter& out) override {
    // Reasoning that resumes after a text or a tool call opens its block again.
    if (!blocks_.is_open(adapter::BlockTracker::Kind::Reasoning, reasoning_id_))
      open_reasoning_ = reasoning_id_;
    blocks_.reasoning_delta(out, reasoning_id_, std::move(text));
  }

  void tool_calls(std::vector<DeltaToolCall>& calls, adapter::PartEmitter& out) override {
    close_reasoning(out);
    for (DeltaToolCall& call : calls)
      tool_call(call, out);
  }

  void finish_reason(adapter::PartEmitter& out) override { close(out); }

  void close(adapter::PartEmitter& out) override {
    close_reasoning(out);
    blocks_.end_text(out, text_id_);
    flush_tool_calls(out);
  }

  core::StreamPart::Finish finish(bool errored, std::optional<core::FinishReason> reason,
                                  std::optional<core::Usage> usage) override {
    core::StreamPart::Finish finish;
    if (errored)
      finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
    else
      finish.finish_reason =
          reason.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    if (!errored && usage) finish.usage = std::move(*usage);
    return finish;
  }

 protected:
  explicit SharedBlocks(bool reads_choices) : BlockPolicy(reads_choices) {}

  std::string reasoning_id_{"reasoning-0"};
};

class ResponseBlocks final : public SharedBlocks {
 public:
  ResponseBlocks() : SharedBlocks(true) {}

  void choice(std::optional<std::string_view> chunk_id,
              std::optional<std::uint64_t> index) override {
    // A stream's chunks share their id: the block ids are made once, not for every chunk.
    std::string numbered;
    std::string_view base;
    if (chunk_id) {
      base = *chunk_id;
    } else {
      numbered = std::to_string(index.value_or(0));
      base = numbered;
    }
    if (!base_ || *base_ != base) {
      base_ = std::string(base);
      text_id_ = "text-" + *base_;
      reasoning_id_ = "reasoning-" + *base_;
    }
  }

  void reasoning(std::string& text, adapter::PartEmitter& out) override {
    auto last = std::find_if(last_reasoning_.begin(), last_reasoning_.end(),
                             [&](const auto& entry) { return entry.first == reasoning_id_; });
    if (last == last_reasoning_.end()) {
      last_reasoning_.emplace_back(reasoning_id_, text);
    } else if (last->second == text) {
      return;  // a delta that repeats the block's previous one adds nothing
    } else {
      last->second = text;
    }
    SharedBlocks::reasoning(text, out);
  }

  void tool_calls(std::vector<DeltaToolCall>& calls, adapter::PartEmitter& out) override {
    if (calls.empty()) return;
    SharedBlocks::tool_calls(calls, out);
  }

  void finish_reason(adapter::PartEmitter& out) override { flush_tool_calls(out); }

  void close(adapter::PartEmitter& out) override {
    blocks_.end_all(out);
    open_reasoning_.reset();
    flush_tool_calls(out);
  }

  core::StreamPart::Finish finish(bool, std::optional<core::FinishReason> reason,
                                  std::optional<core::Usage> usage) override {
    core::StreamPart::Finish finish;
    finish.finish_reason =
        reason.value_or(core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt});
    finish.usage = usage ? std::move(*usage) : zero_usage();
    return finish;
  }

 private:
  std::optional<std::string> base_;
  // Per reasoning block, its last delta.
  std::vector<std::pair<std::string, std::string>> last_reasoning_;
};

class AlternatingBlocks final : public SharedBlocks {
 public:
  void reasoning(std::string& text, adapter::PartEmitter& out) override {
    if (!open_reasoning_) {
      blocks_.end_text(out, text_id_);
      blocks_.reasoning_delta(out, *(open_reasoning_ = timed_reasoning_id()), std::move(text));
    } else {
      blocks_.reasoning_delta(out, *open_reasoning_, std::move(text));
    }
  }

  void tool_calls(std::vector<DeltaToolCall>& calls, adapter::PartEmitter& out) override {
    for (DeltaToolCall& call : calls) {
      // Another call at the index of one still waiting: the waiting one is as whole as it gets.
      if (call.id && !call.id->empty()) {
        if (const auto* held = tool_calls_.find(call.index);
            held != nullptr && held->id != *call.id)
          flush_tool_calls(out);
      }
      // Each call arrives whole, unless its arguments were cut into pieces: a call goes out once
      // its arguments are, so that a stream cut inside them hands out no call with half of them.
      // No arguments yet are no whole arguments: the next piece of the same call may bring them
      // (a call that never gets any goes out with the finish reason, or the next call at its
      // index).
      if (arguments_whole(tool_call(call, out).arguments)) flush_tool_calls(out);
    }
  }

  // A call held for its arguments goes out first, where it would have gone had they been whole.
  void finish_reason(adapter::PartEmitter& out) override {
    flush_tool_calls(out);
    SharedBlocks::finish_reason(out);
  }

 private:
  static bool arguments_whole(const std::string& arguments) {
    return !arguments.empty() && json::parse(arguments).has_value();
  }
};

}  // namespace

void BlockPolicy::close_reasoning(adapter::PartEmitter& out) {
  if (!open_reasoning_) return;
  blocks_.end_reasoning(out, *open_reasoning_);
  open_reasoning_.reset();
}

adapter::ToolCallAccumulator::Call& BlockPolicy::tool_call(DeltaToolCall& call,
                                                           adapter::PartEmitter& out) {
  const DeltaFunction* function = call.function ? &*call.function : nullptr;
  return tool_calls_.delta(out, call.index, call.id.value_or(std::string()),
                           function && function->name ? *function->name : std::string_view(),
                           function && function->arguments
                               ? std::optional<std::string_view>(*function->arguments)
                               : std::nullopt);
}

void BlockPolicy::flush_tool_calls(adapter::PartEmitter& out) {
  tool_calls_.flush(out, [](const adapter::ToolCallAccumulator::Call& call) {
    return adapter::tool_input_from_arguments(call.arguments);
  });
}

std::unique_ptr<BlockPolicy> shared_blocks() {
  return std::make_unique<SharedBlocks>();
}

std::unique_ptr<BlockPolicy> response_blocks() {
  return std::make_unique<ResponseBlocks>();
}

std::unique_ptr<BlockPolicy> alternating_blocks() {
  return std::make_unique<AlternatingBlocks>();
}

}  // namespace qelvo::providers::chat_completions
