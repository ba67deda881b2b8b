// The stream events of Cohere's v2 chat read straight from their text, against the full reader
// of the same text: the common readers give the same event or leave the text to the full one.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {
namespace {

// Runs three quick readers and the full reader over the same event texts, and requires that
// wherever a quick reader answers, its answer equals the full one. The tables pair texts a reader
// must take with texts it must decline, and expect_read_plainly walks both for one reader. A
// declined text is nullopt, and so is a text the full reader refuses, so results compare directly
// as optionals. Text deltas are compared as ContentDelta, which content_delta_read_fully derives
// from the full event. The last test damages the accepted texts byte by byte and repeats the
// comparison on whatever the readers still take.
std::optional<StreamEvent> read_fully(std::string_view text) {
  json::Expected<StreamEvent> event = read_stream_event(text);
  // The parse error is dropped here, so a refused text becomes nullopt, which equals no event a
  // quick reader gives. A quick reader that accepts what the full one refuses therefore fails the
  // comparison.
  if (!event) return std::nullopt;
  return std::move(*event);
}

// Texts that read_plain_stream_event has to take itself. They cover members in another order,
// white space between tokens, null in place of known members, unknown members with scalar values
// such as `"x":1.5e3`, an empty type, and 4294967295 as the largest index. An `error` within
// `delta` passes only as null, as a string there puts the text in the next table. Neighbouring
// literals with no comma between them join into one text, which matters when counting entries.
constexpr std::string_view kPlainEvents[] = {
    R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":" word1"}}},"logprobs":null})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a \"q\"\n\u00e9\ud83d\ude00 \/ \t"}}}})",
    "{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"caf\xc3\xa9 "
    "\xf0\x9f\x98\x80\"}}}}",
    R"({"type":"content-delta","delta":{"message":{"content":{"thinking":"Hm","text":"no"}}}})",
    R"( { "delta" : { "message" : { "content" : { "text" : "x" } } } , "index" : 4294967295 , "type" : "content-delta" } )",
    R"({"type":"content-delta","index":null,"id":null,"delta":{"message":{"content":null,)"
    R"("tool_calls":null,"tool_plan":null,"role":null},"finish_reason":null,"usage":null},"error":null})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":null}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{}}}})",
    R"({"type":"content-delta","delta":{}})",
    R"({"type":"content-start","index":0,"delta":{"message":{"content":{"type":"thinking","thinking":""}}}})",
    R"({"type":"content-end","index":1})",
    R"({"type":"tool-call-start","index":0,"delta":{"message":{"tool_calls":{"id":"t1",)"
    R"("type":"function","function":{"name":"get","arguments":"{\"a\":"}}}}})",
    R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"1}"}}}}})",
    R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"I will","x":1.5e3,"y":true},"z":false},"n":-1})",
    R"({"type":"message-start","id":"7a5c","delta":{"message":{"role":"assistant","content":null}}})",
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE"}})",
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE","error":null}})",
    R"({"type":""})",
};

// Events the common reader leaves to the full one (which reads or refuses them).
constexpr std::string_view kOtherEvents[] = {
    R"({"type":"message-end","delta":{"usage":{"tokens":{"input_tokens":1,"output_tokens":2}}}})",
    R"({"type":"message-end","delta":{"finish_reason":"ERROR","usage":{},"error":"No valid response"}})",
    R"({"type":"message-end","delta":{"finish_reason":"ERROR","usage":null,"error":"No valid response"}})",
    R"({"type":"message-start","delta":{"message":{"role":"assistant","content":[]}}})",
    R"({"type":"citation-start","delta":{"message":{"citations":{"start":0}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a","n":1}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":["a"]}}}})",
    R"({"type":"x","delta":{"message":{"tool_calls":{"function":{"a":{"b":"c"}}}}}})",
    R"({"type":"content-delta","error":"boom"})",
    R"({"type":"x","error":{"message":"m"}})",
    R"({"message":"bad key"})",
    R"({"index":1})",
    R"({"type":"a","type":"b"})",
    R"({"type":"x","index":1,"index":2})",
    R"({"type":"x","delta":{},"delta":{}})",
    R"({"type":"x","delta":{"message":{"content":{"text":"a","text":"b"}}}})",
    R"({"type":"x","delta":{"message":{"role":"a","role":"b"}}})",
    R"({"type":1})",
    R"({"type":null})",
    R"({"type":"x","index":-1})",
    R"({"type":"x","index":1.0})",
    R"({"type":"x","index":4294967296})",
    R"({"type":"x","index":"1"})",
    R"({"type":"x","id":5})",
    R"({"type":"x","delta":[]})",
    R"({"type":"x","delta":{"message":"m"}})",
    R"({"type":"x","delta":{"finish_reason":1}})",
    R"({"type":"x","extra":{"a":1}})",
    R"({"type":"x","id":"\ud800"})",
    R"({"type":"x"} trailing)",
    R"({"type":"x")",
    "not json",
    "[]",
    "",
};

