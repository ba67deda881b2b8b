#include "provider_utils/aws/event_stream.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/encoding/utf8_text.hpp"
#include "core/recording/records.hpp"
#include "provider_utils/adapter/event_stream_source.hpp"
#include "provider_utils/aws/recorded_event_stream.hpp"
#include "testing/best_time.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::aws {
namespace {

// `piece` repeated to at least `size` bytes.
std::string repeat(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size)
    out += piece;
  return out;
}

void put_be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Frames by the format: prelude, prelude CRC, headers, payload, message CRC.
std::string frame(const std::vector<EventStreamHeader>& headers, std::string_view payload) {
  std::string block;
  for (const auto& h : headers) {
    block.push_back(static_cast<char>(h.name.size()));
    block += h.name;
    block.push_back(static_cast<char>(h.type));
    switch (h.type) {
      case HeaderType::BoolTrue:
      case HeaderType::BoolFalse:
        break;
      case HeaderType::Byte:
        put_be(block, static_cast<std::uint64_t>(h.integer), 1);
        break;
      case HeaderType::Short:
        put_be(block, static_cast<std::uint64_t>(h.integer), 2);
        break;
      case HeaderType::Integer:
        put_be(block, static_cast<std::uint64_t>(h.integer), 4);
        break;
      case HeaderType::Long:
      case HeaderType::Timestamp:
        put_be(block, static_cast<std::uint64_t>(h.integer), 8);
        break;
      case HeaderType::ByteArray:
      case HeaderType::String:
        put_be(block, h.bytes.size(), 2);
        block += h.bytes;
        break;
      case HeaderType::Uuid:
        block += h.bytes;
        break;
    }
  }
  std::string out;
  put_be(out, 16 + block.size() + payload.size(), 4);
  put_be(out, block.size(), 4);
  put_be(out, crc32(out), 4);
  out += block;
  out += payload;
  put_be(out, crc32(out), 4);
  return out;
}

EventStreamHeader text(std::string name, std::string value) {
  return {std::move(name), HeaderType::String, 0, std::move(value)};
}

std::string event(std::string_view type, std::string_view payload) {
  return frame({text(":event-type", std::string(type)), text(":content-type", "application/json"),
                text(":message-type", "event")},
               payload);
}

std::vector<core::Result<EventStreamMessage>> decode_all(EventStreamDecoder& d) {
  std::vector<core::Result<EventStreamMessage>> out;
  while (auto item = d.next())
    out.push_back(std::move(*item));
  return out;
}

// The checksum is zlib's for every length and alignment, on every path (short runs, folded runs
// and their tails), and continues from a running value as zlib's does.
TEST(AwsEventStream, Crc32IsZlibs) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  std::string bytes(700, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
  const auto zlib = [](std::string_view b, std::uint32_t crc) {
    return static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
  };
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t n = 0; offset + n <= bytes.size(); ++n) {
      const std::string_view b = std::string_view(bytes).substr(offset, n);
      ASSERT_EQ(crc32(b), zlib(b, 0)) << offset << " " << n;
      ASSERT_EQ(crc32(b, 0x9E3779B9u), zlib(b, 0x9E3779B9u)) << offset << " " << n;
    }
  }
  const std::string_view all(bytes);
  EXPECT_EQ(crc32(all.substr(100), crc32(all.substr(0, 100))), crc32(all));
}

TEST(AwsEventStream, EveryHeaderValueType) {
  const std::vector<EventStreamHeader> headers = {
      {"t", HeaderType::BoolTrue, 1, ""},
      {"f", HeaderType::BoolFalse, 0, ""},
      {"byte", HeaderType::Byte, -7, ""},
      {"short", HeaderType::Short, -300, ""},
      {"int", HeaderType::Integer, 2147483647, ""},
      {"long", HeaderType::Long, -4611686018427387904, ""},
      {"bytes", HeaderType::ByteArray, 0, std::string("\x00\xff\x01", 3)},
      text(":event-type", "contentBlockDelta"),
      {"ts", HeaderType::Timestamp, 1700000000123, ""},
      {"uuid", HeaderType::Uuid, 0, std::string("0123456789abcdef")},
      text(":message-type", "event"),
  };
  EventStreamDecoder d;
  d.feed(frame(headers, R"({"a":1})"));
  auto all = decode_all(d);
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(all[0].has_value()) << all[0].error();
  EXPECT_EQ(all[0]->headers(), headers);
  EXPECT_EQ(all[0]->payload, R"({"a":1})");
  EXPECT_EQ(all[0]->event_type(), "contentBlockDelta");
  EXPECT_EQ(all[0]->message_type(), "event");
  EXPECT_FALSE(d.has_partial());
  // A message made of the headers holds them as the decoded one does.
  const EventStreamMessage made(headers, "");
  EXPECT_EQ(made.headers(), headers);
  EXPECT_EQ(made.event_type(), "contentBlockDelta");
}

