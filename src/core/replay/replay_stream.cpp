// Rebuilding a stream from a recorded OpenAI chat-completions event stream.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/replay/replay_model.hpp"
#include "core/types/unicode_space.hpp"

namespace qelvo::core {

namespace {

// At most one text and one reasoning block are open at a time, so fixed ids are enough; a block
// opened after an earlier one was closed reuses the same id.
constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";

const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

std::optional<std::string_view> string_member(const json::Value* value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string_view(found->as_string());
}

// Turns chunks into stream parts while tracking which blocks are open. The caller feeds the events
// in order, calls close_blocks once after the last, and then finish, which empties the object.
class StreamRebuild {
 public:
  // Feeds one event's payload; fails only on a usage count that overflows.
  Result<void> feed(std::string_view event) {
    std::string_view payload = trim_unicode_space(event);
    // The prefix is optional, so a bare JSON payload is read the same way as one after "data:".
    if (payload.starts_with("data:")) payload = trim_unicode_space(payload.substr(5));
    if (payload.empty() || payload == "[DONE]") return {};
    json::Expected<json::Value> parsed = json::parse(payload);
    if (!parsed) return {};  // a malformed or cut event is skipped
    const json::Value& chunk = *parsed;
    const json::Value* choices = member(&chunk, "choices");
    const bool has_choices = choices != nullptr && choices->is_array();
    // An empty choices array counts too, since it still marks the body as a chat-completions
    // stream.
    saw_choices_ = saw_choices_ || has_choices;
    // Sent once, from the first chunk with an id or a model. If that chunk has only the id, a
    // model in a later chunk is not reported.
    if (!metadata_sent_) {
      auto id = string_member(&chunk, "id");
      auto model = string_member(&chunk, "model");
      if (id || model) {
        StreamPart::ResponseMetadata metadata;
        if (id) metadata.id = std::string(*id);
        if (model) metadata.model_id = std::string(*model);
        parts_.emplace_back(std::move(metadata));
        metadata_sent_ = true;
      }
    }
    // Read before the choices check, so a chunk that carries only usage still counts. Each report
    // replaces the one before; nothing is summed.
    if (const json::Value* usage = member(&chunk, "usage"); usage && !usage->is_null()) {
      Result<Usage> read = replay_usage(chunk);
      if (!read) return std::unexpected(std::move(read.error()));
      last_usage_ = std::move(*read);
    }
    if (!has_choices) return {};
    for (const json::Value& choice : choices->as_array())
      feed_choice(choice);
    return {};
  }

  // Closes whatever is open; the caller decides how the stream ends.
  void close_blocks() {
    // Both blocks can be open here, because reasoning that resumes after text does not close the
    // text. After a finish reason nothing is open and this adds no parts.
    if (in_reasoning_) parts_.emplace_back(StreamPart::ReasoningEnd{std::string(kReasoningId), {}});
    if (text_open_) parts_.emplace_back(StreamPart::TextEnd{std::string(kTextId), {}});
    close_tool_calls();
    in_reasoning_ = text_open_ = false;
  }

  bool saw_choices() const noexcept { return saw_choices_; }

  // Moves the parts out, hence callable only on an rvalue. The extra reserved slot holds the
  // Finish part, or the Error part the caller may append instead.
  std::vector<StreamItem> finish(bool with_finish_part) && {
    std::vector<StreamItem> items;
    items.reserve(parts_.size() + 1);
    for (StreamPart& part : parts_)
      items.emplace_back(std::move(part));
    if (with_finish_part) {
      StreamPart::Finish finish;
      // A call that succeeded without any chunk naming a finish reason is reported as Stop.
      finish.finish_reason =
          last_finish_.value_or(FinishReason{UnifiedFinishReason::Stop, std::nullopt});
      finish.usage = std::move(last_usage_);
      items.emplace_back(std::move(finish));
    }
    return items;
  }

 private:
  // The id and name come from the fragment that opened the call; arguments grows with each later
  // one.
  struct OpenToolCall {
    std::string id;
    std::string name;
    std::string arguments;
  };

  // Leaves in_reasoning_ set: each caller must clear it afterwards, or the block would be ended
  // twice.
  void end_reasoning() {
    if (in_reasoning_) parts_.emplace_back(StreamPart::ReasoningEnd{std::string(kReasoningId), {}});
  }

  // The order of the steps is the order of the parts. One delta with reasoning "a" and content "b"
  // gives ReasoningStart, ReasoningDelta, ReasoningEnd, TextStart, TextDelta.
  void feed_choice(const json::Value& choice) {
    const json::Value* delta = member(&choice, "delta");
    std::optional<std::string_view> reasoning = string_member(delta, "reasoning_content");
    // The second key is tried only when the first holds no string; an empty string under the first
    // key blocks it.
    if (!reasoning) reasoning = string_member(delta, "reasoning");
    if (reasoning && !reasoning->empty()) {
      if (!in_reasoning_) {
        parts_.emplace_back(StreamPart::ReasoningStart{std::string(kReasoningId), {}});
      }
      parts_.emplace_back(
          StreamPart::ReasoningDelta{std::string(kReasoningId), std::string(*reasoning), {}});
      in_reasoning_ = true;
    }
    if (auto content = string_member(delta, "content"); content && !content->empty()) {
      end_reasoning();
      if (!text_open_) parts_.emplace_back(StreamPart::TextStart{std::string(kTextId), {}});
      parts_.emplace_back(StreamPart::TextDelta{std::string(kTextId), std::string(*content), {}});
      text_open_ = true;
      in_reasoning_ = false;
    }
    // Tool calls end reasoning but leave text open, so later content continues the same text
    // block.
    if (const json::Value* calls = member(delta, "tool_calls"); calls && calls->is_array()) {
      end_reasoning();
      for (const json::Value& call : calls->as_array())
        feed_tool_call(call);
      in_reasoning_ = false;
    }
    // A null finish_reason is not a string, so chunks that carry one close nothing.
    if (auto reason = string_member(&choice, "finish_reason")) {
      end_reasoning();
      if (text_open_) parts_.emplace_back(StreamPart::TextEnd{std::string(kTextId), {}});
      close_tool_calls();
      last_finish_ = map_replay_finish_reason(*reason);
      in_reasoning_ = text_open_ = false;
    }
  }

