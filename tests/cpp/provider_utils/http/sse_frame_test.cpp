/*
 * Pins down how bytes of an event stream are cut into frames and how one frame becomes an event.
 * The general path runs in three steps: find_sse_frame_end locates the delimiter, validate_utf8
 * checks the bytes before it, and parse_sse_frame reads the fields. find_data_line_frame does all
 * of that at once for a frame holding one data line, with or without an event line ahead of it, so
 * its results are compared with the three steps. The tests share no state; the larger ones run
 * over tables whose rows are traced on failure.
 */
#include "provider_utils/http/sse_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qelvo::http {
namespace {

// One row of the parser table. The frame is given as the parser receives it, already cut off
// before its blank line.
struct FrameCase {
  const char* name;
  std::string frame;
  // False does not mean an empty event: a frame with only "event: ping" has no data, yet its name
  // must still be filled in.
  bool has_data;
  SseEvent event;
};

TEST(SseFrameParse, FieldLinesTable) {
  // This is 2^64 - 1, the largest value a 64-bit retry can hold. The overflow row uses a number
  // one higher and expects no retry at all, not a wrapped or clamped one.
  const std::string big = "18446744073709551615";
  const FrameCase cases[] = {
      {"single data", "data: a", true, {std::nullopt, "a", std::nullopt, std::nullopt}},
      {"no space after colon", "data:a", true, {std::nullopt, "a", std::nullopt, std::nullopt}},
      {"only one space dropped",
       "data:  a",
       true,
       {std::nullopt, " a", std::nullopt, std::nullopt}},
      {"crlf lines", "event: delta\r\ndata: 1", true, {"delta", "1", std::nullopt, std::nullopt}},
      {"two data lf", "data: a\ndata: b", true, {std::nullopt, "a\nb", std::nullopt, std::nullopt}},
      {"two data crlf",
       "data: a\r\ndata: b",
       true,
       {std::nullopt, "a\nb", std::nullopt, std::nullopt}},
      {"lone empty data", "data:", true, {std::nullopt, "", std::nullopt, std::nullopt}},
      {"empty then x", "data:\ndata: x", true, {std::nullopt, "x", std::nullopt, std::nullopt}},
      {"x then empty", "data: x\ndata:", true, {std::nullopt, "x\n", std::nullopt, std::nullopt}},
      {"a lone cr ends a line",
       "data: a\rdata: b\r",
       true,
       {std::nullopt, "a\nb", std::nullopt, std::nullopt}},
      {"comment only", ": keep-alive", false, {}},
      {"event only", "event: ping", false, {"ping", "", std::nullopt, std::nullopt}},
      {"id only", "id: 7", false, {std::nullopt, "", "7", std::nullopt}},
      {"ignored spellings", "Data: a\ndata : b\ndata\nDATA:c", false, {}},
      {"empty event present", "event:\ndata: z", true, {"", "z", std::nullopt, std::nullopt}},
      {"second id wins", "id: 1\nid: 2\ndata: z", true, {std::nullopt, "z", "2", std::nullopt}},
      {"retry 3000", "retry: 3000\ndata: z", true, {std::nullopt, "z", std::nullopt, 3000}},
      {"retry +5", "retry: +5\ndata: z", true, {std::nullopt, "z", std::nullopt, 5}},
      {"retry max",
       "retry: " + big + "\ndata: z",
       true,
       {std::nullopt, "z", std::nullopt, UINT64_MAX}},
      {"retry -5", "retry: -5\ndata: z", true, {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"retry 5s", "retry: 5s\ndata: z", true, {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"retry empty", "retry:\ndata: z", true, {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"retry ++5", "retry: ++5\ndata: z", true, {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"retry overflow",
       "retry: 18446744073709551616\ndata: z",
       true,
       {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"bad retry clears good one",
       "retry: 10\nretry: x\ndata: z",
       true,
       {std::nullopt, "z", std::nullopt, std::nullopt}},
      {"other field names",
       "foo: 1\ndata: z\nbar",
       true,
       {std::nullopt, "z", std::nullopt, std::nullopt}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSseFrame parsed = parse_sse_frame(c.frame);
    EXPECT_EQ(parsed.has_data, c.has_data);
    // Compared for rows without data too, so fields read from an id-only or event-only frame are
    // checked as well.
    EXPECT_EQ(parsed.event, c.event);
  }
}

TEST(SseFrameEnd, DelimiterSearchTable) {
  // The position is where the first of the two line ends starts, which is also the frame's size,
  // and the length covers both line ends. In "a\n\r\n" the frame is 1 byte and the delimiter is 1
  // + 2 = 3.
  struct Case {
    std::string bytes;
    // No value means undecided so far, not malformed: "a\r\r" gives nothing, while "a\r\rb" gives
    // position 1 and length 2, because the b proves the second CR stands alone.
    std::optional<SseFrameEnd> expected;
  };
  const Case cases[] = {
      {"data: a\n\n", SseFrameEnd{7, 2}},
      {"data: a\r\n\r\n", SseFrameEnd{7, 4}},
      {"data: a\r\n\r\ndata: b\n\n", SseFrameEnd{7, 4}},
      {"a\n\r\n", SseFrameEnd{1, 3}},  // LF then CRLF
      {"a\r\r\n", SseFrameEnd{1, 3}},  // CR then CRLF
      {"a\r\rb", SseFrameEnd{1, 2}},   // CR CR
      {"a\r\r", std::nullopt},         // the second CR may be the start of a CRLF
      {"a\r", std::nullopt},
      {"a\rb\n", std::nullopt},
      {"a\r\n\n", SseFrameEnd{1, 3}},  // CRLF then LF
      {"a\n", std::nullopt},
      {"a\r\n\r", std::nullopt},
      {"", std::nullopt},
      {"\n\n", SseFrameEnd{0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(find_sse_frame_end(c.bytes), c.expected);
  }
}

TEST(SseFrameEnd, ResumedSearchMatchesSearchFromStart) {
  // Grow a buffer byte by byte, resuming each search where the last one could still be undecided.
  const std::string stream =
      "data: x\r\n\r\ndata: y\nid: 1\n\nevent: e\r\ndata: z\r\n\r\ndata: w\r\rdata: v\n\r\n";
  std::string buffer;
  std::size_t resume = 0;
  // Offset just past the last complete frame. The fresh search starts here and so rescans the
  // whole unfinished frame each time, which makes it the reference for the resumed one.
  std::size_t consumed = 0;
  for (char c : stream) {
    buffer.push_back(c);
    // Rebuilt on every round, since push_back may reallocate the buffer and leave an older view
    // dangling.
    const std::string_view view(buffer);
    auto resumed = find_sse_frame_end(view, resume);
    auto fresh = find_sse_frame_end(view, consumed);
    ASSERT_EQ(resumed, fresh) << "at size " << buffer.size();
    if (fresh) {
      // Positions count from the start of the buffer, not from the offset the search began at, so
      // no earlier offset is added. For the frame ended by two CRs this falls one byte short of
      // the buffer, as the following d was needed to decide it.
      consumed = fresh->position + fresh->length;
      resume = consumed;
    } else {
      // The resume point must not pass a line end that may still open a delimiter. With the buffer
      // at "data: x\r\n\r", the next LF completes a delimiter at position 7, which a search
      // starting beyond 7 could not report.
      resume = sse_search_resume(view, std::max(resume, consumed));
    }
  }
  // The last delimiter is LF then CRLF. Deciding it at the CR would leave the final LF unconsumed
  // and this sum one short.
  EXPECT_EQ(consumed, stream.size());
}

// The one-pass reading of the common frame gives what the general framing, the UTF-8 check and
// the frame parser give; every other frame is left to them.
TEST(SseDataLineFrame, ReadsTheCommonFrameAsTheGeneralReaderDoes) {
  const std::string long_data(300, 'x');
  struct Case {
    std::string bytes;
    // Whether the one-pass reader must accept the frame. False covers unfinished and invalid
    // input, but also complete frames of another shape, such as "data: a\r\n\n".
    bool common;
  };
  const Case cases[] = {
      {"data: a\n\n", true},
      {"data:a\n\ndata: b\n\n", true},
      {"data:  two spaces\n\n", true},
      {"data:\n\n", true},
      {"data: \n\n", true},
      {"data: " + long_data + "\n\n", true},
      {"data: {\"k\":\"v\"}" + long_data + "\n\nrest", true},
      {"data: a\r\n\r\n", true},
      {"data: " + long_data + "\r\n\r\ndata: b\r\n\r\n", true},
      {"data: a\r\n\r", false},
      {"data: a\r\n\r\r", false},
      {"data: a\r\n\n", false},
      {"data: a\r\ndata: b\r\n\r\n", false},
      {"data: a\n\r\n", false},
      {"data: a\r\r", false},
      {"data: a\nid: 1\n\n", false},
      {"data: a\ndata: b\n\n", false},
      {"data: caf\xc3\xa9\n\n", true},
      {"data: " + long_data + "\xe4\xb8\xad\xf0\x9f\x98\x80\n\n", true},
      {"data: \xe4\xb8\xad\n\ndata: \xff\n\n", true},
      {"data: " + long_data + "\xff\n\n", false},
      {"data: caf\xc3\n\n", false},
      {"data: \xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\n\n", false},
      {"data: \xed\xa0\x80 surrogate\n\n", false},
      {"data: a\n", false},
      {"data: a", false},
      {"data", false},
      {"datum: a\n\n", false},
      {"event: e\ndata: a\n\n", true},
      {"event:e\r\ndata:a\r\n\r\n", true},
      {"event: e\r\ndata: a\n\n", true},
      {"event:\ndata: a\n\n", true},
      {"event:  two\ndata: a\n\nevent: next\n", true},
      {"event: caf\xc3\xa9\ndata: \xe4\xb8\xad\n\n", true},
      {"event: " + long_data + "\ndata: a\n\n", true},
      {"event: e\xff\ndata: a\n\n", false},
      {"event: e\n\n", false},
      {"event: e\n\ndata: a\n\n", false},
      {"event: e\rdata: a\n\n", false},
      {"event: e\r", false},
      {"event: e\n", false},
      {"event: e\nevent: f\ndata: a\n\n", false},
      {"event: e\nid: 1\ndata: a\n\n", false},
      {"event: e\ndata: a\ndata: b\n\n", false},
      {"event: e\ndata: a\n", false},
      {"data: a\nevent: e\n\n", false},
      {": comment\n\n", false},
      {"\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::optional<DataLineFrame> common = find_data_line_frame(c.bytes, kMaxSseFrameSize);
    ASSERT_EQ(common.has_value(), c.common);
    // For refused rows the refusal is all that is checked; the comparison below needs a frame from
    // both readers.
    if (!common) continue;
    const std::optional<SseFrameEnd> end = find_sse_frame_end(c.bytes);
    ASSERT_TRUE(end);
    // The one-pass length includes the delimiter: "data: a\n\n" gives 9, which is 7 + 2.
    EXPECT_EQ(end->position + end->length, common->length);
    // Cutting at the position keeps later bytes out of the check, so the row with \xff in its
    // second frame still passes.
    const std::string_view frame = std::string_view(c.bytes).substr(0, end->position);
    // A result here stands for an error, so none is expected.
    EXPECT_FALSE(encoding::validate_utf8(frame));
    const ParsedSseFrame parsed = parse_sse_frame(frame);
    EXPECT_TRUE(parsed.has_data);
    // Keeps an absent name apart from an empty one: "event:\ndata: a" must give a present, empty
    // string.
    std::optional<std::string> event;
    if (common->event) event.emplace(*common->event);
    EXPECT_EQ(parsed.event,
              (SseEvent{event, std::string(common->data), std::nullopt, std::nullopt}));
  }
  // A frame over the limit is left to the general reader, which refuses it.
  EXPECT_TRUE(find_data_line_frame("data: abc\n\n", 9));
  // The delimiter is not counted against the limit: "data: abc" is 9 bytes, so 9 passes and 8 does
  // not.
  EXPECT_FALSE(find_data_line_frame("data: abc\n\n", 8));
  // The event line and its line end do count: 9 bytes for "event: e\n" plus 9 for the data line
  // make 18.
  EXPECT_TRUE(find_data_line_frame("event: e\ndata: abc\n\n", 18));
  EXPECT_FALSE(find_data_line_frame("event: e\ndata: abc\n\n", 17));
}

// The line break is searched for a block at a time: a break or a byte that is no UTF-8 at any
// place of a block, and across the end of one, is read as in a short line.
TEST(SseDataLineFrame, EveryPlaceOfABlockReadsAsAShortLineDoes) {
  for (std::size_t n = 0; n <= 140; ++n) {
    const std::string payload(n, 'x');
    for (const char* end : {"\n\n", "\r\n\r\n"}) {
      // What follows the frame, a byte that is no UTF-8 included, is not the frame's.
      const std::string bytes = "data: " + payload + end + "\xff more";
      SCOPED_TRACE(bytes);
      const std::optional<DataLineFrame> frame = find_data_line_frame(bytes, kMaxSseFrameSize);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->data, payload);
      // The 6 is the size of "data: ". With n = 3 and CRLF line ends the length is 6 + 3 + 4 = 13,
      // and the trailing bytes stay outside it.
      EXPECT_EQ(frame->length, 6 + n + std::strlen(end));
    }
    for (std::size_t at = 0; at < n; ++at) {
      std::string bad = payload;
      // The byte 0xff occurs nowhere in valid UTF-8, so one of them at any offset must make the
      // reader refuse the frame.
      bad[at] = '\xff';
      SCOPED_TRACE(at);
      EXPECT_FALSE(find_data_line_frame("data: " + bad + "\n\n", kMaxSseFrameSize));
      std::string accented = payload;
      // One byte is replaced by a two-byte character, so the payload grows to n + 1 bytes. Moving
      // it through every offset also puts its two bytes on either side of a block's end.
      accented.replace(at, 1, "\xc3\xa9");
      const std::string bytes = "data: " + accented + "\n\n";  // the frame's data points into it
      const std::optional<DataLineFrame> frame = find_data_line_frame(bytes, kMaxSseFrameSize);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->data, accented);
    }
  }
}

TEST(SseError, DisplayTexts) {
  EXPECT_EQ(SseError::utf8_error({6, 1}).display(),
            "utf-8 decode error: invalid utf-8 sequence of 1 bytes from index 6");
  // Without a length, the error means the bytes stopped in the middle of a sequence, unlike the
  // case above, where one byte is wrong in itself.
  EXPECT_EQ(SseError::utf8_error({6, std::nullopt}).display(),
            "utf-8 decode error: incomplete utf-8 byte sequence from index 6");
  EXPECT_EQ(SseError::stream_error("request timed out: chunk idle timeout").display(),
            "stream error: request timed out: chunk idle timeout");
  EXPECT_EQ(SseError::frame_too_large().display(), "SSE frame exceeded maximum allowed size");
}

}  // namespace
}  // namespace qelvo::http