// Each message is handed back once read, as a stream's reader does: no later message may show
// anything of it.
std::vector<core::Result<EventStreamMessage>> decode_recycling(EventStreamDecoder& d) {
  std::vector<core::Result<EventStreamMessage>> out;
  while (auto item = d.next()) {
    out.push_back(*item);
    if (item->has_value()) d.recycle(std::move(**item));
  }
  return out;
}

// Bytes fed as views (copied) or as reads the decoder keeps, cut anywhere into three reads, with
// the messages taken between reads or not: the same messages as one feed.
TEST(AwsEventStream, SplitAtEveryByteOffset) {
  const std::string body = event("messageStart", R"({"role":"assistant","p":"abcdefghijkl"})") +
                           frame({}, "") + event("messageStop", R"({"stopReason":"end_turn"})");
  for (const bool owned : {false, true}) {
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      for (std::size_t cut2 = cut; cut2 <= body.size(); cut2 += 5) {
        SCOPED_TRACE(::testing::Message() << owned << " " << cut << " " << cut2);
        EventStreamDecoder d;
        const auto feed = [&](std::size_t from, std::size_t to) {
          if (owned)
            d.feed(body.substr(from, to - from));
          else
            d.feed(std::string_view(body).substr(from, to - from));
        };
        feed(0, cut);
        auto all = decode_recycling(d);
        feed(cut, cut2);
        if (cut2 % 2 == 0) {
          for (auto& m : decode_recycling(d))
            all.push_back(std::move(m));
        }
        feed(cut2, body.size());
        for (auto& m : decode_recycling(d))
          all.push_back(std::move(m));
        EXPECT_FALSE(d.has_partial());
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0]->event_type(), "messageStart");
        EXPECT_EQ(all[0]->payload, R"({"role":"assistant","p":"abcdefghijkl"})");
        EXPECT_TRUE(all[1]->headers().empty());
        EXPECT_EQ(all[1]->message_type(), "");
        EXPECT_EQ(all[1]->payload, "");
        EXPECT_EQ(all[2]->event_type(), "messageStop");
        EXPECT_EQ(all[2]->message_type(), "event");
        EXPECT_EQ(all[2]->payload, R"({"stopReason":"end_turn"})");
      }
    }
  }
}

// The three headers every handler asks for are read as header_text reads them: the last string
// header of the name, any other type of that name passed over.
TEST(AwsEventStream, KnownHeadersAsHeaderTextReadsThem) {
  const std::vector<std::vector<EventStreamHeader>> cases = {
      {text(":event-type", "a"), text(":event-type", "b")},
      {{":message-type", HeaderType::ByteArray, 0, "bytes"}, text(":exception-type", "boom")},
      {text(":message-type", "event"), {":event-type", HeaderType::Integer, 7, ""}},
      {text(":message-type", "exception"), text(":exception-type", ""), text("x", "y")},
      {},
  };
  for (const auto& headers : cases) {
    EventStreamDecoder d;
    d.feed(frame(headers, "{}"));
    auto all = decode_all(d);
    ASSERT_EQ(all.size(), 1u);
    for (const EventStreamMessage& m : {*all[0], EventStreamMessage(headers, "{}")}) {
      EXPECT_EQ(m.event_type(), m.header_text(":event-type"));
      EXPECT_EQ(m.message_type(), m.header_text(":message-type"));
      EXPECT_EQ(m.exception_type(), m.header_text(":exception-type"));
    }
  }
  EXPECT_EQ(EventStreamMessage(cases[0], "").event_type(), "b");
  EXPECT_EQ(EventStreamMessage(cases[1], "").message_type(), "");
  EXPECT_EQ(EventStreamMessage(cases[1], "").exception_type(), "boom");
}

// A message far over 1 MiB (an image in one delta) that AWS's own client reads is one message, read
// in the pieces a socket gives; the one after it follows.
TEST(AwsEventStream, AMessageOfMegabytesInManyReadsIsOneMessage) {
  const std::string payload(std::size_t{20} << 20, 'x');
  const std::string body = event("contentBlockDelta", payload) + event("messageStop", "{}");
  for (const bool owned : {false, true}) {
    EventStreamDecoder d;
    std::vector<core::Result<EventStreamMessage>> all;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      if (owned)
        d.feed(body.substr(at, 65536));
      else
        d.feed(std::string_view(body).substr(at, 65536));
      for (auto& m : decode_all(d))
        all.push_back(std::move(m));
    }
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(all[0].has_value());
    EXPECT_TRUE(all[0]->payload == payload);
    EXPECT_EQ(all[1]->event_type(), "messageStop");
  }
}