// Text deltas, the bulk of a stream, which the content delta reader takes.
constexpr std::string_view kContentDeltas[] = {
    R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":" word1"}}},"logprobs":null})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a \"q\"\n\u00e9\ud83d\ude00 \/ \t"}}}})",
    "{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"caf\xc3\xa9 "
    "\xf0\x9f\x98\x80\"}}}}",
    R"({"type":"content-delta","index":2,"delta":{"message":{"content":{"thinking":"Hm"}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"thinking":"Hm","text":"no"}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"no","thinking":null}}}})",
    R"( { "delta" : { "message" : { "content" : { "text" : "x" } } } , "index" : 4294967295 , "type" : "content-delta" } )",
    R"({"\u0074ype":"content\u002ddelta","delta":{"message":{"content":{"t\u0065xt":"k"}}}})",
    R"({"type":"content-delta","index":null,"id":null,"delta":{"message":{"content":null,)"
    R"("tool_calls":null,"tool_plan":null,"role":null},"finish_reason":null,"usage":null},"error":null})",
    R"({"type":"content-delta","id":"r","delta":{"message":{"content":{"type":"text","text":"t",)"
    R"("n":1.5e3,"b":true},"role":"assistant","tool_plan":"p","x":-1},"finish_reason":"COMPLETE","f":false},"z":0})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":null}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{}}}})",
    R"({"type":"content-delta","delta":{"message":null}})",
    R"({"type":"content-delta","delta":{}})",
    R"({"type":"content-delta","delta":null})",
    R"({"type":"content-delta"})",
};

// Events it leaves to the other readers: other types, and text deltas of any other shape.
constexpr std::string_view kNoContentDeltas[] = {
    R"({"type":"content-start","index":0,"delta":{"message":{"content":{"type":"text","text":""}}}})",
    R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"1"}}}}})",
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE"}})",
    R"({"type":"content-deltas","delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"","delta":{"message":{"content":{"text":"a"}}}})",
    R"({"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","error":"boom","delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","error":{"message":"m"}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":1}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":["a"]}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":[{"text":"a"}]}}})",
    R"({"type":"content-delta","delta":{"message":{"content":"a"}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a","text":"b"}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"thinking":"a","thinking":"b"}}}})",
    R"({"type":"content-delta","type":"content-delta","delta":{}})",
    R"({"type":"content-delta","delta":{},"delta":{}})",
    R"({"type":"content-delta","delta":{"message":{},"message":{}}})",
    R"({"type":"content-delta","index":-1,"delta":{}})",
    R"({"type":"content-delta","index":1.0,"delta":{}})",
    R"({"type":"content-delta","index":4294967296,"delta":{}})",
    R"({"type":"content-delta","index":"1","delta":{}})",
    R"({"type":"content-delta","id":5})",
    R"({"type":"content-delta","delta":{"usage":{"tokens":{"input_tokens":1,"output_tokens":2}}}})",
    R"({"type":"content-delta","delta":{"finish_reason":1}})",
    R"({"type":"content-delta","delta":{"message":{"role":1}}})",
    R"({"type":"content-delta","delta":{"message":{"tool_calls":{"id":"t"}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}},"logprobs":[{"token":"a"}]})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a","citations":{}}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"\ud800"}}}})",
    "{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"\xff\"}}}}",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}}} x)",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}})",
    "not json",
    "",
};

// Text deltas as Cohere writes them, which the written-form reader matches.
constexpr std::string_view kWrittenDeltas[] = {
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":" word1"}}}})",
    R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":" word1"}}},"logprobs":null})",
    R"({"type":"content-delta","index":4294967295,"delta":{"message":{"content":{"thinking":"Hm"}}}})",
    R"({"type":"content-delta","index":10,"delta":{"message":{"content":{"text":"a \"q\"\n\u00e9\ud83d\ude00 \/"}}}})",
    "{\"type\":\"content-delta\",\"index\":0,\"delta\":{\"message\":{\"content\":{\"text\":"
    "\"caf\xc3\xa9\"}}}}",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":""}}}, "n" : -1.5e3 ,"b":true,"error":null,"s":"x","s":"y"} )",
};

