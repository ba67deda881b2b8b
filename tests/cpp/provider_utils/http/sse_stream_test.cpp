#include "provider_utils/http/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_chunks.hpp"

namespace qelvo::http {
namespace {

using testing::run_task;
using testing::ScriptedChunks;

std::vector<SseItem> read_all(std::deque<ChunkItem> chunks, std::size_t max = kMaxSseFrameSize,
                              std::shared_ptr<int> pulls = nullptr) {
  auto body = [](std::deque<ChunkItem> chunks, std::size_t max,
                 std::shared_ptr<int> pulls) -> core::Task<std::vector<SseItem>> {
    SseEventStream reader(std::make_unique<ScriptedChunks>(std::move(chunks), pulls), max);
    std::vector<SseItem> items;
    while (std::optional<SseItem> item = co_await reader.next()) {
      items.push_back(*item);
      // Handed back as a stream's reader does: no later event may show anything of it.
      if (item->has_value()) reader.recycle(std::move(**item));
    }
    // The end is sticky and does not touch the byte stream again.
    const int before = pulls ? *pulls : 0;
    if (co_await reader.next()) ADD_FAILURE() << "item after the end";
    if (pulls) {
      EXPECT_EQ(*pulls, before);
    }
    co_return items;
  };
  return run_task(body(std::move(chunks), max, std::move(pulls)));
}

std::deque<ChunkItem> one_chunk(std::string bytes) {
  return {ChunkItem(std::move(bytes))};
}

SseItem data(std::string d, std::optional<std::string> event = std::nullopt) {
  return SseEvent{std::move(event), std::move(d), std::nullopt, std::nullopt};
}

TEST(SseEventStream, SplitsAnywhereGiveTheSameEventsAsOneWrite) {
  const std::string streams[] = {
      "data: a\n\n",                      // the common frame
      "event: delta\r\ndata: 1\r\n\r\n",  // a named event, CRLF line ends
      "data: a\r\n\r\ndata: b\n\n",       // two frames, two kinds of delimiter
      "data: a\n\n\n\ndata: b\n\n",       // empty frames between events
      ": comment\n\nid: 1\n\nevent: x\n\ndata: caf\xC3\xA9 \xE2\x82\xAC\n\n",
      "data: {\"x\":1}\ndata: {\"y\":\"\xF0\x9F\x98\x80\"}\r\n\r\ndata: tail",  // unfinished tail
                                                                                // dropped
      "\xEF\xBB\xBF"
      "data: first\n\n",                                   // a leading byte-order mark is skipped
      "data: a\n\r\ndata: b\r\rdata: c\r\n\ndata: d\n\n",  // every mix of line ends
      // A long event, then shorter ones in its room: one of one line, one of two lines.
      "data: the longest of these events\n\ndata: s\n\nid: 7\ndata: t\ndata: u\n\ndata:\n\n",
      "data: a\n\rdata: b\r\rid: 2\r\n\r\n",  // delimiters that end in CR, then text
      // Common frames that are no UTF-8, between sound ones: errors at the same places.
      "data: \xC3\n\nevent: e\r\ndata: \xFF\r\n\r\ndata: \xE2\x82\xAC\n\ndata: ok\n\n",
  };
  for (const std::string& stream : streams) {
    SCOPED_TRACE(stream);
    const std::vector<SseItem> whole = read_all(one_chunk(stream));
    ASSERT_FALSE(whole.empty());
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 3) {
        std::deque<ChunkItem> parts = {ChunkItem(stream.substr(0, cut)),
                                       ChunkItem(stream.substr(cut, cut2 - cut)), ChunkItem(""),
                                       ChunkItem(stream.substr(cut2))};
        ASSERT_EQ(read_all(std::move(parts)), whole) << "cuts at " << cut << " and " << cut2;
      }
    }
  }
  EXPECT_EQ(read_all(one_chunk(streams[3])), (std::vector<SseItem>{data("a"), data("b")}));
  EXPECT_EQ(read_all(one_chunk(streams[1])), (std::vector<SseItem>{data("1", "delta")}));
  EXPECT_EQ(read_all(one_chunk(streams[6])), (std::vector<SseItem>{data("first")}));
  EXPECT_EQ(read_all(one_chunk(streams[7])),
            (std::vector<SseItem>{data("a"), data("b"), data("c"), data("d")}));
  EXPECT_EQ(read_all(one_chunk(streams[8])),
            (std::vector<SseItem>{data("the longest of these events"), data("s"),
                                  SseEvent{std::nullopt, "t\nu", "7", std::nullopt}, data("")}));
  // Only the stream's first bytes may be a byte-order mark.
  EXPECT_EQ(read_all(one_chunk("data: a\n\n\xEF\xBB\xBF"
                               "data: b\n\n")),
            (std::vector<SseItem>{data("a")}));
}

TEST(SseEventStream, BufferedFramesAreYieldedWithoutPulling) {
  auto pulls = std::make_shared<int>(0);
  auto body = [](std::shared_ptr<int> pulls) -> core::Task<void> {
    SseEventStream reader(std::make_unique<ScriptedChunks>(
        std::deque<ChunkItem>{ChunkItem("data: a\n\ndata: b\n\n")}, pulls));
    auto first = co_await reader.next();
    EXPECT_EQ(*pulls, 1);
    auto second = co_await reader.next();
    EXPECT_EQ(*pulls, 1);
    EXPECT_EQ(first, data("a"));
    EXPECT_EQ(second, data("b"));
  };
  run_task(body(pulls));
}

