/*
 * Pulls parts one at a time and turns each into zero or more chunks held in a queue, from which
 * next() hands out one per call. on_part() picks the delta for a part, and push() stamps it with
 * the stream's id, time and model and queues it. The role chunk is held back by a flag until
 * another chunk, the finish or an error needs it, which leaves time for the provider's id to
 * arrive. Once a finish or an error is queued, the part stream is released and next() only drains
 * the queue.
 */
#include "core/generate/chat_chunks.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qelvo::core {

ChatCompletionChunkStream::ChatCompletionChunkStream(PartStreamPtr parts, std::string model_id,
                                                     bool include_usage, bool include_reasoning)
    : parts_(std::move(parts)),
      model_(std::move(model_id)),
      include_usage_(include_usage),
      include_reasoning_(include_reasoning) {}

std::unique_ptr<ChatCompletionChunkStream> stream_part_to_chunks(PartStreamPtr parts,
                                                                 std::string model_id,
                                                                 bool include_usage,
                                                                 bool include_reasoning) {
  return std::make_unique<ChatCompletionChunkStream>(std::move(parts), std::move(model_id),
                                                     include_usage, include_reasoning);
}

// Has to run before the first push(), because chunk() copies the id and time set here into each
// chunk.
void ChatCompletionChunkStream::start() {
  started_ = true;
  id_ = new_completion_id();
  created_ = unix_seconds_now();
}

// Copies the model name as it stands now, so a name reported later shows only in the chunks built
// after it.
ChatCompletionChunk ChatCompletionChunkStream::chunk() const {
  ChatCompletionChunk out;
  out.id = id_;
  out.created = created_;
  out.model = model_;
  return out;
}

// Queuing a chunk already freezes the id, even if the caller has not taken the chunk yet. The
// returned reference points into the queue and holds only until next() pops that item;
// push_finish() uses it at once to fill in the finish fields.
ChatCompletionChunk& ChatCompletionChunkStream::push(ChatCompletionDelta delta) {
  id_sent_ = true;
  ChatCompletionChunk out = chunk();
  out.choices.push_back(ChatCompletionChunkChoice{0, std::move(delta), std::nullopt, std::nullopt});
  pending_.emplace_back(std::move(out));
  return *pending_.back();
}

void ChatCompletionChunkStream::push_content(std::string text) {
  // Counted before the move empties the text. Only lead bytes count, so a character split across
  // two deltas still adds one.
  content_length_ += code_point_count(text);
  ChatCompletionDelta delta;
  delta.content = std::move(text);
  push(std::move(delta));
}

void ChatCompletionChunkStream::push_role() {
  if (role_sent_) return;
  role_sent_ = true;
  ChatCompletionDelta delta;
  delta.role = "assistant";
  delta.content = std::string();
  push(std::move(delta));
}

void ChatCompletionChunkStream::push_role_if_wanted() {
  if (role_wanted_) push_role();
}

// Reached from a Finish part or from a part stream that ends without one; in the latter case the
// finish word is "stop" and no usage is written.
void ChatCompletionChunkStream::push_finish() {
  push_role_if_wanted();
  role_sent_ = true;
  ChatCompletionChunk& out = push(ChatCompletionDelta{});
  out.choices.front().finish_reason =
      finish_reason_ ? chat_finish_reason(*finish_reason_) : std::string("stop");
  if (include_usage_ && usage_) out.usage = chat_completion_usage(*usage_);
  ended_ = true;
  // The rest of the part stream is not read: release it, and the exchange behind it, now.
  parts_.reset();
}

// Gives a call the same index on each delta: "a" gets 0, "b" gets 1, and a later delta for "a"
// gets 0 again.
std::uint32_t ChatCompletionChunkStream::index_for(const std::string& tool_call_id) {
  if (auto it = tool_indices_.find(tool_call_id); it != tool_indices_.end()) return it->second;
  const std::uint32_t index = next_tool_index_++;
  tool_indices_.emplace(tool_call_id, index);
  return index;
}

namespace {

ChatCompletionDelta tool_delta(ChatCompletionDeltaToolCall call) {
  ChatCompletionDelta delta;
  delta.tool_calls.emplace();
  delta.tool_calls->push_back(std::move(call));
  return delta;
}

}  // namespace