// Deltas of other forms, which it leaves to the member-by-member reader (and that to the full one
// where it must): white space, another order or set of members, other values for the index.
constexpr std::string_view kUnwrittenDeltas[] = {
    R"({"type":"content-delta", "index":0,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"index":0,"type":"content-delta","delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"type":"text","text":"a"}}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a","thinking":"b"}}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":null}}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"},"role":"r"}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"id":"i"})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"index":1})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"type":"x"})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"delta":{}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"error":null,"error":null})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"error":"boom"})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}},"logprobs":[]})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"\ud800"}}}})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}}} x)",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a"}}})",
    R"({"type":"content-delta","index":01,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":4294967296,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":42949672950,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":1.0,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":-1,"delta":{"message":{"content":{"text":"a"}}}})",
    R"({"type":"content-delta","index":null,"delta":{"message":{"content":{"text":"a"}}}})",
};

// What the handler takes from an event the full reader read; nullopt for another type.
std::optional<ContentDelta> content_delta_read_fully(std::string_view text) {
  // Goes through the whole event first, so this result depends on the full reader and
  // content_delta_of alone and shares no step with the quick delta readers it is compared with.
  std::optional<StreamEvent> event = read_fully(text);
  // All three cases end as nullopt, to agree with delta readers that decline them. The error test
  // matters for a text such as `{"type":"content-delta","error":"boom",...}`: its type is right
  // and it may hold a text, yet it must not count as a delta.
  if (!event || event->type != "content-delta" || event->error) return std::nullopt;
  return content_delta_of(*event);
}

// Each of `plain_texts` read by `plain` as `full` reads it, and none of `other_texts`.
template <class Plain, class Full, std::size_t N, std::size_t M>
void expect_read_plainly(Plain plain, Full full, const std::string_view (&plain_texts)[N],
                         const std::string_view (&other_texts)[M]) {
  // The table sizes N and M are deduced from the array references, so a new entry in a table is
  // covered with no other change.
  for (std::string_view text : plain_texts) {
    auto read = plain(text);
    // Needed before the comparison: if the quick reader declined a text and the full one refused
    // it, two empty optionals would compare equal and the case would pass unread. A fatal
    // assertion needs a function returning void and leaves only this helper, so the calling test
    // carries on after it.
    ASSERT_TRUE(read) << text;
    // Compares the whole value. Where the full reader gives nothing, the sides differ and the text
    // is printed.
    EXPECT_EQ(read, full(text)) << text;
  }
  // The full reader is not asked about these texts. Declining is all that is required, whether the
  // full reader would read the text or refuse it.
  for (std::string_view text : other_texts)
    EXPECT_FALSE(plain(text)) << text;
}

TEST(CohereChatWire, TextDeltasReadStraightFromTextAsTheFullReaderReadsThem) {
  // The declined table holds near misses next to accepted shapes: a type one letter too long, a
  // repeated `text`, an index of 1.0, a lone surrogate, a raw 0xFF byte and a missing closing
  // brace.
  expect_read_plainly(read_plain_content_delta, content_delta_read_fully, kContentDeltas,
                      kNoContentDeltas);

  // What the delta holds, for the cases the comparison alone would pass however both went wrong.
  const ContentDelta escaped = *read_plain_content_delta(kContentDeltas[1]);
  EXPECT_EQ(escaped.text, "a \"q\"\n\xc3\xa9\xf0\x9f\x98\x80 / \t");
  const ContentDelta both = *read_plain_content_delta(kContentDeltas[4]);
  // A delta may carry text and thinking together and keeps both. This text has no `index`, which
  // reads as 0.
  EXPECT_EQ(both, (ContentDelta{0, "no", "Hm"}));
  // The largest value of 32 unsigned bits, 2^32 - 1; one more, 4294967296, is in the declined
  // table. `type` comes last in this text, so a reader cannot settle the event's type from its
  // first member.
  EXPECT_EQ(read_plain_content_delta(kContentDeltas[6])->index, 4294967295u);
  EXPECT_EQ(read_plain_content_delta(kContentDeltas[7])->text, "k");
}