TEST(AwsEventStream, FramingErrors) {
  const std::string good = event("contentBlockDelta", R"({"x":1})");
  auto corrupt = [&](std::size_t at) {
    std::string s = good;
    s[at] ^= 0x01;
    return s;
  };
  std::string short_total;
  put_be(short_total, 15, 4);
  put_be(short_total, 0, 4);
  put_be(short_total, crc32(short_total), 4);
  // Shorter than its own prelude.
  std::string shortest_total;
  put_be(shortest_total, 8, 4);
  put_be(shortest_total, 0, 4);
  put_be(shortest_total, crc32(shortest_total), 4);
  std::string huge;
  put_be(huge, 32u << 20, 4);
  put_be(huge, 0, 4);
  put_be(huge, crc32(huge), 4);
  std::string unknown_type = frame({text("a", "b")}, "");
  unknown_type[12 + 1 + 1] = 10;  // the header's type byte
  // Fix up the message CRC so that only the type is wrong.
  unknown_type.resize(unknown_type.size() - 4);
  put_be(unknown_type, crc32(unknown_type), 4);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {corrupt(2), "prelude checksum mismatch"},
      {corrupt(good.size() - 10), "message checksum mismatch"},
      {short_total, "message length 15 outside 16..25296912"},
      {shortest_total, "message length 8 outside 16..25296912"},
      {huge, "message length 33554432 outside 16..25296912"},
      {unknown_type, "unknown header value type 10"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    EventStreamDecoder d;
    d.feed(good);
    d.feed(bytes);
    d.feed(good);
    auto all = decode_all(d);
    ASSERT_EQ(all.size(), 2u);  // the good message, then the error; nothing after it
    EXPECT_TRUE(all[0].has_value());
    ASSERT_FALSE(all[1].has_value());
    EXPECT_EQ(all[1].error().to_string(), "invalid response data: AWS event stream: " + message);
    // The same bytes cut anywhere, each piece a read the decoder takes over, and the decoder
    // asked for messages between reads as a stream asks it: the fault is found once its bytes
    // are in, without waiting for more.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      EventStreamDecoder owned;
      std::vector<core::Result<EventStreamMessage>> got;
      for (std::string piece : {good, bytes.substr(0, cut), bytes.substr(cut)}) {
        owned.feed(std::move(piece));
        for (auto& m : decode_all(owned))
          got.push_back(std::move(m));
      }
      ASSERT_EQ(got.size(), 2u);
      EXPECT_TRUE(got[0].has_value());
      ASSERT_FALSE(got[1].has_value());
      EXPECT_EQ(got[1].error().to_string(), "invalid response data: AWS event stream: " + message);
    }
  }
}

TEST(AwsEventStream, FrameSourceReportsCutBodyAndPassesErrors) {
  using adapter::EventStreamFrameSource;
  using http::testing::ScriptedChunks;
  const std::string one = event("messageStop", "{}");
  {
    std::deque<http::ChunkItem> chunks = {one.substr(0, 5), one.substr(5) + one.substr(0, 20)};
    EventStreamFrameSource source(std::make_unique<ScriptedChunks>(std::move(chunks)));
    auto first = http::testing::run_task(source.next());
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->event_type(), "messageStop");
    auto cut = http::testing::run_task(source.next());
    ASSERT_TRUE(cut && !cut->has_value());
    EXPECT_EQ(cut->error().to_string(),
              "invalid response data: AWS event stream: body ended inside a message");
    EXPECT_FALSE(http::testing::run_task(source.next()).has_value());
  }
  {
    std::deque<http::ChunkItem> chunks = {one, std::unexpected(core::CoreError::timeout("idle"))};
    EventStreamFrameSource source(std::make_unique<ScriptedChunks>(std::move(chunks)));
    EXPECT_TRUE(http::testing::run_task(source.next())->has_value());
    auto failed = http::testing::run_task(source.next());
    ASSERT_TRUE(failed && !failed->has_value());
    EXPECT_TRUE(failed->error().is(core::CoreErrorKind::Timeout));
  }
}