void ChatCompletionChunkStream::on_part(StreamPart part) {
  if (auto* p = std::get_if<StreamPart::TextDelta>(&part)) {
    push_role();
    push_content(std::move(p->delta));
  } else if (std::holds_alternative<StreamPart::TextStart>(part) ||
             std::holds_alternative<StreamPart::StreamStart>(part)) {
    // Written with the next chunk, not now: the provider's id usually comes just after the
    // stream's start, and every chunk of the stream is to carry the one id.
    role_wanted_ = true;
  } else if (auto* p = std::get_if<StreamPart::ReasoningDelta>(&part)) {
    // Leaves before push_role(), so hidden reasoning does not bring the role chunk forward.
    if (!include_reasoning_) return;
    push_role();
    ChatCompletionDelta delta;
    delta.reasoning_content = std::move(p->delta);
    push(std::move(delta));
  } else if (auto* p = std::get_if<StreamPart::ToolInputStart>(&part)) {
    if (p->provider_executed.value_or(false)) {
      // Remembered by id, since the input deltas that follow are matched by id alone.
      provider_executed_.insert(p->id);
      return;
    }
    push_role();
    // The index and the announced mark both need the id, so they are taken before it is moved into
    // the chunk.
    const std::uint32_t index = index_for(p->id);
    announced_.insert(p->id);
    push(tool_delta({index, std::move(p->id), "function",
                     ChatCompletionDeltaFunction{std::move(p->tool_name), std::string()}}));
  } else if (auto* p = std::get_if<StreamPart::ToolInputDelta>(&part)) {
    if (provider_executed_.contains(p->id)) return;
    push_role();
    const std::uint32_t index = index_for(p->id);
    push(tool_delta({index, std::nullopt, std::nullopt,
                     ChatCompletionDeltaFunction{std::nullopt, std::move(p->delta)}}));
  } else if (auto* p = std::get_if<StreamPart::ToolCall>(&part)) {
    // Announced by its input parts already: the arguments went out as deltas.
    if (announced_.contains(p->tool_call_id) || p->provider_executed.value_or(false) ||
        provider_executed_.contains(p->tool_call_id))
      return;
    // A call that came without input parts goes out whole in one chunk, with id, name and full
    // arguments. Marking it as announced makes a repeat of the same call send nothing.
    push_role();
    const std::uint32_t index = next_tool_index_++;
    tool_indices_[p->tool_call_id] = index;
    announced_.insert(p->tool_call_id);
    push(tool_delta(
        {index, p->tool_call_id, "function",
         ChatCompletionDeltaFunction{std::move(p->tool_name), arguments_text(p->input)}}));
  } else if (auto* p = std::get_if<StreamPart::ToolResult>(&part)) {
    push_role();
    // A delta has no member for a tool result, so it is sent as content and moves the offset of
    // later citations.
    push_content(fmt::format("[tool result: {}] {}", p->tool_name, json::write(p->result)));
  } else if (auto* p = std::get_if<StreamPart::File>(&part)) {
    push_role();
    push_content(file_part_to_text(p->data, p->media_type));
  } else if (auto* p = std::get_if<StreamPart::Source>(&part)) {
    // Carried beside the text, as a whole completion carries it: never spliced into the text.
    push_role();
    // The offset is the content sent so far: after "Hé" the citation points at 2, not at the 3
    // bytes of its UTF-8 form.
    ChatCompletionDelta delta;
    delta.annotations.emplace();
    delta.annotations->push_back(url_citation_annotation(p->url, p->title, content_length_));
    push(std::move(delta));
  } else if (auto* p = std::get_if<StreamPart::ResponseMetadata>(&part)) {
    // A client groups the chunks of one completion by their id: once a chunk is out, the id
    // stays, and an id that comes later is not taken.
    if (p->id && !p->id->empty() && !id_sent_) id_ = std::move(*p->id);
    if (p->model_id && !p->model_id->empty()) model_ = std::move(*p->model_id);
  } else if (auto* p = std::get_if<StreamPart::Error>(&part)) {
    // A failure reaches the caller as a failure, never as content followed by a clean finish.
    push_role_if_wanted();
    pending_.emplace_back(std::unexpected(std::move(p->error)));
    ended_ = true;
    parts_.reset();
  } else if (auto* p = std::get_if<StreamPart::Finish>(&part)) {
    // Stored first, because push_finish() reads both members.
    finish_reason_ = std::move(p->finish_reason);
    usage_ = std::move(p->usage);
    const ChoiceNotesOf notes = choice_notes_of(p->provider_metadata);
    if (notes.refusal != nullptr) {
      push_role();
      ChatCompletionDelta delta;
      // The refusal is copied, as the notes only point into this part's metadata.
      delta.refusal = *notes.refusal;
      push(std::move(delta));
    }
    push_finish();
  }
  // TextEnd, ReasoningStart, ReasoningEnd, ToolInputEnd and Raw give no chunk.
}

// Loops because a part may yield no chunk. For example, StreamStart, ResponseMetadata with id
// "r1", TextDelta "Hi" and Finish give nothing for the first two, then a role chunk and "Hi" from
// the third, then the finish chunk, all with id "r1". Checking ended_ before the await matters:
// the part stream is gone by then.
Task<std::optional<ChunkItem>> ChatCompletionChunkStream::next() {
  if (!started_) start();
  while (pending_.empty()) {
    if (ended_) co_return std::nullopt;
    std::optional<StreamItem> item = co_await parts_->next();
    if (!item) {
      push_finish();
    } else if (!item->has_value()) {
      push_role_if_wanted();
      pending_.emplace_back(std::unexpected(std::move(item->error())));
      ended_ = true;
      parts_.reset();
    } else {
      on_part(std::move(**item));
    }
  }
  ChunkItem out = std::move(pending_.front());
  pending_.pop_front();
  co_return out;
}

}  // namespace qelvo::core