TEST(CohereChatWire, TextDeltasAsCohereWritesThemMatchedAsTheFullReaderReadsThem) {
  // The written form is fixed up to the end of `delta` and looser after it. The last accepted text
  // has spaces around later members and even repeats the unknown `s`, while one space before
  // `index` is enough to be declined. After `delta`, a second `index`, `type` or `delta`, an `id`,
  // a repeated or non-null `error` and an array are declined too.
  expect_read_plainly(read_written_content_delta, content_delta_read_fully, kWrittenDeltas,
                      kUnwrittenDeltas);
  // Every written delta is also one the member-by-member reader takes, as the same delta.
  expect_read_plainly(read_plain_content_delta, content_delta_read_fully, kWrittenDeltas,
                      kNoContentDeltas);
  // With thinking alone, the text member stays empty. The ten digits just fit the index; the
  // declined 42949672950 adds an eleventh, which catches a digit loop that overflows.
  EXPECT_EQ(*read_written_content_delta(kWrittenDeltas[2]), (ContentDelta{4294967295u, {}, "Hm"}));
  // Matching a fixed form must still decode the string: the expected value holds the characters,
  // not the escapes as they stand between the quotes.
  EXPECT_EQ(read_written_content_delta(kWrittenDeltas[3])->text,
            "a \"q\"\n\xc3\xa9\xf0\x9f\x98\x80 /");
}

TEST(CohereChatWire, CommonEventsReadStraightFromTextAsTheFullReaderReadsThem) {
  // Here the whole StreamEvent is compared, so a member that the quick reader skipped but the full
  // one kept would show up as a difference.
  expect_read_plainly(read_plain_stream_event, read_fully, kPlainEvents, kOtherEvents);
}

// Wherever a common reader gives an event, even of a damaged text, the full reader gives the
// same one: every prefix of every event, and every event less one byte or with one byte changed.
TEST(CohereChatWire, TheCommonReadersNeverReadOtherwiseThanTheFullOne) {
  // Counts of the answers each quick reader gave. Without them this test would also pass if the
  // readers declined everything, since a declined text is never compared.
  std::size_t read_plainly = 0, deltas_read_plainly = 0, deltas_written = 0;
  // Tries each reader on its own, so one that declines does not keep the others from being
  // checked. The counters are captured by reference and add up over all the texts.
  auto check = [&](const std::string& text) {
    if (std::optional<ContentDelta> delta = read_plain_content_delta(text)) {
      ++deltas_read_plainly;
      EXPECT_EQ(delta, content_delta_read_fully(text)) << text;
    }
    if (std::optional<ContentDelta> written = read_written_content_delta(text)) {
      ++deltas_written;
      EXPECT_EQ(written, content_delta_read_fully(text)) << text;
    }
    std::optional<StreamEvent> plain = read_plain_stream_event(text);
    // Declining is allowed for any damaged text, even one the full reader could read, so there is
    // nothing to compare. The early return also spares a full read.
    if (!plain) return;
    ++read_plainly;
    EXPECT_EQ(plain, read_fully(text)) << text;
  };
  // Only accepted texts serve as bases, since a small change to one of them lands close to the
  // border between taking and declining. Some texts stand in more than one table and are simply
  // tried again.
  std::vector<std::string_view> bases(std::begin(kPlainEvents), std::end(kPlainEvents));
  bases.insert(bases.end(), std::begin(kContentDeltas), std::end(kContentDeltas));
  bases.insert(bases.end(), std::begin(kWrittenDeltas), std::end(kWrittenDeltas));
  for (std::string_view base : bases) {
    const std::string text(base);
    // Runs one step past the last byte, so that the last prefix is the whole, undamaged text. A
    // base of n bytes gives n + 1 prefixes, n texts less one byte and 12n with one byte replaced:
    // 155 checks for the 11 bytes of `{"type":""}`.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      check(text.substr(0, i));
      // At i == size there is no byte left to drop or replace. Going on would make substr(i + 1)
      // throw std::out_of_range.
      if (i == text.size()) break;
      check(text.substr(0, i) + text.substr(i + 1));
      // Bytes that can alter the structure: quotes, backslash, separators and brackets, `0` for
      // leading zeros (index 10 becomes 00), and `n` as the start of null. \x01 is a control
      // character that JSON forbids raw in a string, and \xc3 opens a two-byte UTF-8 sequence.
      // Where the byte is already there, the text stays as it was.
      for (char c : {'"', '\\', ',', ':', '{', '}', '[', '0', 'n', ' ', '\x01', '\xc3'}) {
        // A fresh copy for each replacement, so that changes do not pile up and a failure points
        // to a single byte.
        std::string changed = text;
        changed[i] = c;
        check(changed);
      }
    }
  }
  // Plenty of damaged texts stay readable, such as one with a letter of ` word1` replaced by `0`,
  // so a count this low would mean a reader declines far more than it must.
  EXPECT_GT(read_plainly, 100u) << "the damaged texts should not all go the full way";
  EXPECT_GT(deltas_read_plainly, 100u) << "the damaged deltas should not all go the full way";
  EXPECT_GT(deltas_written, 100u) << "the damaged written deltas should not all be left";
}

}  // namespace
}  // namespace qelvo::providers::cohere
