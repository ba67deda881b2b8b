#pragma once
// The server-sent-event reader every SSE-speaking provider adapter reads its stream through.
//
// It skips a leading byte-order mark, cuts the body into frames at blank lines (lines end with
// CRLF, LF or CR), checks each frame is UTF-8, and yields one
// `SseEvent` per frame that holds data. It gives no meaning to any data value and never reconnects.
// Errors are items, not states: after an error item the reader goes on reading.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "provider_utils/http/chunk_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"

namespace qelvo::http {

// One pulled item: an event, or the reader's error.
using SseItem = std::expected<SseEvent, SseError>;

class SseEventStream {
 public:
  explicit SseEventStream(ChunkStreamPtr inner, std::size_t max_frame_size = kMaxSseFrameSize);

  SseEventStream(SseEventStream&&) noexcept = default;
  SseEventStream& operator=(SseEventStream&&) noexcept = default;

  // The next event or error, or std::nullopt at the end of the stream. Pulls from the byte stream
  // only when no complete frame is buffered. Once the byte stream has ended it is never pulled
  // again and every call answers std::nullopt; an unfinished last frame is dropped.
  core::Task<std::optional<SseItem>> next();
  // The next event or error when a complete frame is buffered already, without waiting; nullopt
  // otherwise (next() then waits for bytes, or says the stream has ended).
  std::optional<SseItem> try_next();
  // The steps of next() for a reader that pulls the byte stream itself, which saves a coroutine
  // for every read: try_next(), setting `need_bytes` when nothing is at hand because the byte
  // stream has to be pulled (body().next()) and its answer given to take(), unset at the end.
  std::optional<SseItem> poll(bool& need_bytes);
  ChunkStream& body() noexcept { return *inner_; }
  // The byte stream's answer; its error comes back as the item to yield.
  std::optional<SseItem> take(std::optional<ChunkItem> item);
  // Takes back an event its reader is done with: a later event's data reuses its room.
  void recycle(SseEvent&& event);

 private:
  enum class Step { Item, End, NeedMore };

  // Works on the buffered bytes only; fills `out` when it answers Step::Item.
  Step step(std::optional<SseItem>& out);
  // The common frame at the start of `pending` (the unconsumed bytes) as an event in the room of
  // one handed back, consumed; false for any other frame, and for one not whole yet.
  [[gnu::always_inline]] bool take_data_line_frame(std::string_view pending,
                                                   std::optional<SseItem>& out);
  void append(std::string&& chunk);
  // Makes the rest of the read that completed a cut frame the buffer, once that frame is consumed.
  void take_rest();

  ChunkStreamPtr inner_;
  std::string buffer_;
  std::size_t start_ = 0;  // bytes before it are consumed frames
  std::size_t scan_ = 0;   // where the next delimiter search resumes (results as from start_)
  std::size_t max_frame_size_;
  bool ended_ = false;
  bool bom_checked_ = false;
  std::string spare_data_;   // the room of a recycled event's data
  std::string spare_event_;  // and of its event name
  // The read that completed a cut frame, and how many of its first bytes were copied onto the
  // buffer: the frame's end, and one byte more when that end is a CR (a delimiter ending in CR is
  // known to be whole only by the byte after it). Framing goes on from the buffer's unconsumed
  // bytes, as they lie in this read.
  std::string rest_;
  std::size_t rest_copied_ = 0;
};

}  // namespace qelvo::http
