// Server-sent events as frames of a part stream: a malformed event or a failed read is an
// invalid-response-data item that carries the SSE reader's text, a time limit a timeout item, and
// reading goes on after either.

#include "provider_utils/adapter/frame_source.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "provider_utils/http/body_stream.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::adapter {
namespace {

using http::ChunkItem;

// "data <text>" per frame, "error <kind>: <display>" per failure, then "end".
std::vector<std::string> frames_of(std::deque<ChunkItem> chunks) {
  return http::testing::run_task([&]() -> core::Task<std::vector<std::string>> {
    SseFrameSource source(std::make_unique<http::testing::ScriptedChunks>(std::move(chunks)));
    std::vector<std::string> out;
    while (std::optional<core::Result<http::SseEvent>> item = co_await source.next()) {
      if (*item)
        out.push_back("data " + (*item)->data);
      else
        out.push_back("error " + std::string(item->error().kind()) + ": " +
                      item->error().to_string());
    }
    out.push_back("end");
    EXPECT_FALSE(co_await source.next()) << "an ended source stays ended";
    co_return out;
  }());
}

TEST(SseFrameSource, EventsInOrderThenTheEnd) {
  EXPECT_EQ(frames_of({}), std::vector<std::string>{"end"});
  EXPECT_EQ(frames_of({ChunkItem("data: a\n\nda"), ChunkItem("ta: b\ndata: c\n\n")}),
            (std::vector<std::string>{"data a", "data b\nc", "end"}));
}

TEST(SseFrameSource, BadEventsAndReadFailuresAreInvalidResponseData) {
  EXPECT_EQ(
      frames_of({ChunkItem("data: \xFF\n\ndata: a\n\n"),
                 ChunkItem(std::unexpect, http::body_read_error("connection reset by peer")),
                 ChunkItem("data: b\n\n")}),
      (std::vector<std::string>{
          "error invalid_response_data: invalid response data: utf-8 decode error: invalid utf-8 "
          "sequence of 1 bytes from index 6",
          "data a",
          "error invalid_response_data: invalid response data: stream error: API call error: "
          "connection reset by peer",
          "data b", "end"}));
}

// A time limit that runs out between chunks is the same timeout as one that runs out before the
// head, not a malformed frame.
TEST(SseFrameSource, ATimeLimitStaysATimeout) {
  for (const char* limit : {"first chunk timeout", "chunk idle timeout", "total timeout"}) {
    EXPECT_EQ(frames_of({ChunkItem("data: a\n\n"),
                         ChunkItem(std::unexpect, core::CoreError::timeout(limit))}),
              (std::vector<std::string>{
                  "data a", std::string("error timeout: request timed out: ") + limit, "end"}));
  }
}

}  // namespace
}  // namespace qelvo::adapter
