#include "provider_utils/http/sse.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "provider_utils/encoding/spare_room.hpp"

namespace qelvo::http {

SseEventStream::SseEventStream(ChunkStreamPtr inner, std::size_t max_frame_size)
    : inner_(std::move(inner)), max_frame_size_(max_frame_size) {}

inline bool SseEventStream::take_data_line_frame(std::string_view pending,
                                                 std::optional<SseItem>& out) {
  const std::optional<DataLineFrame> common = find_data_line_frame(pending, max_frame_size_);
  if (!common) return false;
  start_ = scan_ = start_ + common->length;
  SseEvent& event = out.emplace().value();
  event.data = std::move(spare_data_);
  event.data.assign(common->data);
  if (common->event) event.event.emplace(std::move(spare_event_)).assign(*common->event);
  return true;
}

SseEventStream::Step SseEventStream::step(std::optional<SseItem>& out) {
  if (!bom_checked_) {
    const std::string_view head = std::string_view(buffer_).substr(start_);
    if (head.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(head) && !ended_)
      return Step::NeedMore;
    bom_checked_ = true;
    if (head.starts_with(kUtf8Bom)) start_ = scan_ = start_ + kUtf8Bom.size();
  }
  while (true) {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    // A frame not searched yet is most often one line of data: framed, checked and parsed in one
    // pass, into the room of an event handed back. A frame cut by a read resumes its search for
    // the delimiter where the last one stopped (searching it afresh after every read of a long
    // frame would cost the square of its length).
    const bool resumed = scan_ != start_;
    if (!resumed && take_data_line_frame(pending, out)) return Step::Item;
    const std::optional<SseFrameEnd> end = find_sse_frame_end(pending, scan_ - start_);
    if (!end) {
      if (pending.size() > max_frame_size_) {
        // The tail of this frame is framed afresh when it arrives; only the held bytes are lost.
        buffer_.clear();
        start_ = scan_ = 0;
        out.emplace(std::unexpect, SseError::frame_too_large());
        return Step::Item;
      }
      if (!rest_.empty()) {
        take_rest();
        continue;
      }
      if (ended_) return Step::End;
      scan_ = start_ + sse_search_resume(pending, scan_ - start_);
      return Step::NeedMore;
    }
    // Once whole, a cut frame is most often the common one too: read in one more pass rather than
    // checked and parsed line by line into a new event.
    if (resumed && take_data_line_frame(pending.substr(0, end->position + end->length), out))
      return Step::Item;
    const std::string_view frame = pending.substr(0, end->position);
    start_ += end->position + end->length;
    scan_ = start_;
    if (frame.size() > max_frame_size_) {
      out.emplace(std::unexpect, SseError::frame_too_large());
      return Step::Item;
    }
    if (std::optional<encoding::Utf8Error> bad = encoding::validate_utf8(frame)) {
      out.emplace(std::unexpect, SseError::utf8_error(*bad));
      return Step::Item;
    }
    ParsedSseFrame parsed = parse_sse_frame(frame);
    if (parsed.has_data) {
      out.emplace(std::move(parsed.event));
      return Step::Item;
    }
  }
}

void SseEventStream::append(std::string&& chunk) {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scan_ = 0;
  } else if (start_ > 0) {
    // Only the unfinished frame moves to the front, once per chunk.
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  if (buffer_.empty()) {
    buffer_ = std::move(chunk);
    return;
  }
  // When the held search ended on a byte that is no line end, the cut frame ends where the new
  // read's first delimiter ends: only that much joins it, not the whole read.
  if (bom_checked_ && scan_ == buffer_.size()) {
    if (const std::optional<SseFrameEnd> end = find_sse_frame_end(chunk)) {
      const std::size_t taken = end->position + end->length;
      const std::size_t copied = taken + (chunk[taken - 1] == '\r' ? 1 : 0);
      if (copied < chunk.size()) {
        buffer_.append(chunk, 0, copied);
        rest_ = std::move(chunk);
        rest_copied_ = copied;
        return;
      }
    }
  }
  buffer_.append(chunk);
}

void SseEventStream::take_rest() {
  // What is left unconsumed is the tail of what was copied (the lookahead at most: no frame is
  // that short).
  const std::size_t unconsumed = buffer_.size() - start_;
  buffer_ = std::move(rest_);
  rest_.clear();
  start_ = scan_ = rest_copied_ - unconsumed;
}

void SseEventStream::recycle(SseEvent&& event) {
  encoding::keep_spare_room(spare_data_, std::move(event.data));
  if (event.event) encoding::keep_spare_room(spare_event_, std::move(*event.event));
}

std::optional<SseItem> SseEventStream::poll(bool& need_bytes) {
  std::optional<SseItem> out;
  const Step done = step(out);
  need_bytes = done == Step::NeedMore;
  if (done != Step::Item) out.reset();
  return out;
}

std::optional<SseItem> SseEventStream::try_next() {
  bool need_bytes = false;
  return poll(need_bytes);
}

std::optional<SseItem> SseEventStream::take(std::optional<ChunkItem> item) {
  if (!item) {
    ended_ = true;
    return std::nullopt;
  }
  if (!item->has_value())
    return SseItem(std::unexpect, SseError::stream_error(item->error().to_string()));
  append(std::move(**item));
  return std::nullopt;
}

core::Task<std::optional<SseItem>> SseEventStream::next() {
  bool need_bytes = false;
  while (true) {
    if (std::optional<SseItem> out = poll(need_bytes)) co_return out;
    if (!need_bytes) co_return std::nullopt;
    if (std::optional<SseItem> error = take(co_await inner_->next())) co_return error;
  }
}

}  // namespace qelvo::http
