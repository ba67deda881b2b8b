/*
 * Turns a provider's deltas and end events into properly paired start, delta and end parts. The
 * list of open blocks is the only state: open adds to it, close and end_all remove from it, and
 * the emitter is handed in with each call. The delta methods open a missing block first, and the
 * end methods write only if close found one.
 */
#include "provider_utils/adapter/block_tracker.hpp"

#include <algorithm>
#include <utility>

namespace qelvo::adapter {

using core::StreamPart;

bool BlockTracker::is_open(Kind kind, std::string_view id) const {
  // A plain loop: the unrolled search of the standard algorithms costs more than it saves over
  // the one or two blocks a stream has open.
  for (const Block& b : open_) {
    // Kind and id together name a block, so a text block and a reasoning block may share an id.
    if (b.kind == kind && b.id == id) return true;
  }
  return false;
}

// The result tells the end methods whether an end part is due, so a repeated end event writes
// nothing.
bool BlockTracker::close(Kind kind, std::string_view id) {
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const Block& b) { return b.kind == kind && b.id == id; });
  if (it == open_.end()) return false;
  // Erasing in place keeps the others in opening order, which end_all relies on.
  open_.erase(it);
  return true;
}

void BlockTracker::open(PartEmitter& out, Kind kind, std::string_view id,
                        std::optional<json::Value> provider_metadata) {
  // Opening an open block again is harmless, but the metadata of the second call is dropped.
  if (is_open(kind, id)) return;
  open_.push_back(Block{kind, std::string(id)});
  if (kind == Kind::Text)
    out.emit(StreamPart::TextStart{std::string(id), std::move(provider_metadata)});
  else
    out.emit(StreamPart::ReasoningStart{std::string(id), std::move(provider_metadata)});
}

void BlockTracker::text_delta(PartEmitter& out, std::string_view id, std::string delta,
                              std::optional<json::Value> provider_metadata) {
  // Most deltas go to a block that is open already: that test stays on the delta's own path.
  if (!is_open(Kind::Text, id)) open(out, Kind::Text, id);
  out.emit(StreamPart::TextDelta{std::string(id), std::move(delta), std::move(provider_metadata)});
}

void BlockTracker::reasoning_delta(PartEmitter& out, std::string_view id, std::string delta,
                                   std::optional<json::Value> provider_metadata) {
  if (!is_open(Kind::Reasoning, id)) open(out, Kind::Reasoning, id);
  out.emit(
      StreamPart::ReasoningDelta{std::string(id), std::move(delta), std::move(provider_metadata)});
}

void BlockTracker::end_text(PartEmitter& out, std::string_view id,
                            std::optional<json::Value> provider_metadata) {
  // For a block that is not open the metadata is discarded along with the event.
  if (close(Kind::Text, id))
    out.emit(StreamPart::TextEnd{std::string(id), std::move(provider_metadata)});
}

void BlockTracker::end_reasoning(PartEmitter& out, std::string_view id,
                                 std::optional<json::Value> provider_metadata) {
  if (close(Kind::Reasoning, id))
    out.emit(StreamPart::ReasoningEnd{std::string(id), std::move(provider_metadata)});
}

void BlockTracker::end_all(PartEmitter& out) {
  // The list is taken over first, so the tracker is already empty while the end parts go out, and
  // the ids can be moved into them.
  std::vector<Block> open = std::move(open_);
  open_.clear();
  for (Block& block : open) {
    if (block.kind == Kind::Text)
      out.emit(StreamPart::TextEnd{std::move(block.id), std::nullopt});
    else
      out.emit(StreamPart::ReasoningEnd{std::move(block.id), std::nullopt});
  }
}

}  // namespace qelvo::adapter