TEST(SseEventStream, FrameSizeLimit) {
  constexpr std::size_t kMax = 64;  // the rule is the same at the real limit, only faster to test
  const std::string exact = "data: " + std::string(kMax - 6, 'x');
  const std::string over = exact + "y";
  // A complete frame of exactly the limit passes; one byte more is refused and reading goes on.
  EXPECT_EQ(read_all(one_chunk(exact + "\n\n")), (std::vector<SseItem>{data(exact.substr(6))}));
  EXPECT_EQ(
      read_all(one_chunk(over + "\n\ndata: next\n\n"), kMax),
      (std::vector<SseItem>{SseItem(std::unexpect, SseError::frame_too_large()), data("next")}));
  // So is one completed by a later read, and the frames after it in that read pass.
  EXPECT_EQ(
      read_all({ChunkItem(over.substr(0, 10)), ChunkItem(over.substr(10) + "\n\ndata: next\n\n")},
               kMax),
      (std::vector<SseItem>{SseItem(std::unexpect, SseError::frame_too_large()), data("next")}));
  // Without a frame end: the limit itself waits for more, one byte beyond empties the buffer; the
  // frame's tail is then framed afresh.
  EXPECT_EQ(read_all({ChunkItem(exact), ChunkItem("\n\n")}, kMax),
            (std::vector<SseItem>{data(exact.substr(6))}));
  EXPECT_EQ(
      read_all({ChunkItem(over), ChunkItem("\ndata: tail\n\n")}, kMax),
      (std::vector<SseItem>{SseItem(std::unexpect, SseError::frame_too_large()), data("tail")}));
  // An exact-size frame whose delimiter is split after its first line feed is lost.
  EXPECT_EQ(read_all({ChunkItem(exact + "\n"), ChunkItem("\ndata: b\n\n")}, kMax),
            (std::vector<SseItem>{SseItem(std::unexpect, SseError::frame_too_large()), data("b")}));
  // An oversized unfinished frame at the end is reported before the end.
  EXPECT_EQ(read_all(one_chunk(over), kMax),
            (std::vector<SseItem>{SseItem(std::unexpect, SseError::frame_too_large())}));
}

TEST(SseEventStream, AnImageSizedFrameInManyReadsIsOneEventAtTheRealLimit) {
  // A 16 MiB event (Gemini's image, base64), cut into the reads a socket gives, then the next one.
  const std::string image(std::size_t{16} << 20, 'x');
  const std::string body = "data: " + image + "\n\ndata: z\n\n";
  std::deque<ChunkItem> chunks;
  for (std::size_t at = 0; at < body.size(); at += 65536)
    chunks.emplace_back(body.substr(at, 65536));
  const std::vector<SseItem> items = read_all(std::move(chunks));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0].has_value());
  EXPECT_TRUE(items[0]->data == image);
  EXPECT_EQ(items[1], data("z"));
}

TEST(SseEventStream, Utf8ErrorsAreItemsAndReadingGoesOn) {
  const auto items = read_all(one_chunk("data: \xFF\n\ndata: \xC3\n\ndata: ok \xC3\xA9\n\n"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].error().display(),
            "utf-8 decode error: invalid utf-8 sequence of 1 bytes from index 6");
  EXPECT_EQ(items[1].error().display(),
            "utf-8 decode error: incomplete utf-8 byte sequence from index 6");
  EXPECT_EQ(items[2], data("ok \xC3\xA9"));
}

TEST(SseEventStream, ByteStreamErrorKeepsTheBufferAndPullsAgain) {
  const auto items =
      read_all({ChunkItem("data: a\n\ndata: par"),
                ChunkItem(std::unexpect, core::CoreError::timeout("chunk idle timeout")),
                ChunkItem("tial\n\n")});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], data("a"));
  EXPECT_EQ(items[1].error().display(), "stream error: request timed out: chunk idle timeout");
  EXPECT_EQ(items[2], data("partial"));
}

TEST(SseEventStream, EndInsideAFrameDropsItAndStaysEnded) {
  auto pulls = std::make_shared<int>(0);
  EXPECT_TRUE(read_all(one_chunk("data: a"), kMaxSseFrameSize, pulls).empty());
  EXPECT_EQ(*pulls, 2);  // the chunk, then the end; never again
}

// A recorded body, read whole, gives the events the stream gave: a last frame that the body ends
// without its delimiter is one the body cut, which the stream drops at the end of the body.
TEST(SseEventsOf, AWholeTextGivesTheEventsTheStreamGave) {
  const std::string texts[] = {
      "\xEF\xBB\xBF"
      "event: message_start\ndata: {\"a\":1}\n\n: ping\n\nid: 3\n\n",
      "data: a\r\n\r\ndata: b\r\rdata: c\ndata: d\n\n\n\ndata:\n\n",
      "data: a\n\nevent: e\ndata: tail",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<SseItem> expected;
    for (SseEvent& event : sse_events_of(text))
      expected.emplace_back(std::move(event));
    EXPECT_EQ(expected, read_all(one_chunk(text)));
  }
  EXPECT_EQ(sse_events_of("data: a\n\nevent: e\ndata: tail"),
            (std::vector<SseEvent>{{std::nullopt, "a", std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace qelvo::http