// A recording keeps a body as text, each byte that is no UTF-8 replaced: the lengths and
// checksums go, and every message still reads back as the decoder reads it from the bytes. The
// payloads hold braces and quotes in strings, non-ASCII text, none at all, and lengths whose
// bytes the recording replaces.
TEST(AwsEventStream, RecordedTextReadsBackAsTheBytesDecode) {
  const std::string long_text(300, 'x');
  const std::string body =
      event("messageStart", R"({"role":"assistant"})") +
      event("contentBlockDelta",
            R"({"contentBlockIndex":0,"delta":{"text":"a } \" { ] [ \\ caf\u00e9 )" + long_text +
                R"("}})") +
      event("contentBlockDelta",
            "{\"contentBlockIndex\":0,\"delta\":{\"text\":\"\xC3\xA9t\xC3\xA9\"}}") +
      frame({text(":message-type", "event"), text(":event-type", "ping")}, "") +
      event("messageStop",
            R"({"stopReason":"end_turn","additionalModelResponseFields":[1,{"a":[]}]})") +
      frame({text(":exception-type", "throttlingException"),
             text(":content-type", "application/json"), text(":message-type", "exception")},
            R"({"message":"slow down"})");
  EventStreamDecoder decoder;
  decoder.feed(std::string_view(body));
  std::vector<core::Result<EventStreamMessage>> decoded = decode_all(decoder);
  const std::string recorded = encoding::to_utf8_lossy(std::string_view(body));
  ASSERT_NE(recorded, body);  // the framing lost bytes
  const std::vector<EventStreamMessage> read = read_recorded_event_stream(recorded).messages;
  ASSERT_EQ(read.size(), decoded.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(decoded[i].has_value());
    EXPECT_EQ(read[i].headers(), decoded[i]->headers());
    EXPECT_EQ(read[i].payload, decoded[i]->payload);
  }

  // A recording cut inside a message's payload ends with its marker: that message is left out.
  const std::string cut =
      recorded.substr(0, recorded.rfind("slow")) + std::string(core::kTruncatedBodyMarker);
  const std::vector<EventStreamMessage> kept = read_recorded_event_stream(cut).messages;
  ASSERT_EQ(kept.size(), read.size() - 1);
  EXPECT_EQ(kept.back().event_type(), "messageStop");
  EXPECT_TRUE(read_recorded_event_stream("not an event stream").messages.empty());

  // The body ended at any byte, inside a prelude, a payload or a checksum: the recording of what
  // arrived reads as the decoder read those bytes, the same messages and a cut where it found one.
  for (std::size_t end = 0; end <= body.size(); ++end) {
    SCOPED_TRACE(end);
    EventStreamDecoder live;
    live.feed(std::string_view(body).substr(0, end));
    const std::vector<core::Result<EventStreamMessage>> given = decode_all(live);
    const RecordedEventStream replayed =
        read_recorded_event_stream(encoding::to_utf8_lossy(std::string_view(body).substr(0, end)));
    ASSERT_EQ(replayed.messages.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i)
      EXPECT_EQ(replayed.messages[i].payload, given[i]->payload);
    EXPECT_EQ(replayed.cut, live.end_of_input().has_value());
  }

  // A message whose text is not the bytes sent (a body recorded masked, or edited by hand) is
  // read as found.
  std::string edited = recorded;
  edited.replace(edited.find("slow down"), 9, "[REDACTED]");
  const RecordedEventStream masked = read_recorded_event_stream(edited);
  ASSERT_EQ(masked.messages.size(), read.size());
  EXPECT_EQ(masked.messages.back().payload, R"({"message":"[REDACTED]"})");
  EXPECT_FALSE(masked.cut);
}

// The time to read each of `bodies` (best of three, so that a busy moment counts less).
template <class Read>
std::vector<double> read_times(const std::vector<std::string>& bodies, Read read) {
  std::vector<double> times;
  for (const std::string& body : bodies) {
    times.push_back(qelvo::testing::best_time([&] { read(body); }));
  }
  return times;
}

// Hostile recordings read in time linear in their size: 16 times the body takes about 16 times
// as long (a reader that reads a run of headers again from each of its bytes takes 256 times).
// The bound is four times the linear ratio (and a floor of a millisecond for the small body), for
// a loaded machine.
TEST(AwsEventStream, RecordedTextReadsInLinearTime) {
  const std::string header = std::string("\x05:name\x07\x00\x01x", 10);
  const std::string typed = std::string("\x0d:message-type\x07\x00\x05", 17) + "event";
  const std::map<std::string, std::function<std::string(std::size_t)>> hostile{
      // String headers alone: no run holds ":message-type".
      {"headers alone", [&](std::size_t size) { return repeat(header, size); }},
      // The type comes last of one long run, then a payload never closed.
      {"one long run", [&](std::size_t size) { return repeat(header, size) + typed + "{\"a\":["; }},
      // Messages whose payloads open and close again and again.
      {"many messages", [&](std::size_t size) { return repeat(typed + "{\"a\":[1]}", size); }},
      // A payload nested deep, never closed.
      {"open payload", [&](std::size_t size) { return typed + repeat("[{\"a\":", size); }},
  };
  for (const auto& [name, make] : hostile) {
    SCOPED_TRACE(name);
    const std::vector<double> times =
        read_times({make(64 * 1024), make(1024 * 1024)},
                   [](const std::string& body) { (void)read_recorded_event_stream(body); });
    EXPECT_LT(times[1], 64 * std::max(times[0], 1e-3)) << times[0] << " s, then " << times[1];
  }
}

}  // namespace
}  // namespace qelvo::aws