  void feed_tool_call(const json::Value& call) {
    const json::Value* index_value = member(&call, "index");
    // A fragment without a usable index goes to call 0, so fragments that all lack one join into a
    // single call.
    const std::uint64_t index = index_value ? index_value->get_u64().value_or(0) : std::uint64_t{0};
    const json::Value* function = member(&call, "function");
    bool opened_here = false;
    auto it = open_tool_calls_.find(index);
    if (it == open_tool_calls_.end()) {
      OpenToolCall opened{std::string(string_member(&call, "id").value_or("")),
                          std::string(string_member(function, "name").value_or("")),
                          {}};
      parts_.emplace_back(StreamPart::ToolInputStart{opened.id, opened.name, {}, {}, {}, {}});
      it = open_tool_calls_.emplace(index, std::move(opened)).first;
      tool_order_.push_back(index);
      opened_here = true;
    }
    if (auto arguments = string_member(function, "arguments")) {
      // An opening fragment with empty arguments has already given its ToolInputStart and needs no
      // delta. An empty fragment for a call opened earlier does give one.
      if (arguments->empty() && opened_here) return;
      it->second.arguments += *arguments;
      parts_.emplace_back(StreamPart::ToolInputDelta{it->second.id, std::string(*arguments), {}});
    }
  }

  void close_tool_calls() {
    // The map has no order of its own, so calls are closed in the order they were first seen:
    // indexes 1 then 0 end as 1, 0.
    for (std::uint64_t index : tool_order_) {
      OpenToolCall& call = open_tool_calls_[index];
      parts_.emplace_back(StreamPart::ToolInputEnd{call.id, {}});
      StreamPart::ToolCall done;
      done.tool_call_id = call.id;
      done.tool_name = call.name;
      // Parsed only now, because a fragment alone is rarely valid JSON: {"a" and :1} make an
      // object only once joined.
      done.input = parse_tool_input(call.arguments);
      parts_.emplace_back(std::move(done));
    }
    // Clearing both keeps a second close from repeating the calls and lets a later fragment open a
    // new call under a used index.
    open_tool_calls_.clear();
    tool_order_.clear();
  }

  // Seeded with StreamStart, so that part comes first whatever the body holds.
  std::vector<StreamPart> parts_{StreamPart::StreamStart{{}}};
  bool in_reasoning_ = false;
  bool text_open_ = false;
  bool metadata_sent_ = false;
  bool saw_choices_ = false;
  std::unordered_map<std::uint64_t, OpenToolCall> open_tool_calls_;
  std::vector<std::uint64_t> tool_order_;
  std::optional<FinishReason> last_finish_;
  Usage last_usage_;
};

}  // namespace

Result<std::vector<StreamItem>> replay_stream(const Recording& recording) {
  Result<const ResponseRecord*> response = select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  StreamRebuild rebuild;
  std::string_view rest = *(*response)->body;
  // Events are separated by a blank line. The tail after the last separator is fed before the loop
  // ends, so a final event with no blank line after it still counts; an empty tail is ignored by
  // feed.
  for (;;) {
    const std::size_t end = rest.find("\n\n");
    if (Result<void> fed = rebuild.feed(rest.substr(0, end)); !fed) {
      return std::unexpected(std::move(fed.error()));
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 2);
  }
  rebuild.close_blocks();
  // A body in which no chunk had a choices array, an empty body included, fails the call even when
  // the recording holds an error of its own.
  if (!rebuild.saw_choices()) {
    return std::unexpected(CoreError::unsupported_functionality(
        "mock replay: response is not an OpenAI chat.completions SSE stream"));
  }
  // The replay ends the way the recorded call ended: a finish only for a call that got one, the
  // recorded error for one that failed. A body cut short holds neither the end of the call nor,
  // for all the replay can tell, its finish: it ends as cut.
  const OutcomeRecord& outcome = recording.outcome;
  const bool truncated = body_was_truncated(**response);
  const bool finished = outcome.status == OutcomeStatus::Success && !truncated;
  std::vector<StreamItem> items = std::move(rebuild).finish(finished);
  // The recorded error takes precedence over truncation, so at most one Error part is added, and
  // never after a Finish. An untruncated call with neither status ends with its last closed block.
  if (outcome.status == OutcomeStatus::Error) {
    items.emplace_back(StreamPart::Error{CoreError::other(
        outcome.error.value_or("mock replay: the recorded call ended with an error"))});
  } else if (truncated) {
    items.emplace_back(StreamPart::Error{CoreError::other(std::string(kTruncatedReplayMessage))});
  }
  return items;
}

}  // namespace qelvo::core
