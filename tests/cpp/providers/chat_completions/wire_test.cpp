#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {
namespace {

json::Expected<ChatCompletionResponse> reply(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return read_chat_completion_response(std::move(*value));
}

json::Expected<StreamChunk> chunk(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return read_stream_chunk(std::move(*value));
}

std::string failure(const auto& result) {
  return result ? std::string("ok") : result.error().to_string();
}

struct Case {
  std::string_view text;
  std::string_view outcome;  // "ok" or the failure text
};

TEST(ChatWire, GenerateReplyAcceptsAndRefusesAsTheProtocolRequires) {
  const Case cases[] = {
      // A reply without usage (or with a null one) has no counts.
      {R"({"id":"c1","model":"m","choices":[]})", "ok"},
      {R"({"id":"c1","model":"m","choices":[],"usage":null})", "ok"},
      {R"({"id":"c1","model":"m","choices":[],"usage":{}})", "ok"},
      {R"({"choices":[]})", "missing field `id`"},
      {R"({"id":"c1","choices":[],"usage":{}})", "missing field `model`"},
      {R"({"id":"c1","model":"m","choices":null,"usage":{}})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"c1","model":"m","created":null,"choices":[],"usage":{}})", "ok"},
      {R"({"id":"c1","model":"m","created":1.7e9,"choices":[],"usage":{}})",
       "invalid type: floating point `1700000000.0`, expected u64"},
      {R"({"id":"c1","model":"m","created":-1,"choices":[],"usage":{}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"c1","model":"m","created":"17","choices":[],"usage":{}})",
       R"(invalid type: string "17", expected u64)"},
      {R"({"id":"c","model":"m","choices":[],"usage":{"prompt_tokens":4294967295}})", "ok"},
      {R"({"id":"c","model":"m","choices":[],"usage":{"prompt_tokens":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"c","model":"m","choices":[],"usage":{"prompt_tokens":12.0}})",
       "invalid type: floating point `12.0`, expected u32"},
      {R"({"id":"c","model":"m","choices":[],"usage":{"prompt_tokens":1e3}})",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"id":"c","model":"m","choices":[],"usage":{"prompt_tokens_details":
          {"cache_write_tokens":null,"cache_creation_input_tokens":7}}})",
       "duplicate field `cache_write_tokens`"},
      {R"({"id":"c","model":"m","choices":[{"message":{"content":"x"}}],"usage":{}})",
       "missing field `role`"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant",
          "content":[{"type":"text","text":"x"}]}}],"usage":{}})",
       "ok"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant",
          "content":5}}],"usage":{}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"a","tool_calls":
          [{"id":"t","function":{"name":"f","arguments":null}}]}}],"usage":{}})",
       "invalid type: null, expected a string"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"a","tool_calls":
          [{"id":"t","type":"function"}]}}],"usage":{}})",
       "missing field `function`"},
      {R"(["c1","m",null,[],{}])", "ok"},
      {R"(["c1"])", "invalid length 1, expected struct ChatCompletionResponse with 5 elements"},
      {R"(["c1","m"])", "invalid length 3, expected struct ChatCompletionResponse with 5 elements"},
      {R"(["c1","m",1,[],{},0])", "invalid length 6, expected fewer elements in array"},
      {R"("text")", R"(invalid type: string "text", expected struct ChatCompletionResponse)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(reply(c.text)), c.outcome) << c.text;
}

TEST(ChatWire, GenerateReplyKeepsWhatTheMappingReads) {
  auto r = reply(R"({"id":"c1","model":"a","model":"b","created":7,"choices":[{"index":0,
      "message":{"role":"assistant","content":null,"reasoning":"r1","reasoning_content":"r2",
      "tool_calls":[{"id":"t1","type":"function","function":{"name":"f"}}],
      "annotations":[{"type":"x"}]},"finish_reason":"stop","logprobs":{"content":[]}}],
      "usage":{"cached_tokens":3,"prompt_tokens_details":{"cache_creation_input_tokens":7}}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->model, "b");  // a repeated name counts once, with its last value
  EXPECT_EQ(r->created, 7u);
  const MessageResponse& m = r->choices.at(0).message;
  EXPECT_FALSE(m.content);
  EXPECT_EQ(m.reasoning, "r1");
  EXPECT_EQ(m.reasoning_content, "r2");
  ASSERT_TRUE(m.tool_calls);
  EXPECT_EQ(m.tool_calls->at(0).function.arguments, "");
  EXPECT_EQ(r->usage->cached_tokens, 3u);
  EXPECT_EQ(r->usage->prompt_tokens_details->cache_write_tokens, 7u);

  // The array form of a message may not leave off its content, but may give it as null.
  auto value = json::parse(R"(["assistant"])");
  EXPECT_EQ(failure(json::from_value<MessageResponse>(std::move(*value))),
            "invalid length 1, expected struct MessageResponse with 7 elements");
  value = json::parse(R"(["assistant",null])");
  EXPECT_EQ(failure(json::from_value<MessageResponse>(std::move(*value))), "ok");
}

TEST(ChatWire, StreamChunksAreTolerantWhereTheyHaveDefaults) {
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"usage":null,"x_groq":null})", "ok"},
      {R"({"choices":[{}]})", "ok"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct Delta"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":null}]}}]})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
       R"(invalid type: string "0", expected i64)"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":null}]}}]})", "ok"},
      {R"({"choices":[{"delta":{"content":5}}]})", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(chunk(c.text)), c.outcome) << c.text;

  auto c = chunk(R"({"choices":[{}],"x_groq":{"usage":{"prompt_tokens":2}}})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->choices.at(0).delta.content);
  EXPECT_FALSE(c->usage);
  EXPECT_EQ(c->x_groq->usage->prompt_tokens, 2u);
  c = chunk(R"({"choices":[{"delta":{"tool_calls":[{"id":"t"}]}}]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->choices.at(0).delta.tool_calls->at(0).index, 0u);
}

// What the stream handler reads of a chunk, written out for comparing two reads of it.
std::string describe(const StreamChunk& c) {
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
  std::string out =
      opt(c.id) + " " + opt(c.model) + " " + (c.created ? std::to_string(*c.created) : "-") + " [";
  for (const StreamChoice& choice : c.choices) {
    const Delta& d = choice.delta;
    out += "{" + opt(d.content) + " " + opt(d.reasoning) + " " + opt(d.reasoning_content) + " ";
    if (d.tool_calls) {
      out += "calls(";
      for (const DeltaToolCall& call : *d.tool_calls) {
        out += (call.index.wide.empty() ? std::to_string(call.index.value) : call.index.wide) +
               " " + opt(call.id) + " ";
        out += call.function ? opt(call.function->name) + " " + opt(call.function->arguments)
                             : std::string("no-function");
        out += ";";
      }
      out += ")";
    } else {
      out += "-";
    }
    out += std::string(" ") + (d.annotations ? "notes" : "-") + " " + opt(d.refusal) + " " +
           opt(choice.finish_reason) + " " + (choice.logprobs ? "logprobs" : "-") + "}";
  }
  return out + "] " + (c.usage ? "usage" : "-") + " " + (c.x_groq ? "x_groq" : "-");
}

// The full read of a chunk's text, or nullopt where it fails.
std::optional<std::string> read_fully(std::string_view text) {
  json::Expected<json::Value> value = json::parse(text);
  if (!value) return std::nullopt;
  json::Expected<StreamChunk> read = read_stream_chunk(std::move(*value));
  if (!read) return std::nullopt;
  return describe(*read);
}

constexpr std::string_view kPlainChunks[] = {
    R"({"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"m",)"
    R"("system_fingerprint":null,"choices":[{"index":0,"delta":{"role":"assistant",)"
    R"("content":""},"logprobs":null,"finish_reason":null}]})",
    R"({"id":"c1","choices":[{"index":0,"delta":{"content":"a \"quoted\" line\n\u00e9\ud83d\ude00 \/ \t"},"finish_reason":null}]})",
    R"( { "choices" : [ { "delta" : { "reasoning_content" : "think", "refusal" : null } } ] , "usage" : null } )",
    R"({"choices":[{"delta":{"reasoning":"r","content":null,"tool_calls":null},"finish_reason":"stop"}],"created":18446744073709551615})",
    R"({"choices":[],"created":null,"id":null,"model":"m","service_tier":"default","flag":true,"n":-1.5e3})",
    R"({"choices":[{"delta":{}},{"delta":{"content":"second"},"index":1}]})",
    R"({"id":"9f3c","object":"chat.completion.chunk","created":1718000000,"model":"grok-4",)"
    R"("system_fingerprint":"fp","choices":[{"index":0,"delta":{"content":" w","role":"assistant"}}]})",
    R"({"choices":[{"index":null,"delta":{"role":null}}]})",
    R"({"id":"c\u0031","model":"m\/1","cho\u0069ces":[{"delta":{"cont\u0065nt":"x"}}]})",
    "{}",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_abc","type":"function",)"
    R"("function":{"name":"get_weather","arguments":""}}]},"finish_reason":null}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{\"k\":1,"}}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"id":"t"},{"index":2,"function":null,"id":null}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":null,"extra":1}}],"content":"x"}}]})",
    R"({"choices":[{"delta":{"tool_calls":[]}}]})",
    // Azure's chunks: content-filter verdicts on every choice, the prompt's on a first one.
    R"({"choices":[{"content_filter_results":{},"delta":{"content":"","refusal":null,)"
    R"("role":"assistant"},"finish_reason":null,"index":0,"logprobs":null}],"created":1700000000,)"
    R"("id":"chatcmpl-x","model":"gpt-4o-2024-08-06","object":"chat.completion.chunk",)"
    R"("system_fingerprint":"fp_a"})",
    R"({"choices":[{"content_filter_results":{"hate":{"filtered":false,"severity":"safe"},)"
    R"("violence":{"filtered":false,"severity":"safe"}},"delta":{"content":"Hello"},)"
    R"("finish_reason":null,"index":0,"logprobs":null}],"created":1700000000,"id":"chatcmpl-x",)"
    R"("model":"gpt-4o","object":"chat.completion.chunk","system_fingerprint":"fp_a"})",
    R"({"choices":[{"delta":{"audio":{"id":"a","data":"","transcript":"h\u00e9"}},"x":[[],{},true,null,-1.5e3]}]})",
};

// Chunks the common reader leaves to the full one (and the full one reads or refuses).
constexpr std::string_view kOtherChunks[] = {
    R"({"choices":[],"usage":{"prompt_tokens":1}})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":null}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":0,"index":1}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[[0,"t"]]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"function":[null,"{}"]}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":{}}}]}}]})",
    R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
    R"({"choices":[{"delta":{"annotations":[]}}]})",
    R"({"choices":[{"delta":{"refusal":"I can't help with that."}}]})",
    R"({"choices":[{"delta":{},"logprobs":{"content":[]}}]})",
    R"({"error":{"message":"no"}})",
    R"({"choices":[],"x_groq":{"usage":{}}})",
    R"({"choices":[],"id":"a","id":"b"})",
    R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
    R"({"choices":[["positional"]]})",
    R"({"choices":[],"created":-1})",
    R"({"choices":[],"created":1.0})",
    R"({"choices":[],"extra":{"nested":1}})",
    R"({"choices":[],"prompt_filter_results":[{"prompt_index":0}]})",
    R"({"choices":[{"delta":null}]})",
    R"({"choices":[{"delta":{},"content_filter_results":{"hate":"\ud800"}}]})",
    R"({"choices":[{"extra":{"a":1,}}]})",
    R"({"choices":[{"extra":[1 2]}]})",
    R"({"choices":[{"delta":{"reasoning":{"r":1}}}]})",
    R"({"choices":[],"id":"\ud800"})",
    R"({"choices":[]} trailing)",
    R"({"choices":[{"delta":{"role":1}}]})",
};

TEST(ChatWire, CommonChunksReadStraightFromTextAsTheFullReaderReadsThem) {
  for (std::string_view text : kPlainChunks) {
    std::optional<StreamChunk> plain = read_plain_stream_chunk(text, std::nullopt);
    ASSERT_TRUE(plain) << text;
    EXPECT_EQ(std::optional(describe(*plain)), read_fully(text)) << text;
  }
  for (std::string_view text : kOtherChunks)
    EXPECT_FALSE(read_plain_stream_chunk(text, std::nullopt)) << text;
  // A member nested deeper than the common reader goes is the full reader's to judge.
  const std::string deep =
      R"({"choices":[{"extra":)" + std::string(40, '[') + std::string(40, ']') + "}]}";
  EXPECT_FALSE(read_plain_stream_chunk(deep, std::nullopt));
  EXPECT_TRUE(read_fully(deep));
  // The member that carries a provider's usage goes the full way too.
  EXPECT_FALSE(read_plain_stream_chunk(R"({"choices":[],"meta":{}})", std::string("meta")));
  EXPECT_FALSE(read_plain_stream_chunk(R"({"choices":[],"meta":null})", std::string("meta")));
}

// Wherever the common reader gives a chunk, even of a damaged text, the full reader gives the
// same one: every prefix of every chunk, and every chunk less one byte or with one byte changed.
TEST(ChatWire, TheCommonReaderNeverReadsOtherwiseThanTheFullOne) {
  std::size_t read_plainly = 0;
  auto check = [&](const std::string& text) {
    std::optional<StreamChunk> plain = read_plain_stream_chunk(text, std::nullopt);
    if (!plain) return;
    ++read_plainly;
    EXPECT_EQ(std::optional(describe(*plain)), read_fully(text)) << text;
  };
  for (std::string_view base : kPlainChunks) {
    const std::string text(base);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      check(text.substr(0, i));
      if (i == text.size()) break;
      check(text.substr(0, i) + text.substr(i + 1));
      for (char c : {'"', '\\', ',', '}', ']', '0', 'n', ' ', '\x01', '\xc3'}) {
        std::string changed = text;
        changed[i] = c;
        check(changed);
      }
    }
  }
  EXPECT_GT(read_plainly, 100u) << "the damaged texts should not all go the full way";
}

// What a stream's reader gave for its last chunk, in the form a fresh reader's chunk is told by.
std::string describe_reader(const PlainChunkReader& reader) {
  StreamChunk chunk;
  if (reader.id) chunk.id.emplace(*reader.id);
  if (reader.model) chunk.model.emplace(*reader.model);
  chunk.created = reader.created;
  chunk.choices.assign(reader.choices.begin(),
                       reader.choices.begin() + static_cast<std::ptrdiff_t>(reader.choice_count));
  return describe(chunk);
}

// Reads `text` with a stream's reader and expects what a fresh reader gives; whether it read it.
bool reads_as_a_fresh_reader(PlainChunkReader& reader, const std::string& text) {
  std::optional<StreamChunk> fresh = read_plain_stream_chunk(text, std::nullopt);
  const bool read = reader.read(text, std::nullopt);
  EXPECT_EQ(read, fresh.has_value()) << text;
  if (!read || !fresh) return false;
  EXPECT_EQ(describe_reader(reader), describe(*fresh)) << text;
  return true;
}

// A stream's reader is used chunk after chunk: nothing of one chunk (its escaped id, a second
// choice, a finish reason, a text) may show in the next, and a chunk it refuses leaves nothing
// behind either. Each read in a run over every chunk, both ways round, is the fresh read.
TEST(ChatWire, TheStreamsReaderReadsEachChunkAsAFreshOne) {
  std::vector<std::string_view> run;
  for (std::string_view text : kPlainChunks)
    run.push_back(text);
  for (std::string_view text : kOtherChunks)
    run.push_back(text);
  const std::vector<std::string_view> forward = run;
  run.insert(run.end(), forward.rbegin(), forward.rend());
  PlainChunkReader reader;
  for (std::string_view text : run)
    reads_as_a_fresh_reader(reader, std::string(text));
}

// The reader passes over a choice's verdicts that repeat the last chunk's without reading them
// again: a chunk whose verdicts are damaged (cut, a byte less, a byte changed), read right after
// the sound one, is read as a fresh reader reads it, and so is the sound one read after it.
TEST(ChatWire, VerdictsThatRepeatTheLastChunksAreNotTakenForDamagedOnes) {
  const std::string sound =
      R"({"choices":[{"index":0,"delta":{"content":"w"},"finish_reason":null,)"
      R"("content_filter_results":{"hate":{"filtered":false,"severity":"safe"},)"
      R"("violence":{"filtered":false,"severity":"safe"}},"logprobs":null}],"id":"x"})";
  const std::size_t from = sound.find("\"content_filter_results\"");
  const std::size_t to = sound.find(",\"logprobs\"");
  PlainChunkReader reader;
  std::size_t read_plainly = 0;
  auto check = [&](const std::string& text) {
    if (reads_as_a_fresh_reader(reader, text)) ++read_plainly;
  };
  for (std::size_t i = from; i < to; ++i) {
    for (const std::string& damaged : {sound.substr(0, i), sound.substr(0, i) + sound.substr(i + 1),
                                       sound.substr(0, i) + '\x01' + sound.substr(i + 1),
                                       sound.substr(0, i) + '}' + sound.substr(i + 1),
                                       sound.substr(0, i) + '"' + sound.substr(i + 1)}) {
      check(sound);
      check(damaged);
      check(sound);
    }
  }
  EXPECT_GT(read_plainly, 2 * 5 * (to - from)) << "the sound chunk is read every time";
}

// The reader takes the members before "choices" as they were when a chunk starts with the last
// chunk's bytes up to there: every damaged head (cut, a byte less, a byte changed) read right
// after the sound chunk is read as a fresh reader reads it, and so is the sound chunk after it.
// Each text is a copy of its own, freed after its read, so a view kept of an earlier text shows.
TEST(ChatWire, AHeadThatRepeatsTheLastChunksIsNotTakenForADamagedOne) {
  for (const std::string& sound :
       {std::string(R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1718000000,)"
                    R"("model":"gpt-4o","system_fingerprint":"fp_1","usage":null,"choices":[)"
                    R"({"index":0,"delta":{"content":" w"},"finish_reason":null}]})"),
        // Escaped id and model: their texts live in the reader's buffers.
        std::string(R"({"id":"c\u0031\"x","model":"m\/1","created":7,"choices":[{"delta":)"
                    R"({"content":"a"}}],"object":"chunk"})")}) {
    const std::size_t head = sound.find("\"choices\"");
    PlainChunkReader reader;
    std::size_t read_plainly = 0;
    auto check = [&](std::string_view given) {
      if (reads_as_a_fresh_reader(reader, std::string(given))) ++read_plainly;
    };
    for (std::size_t i = 0; i <= head; ++i) {
      for (const std::string& damaged :
           {sound.substr(0, i), sound.substr(0, i) + sound.substr(i + 1),
            sound.substr(0, i) + '\x01' + sound.substr(i + 1),
            sound.substr(0, i) + '7' + sound.substr(i + 1),
            sound.substr(0, i) + '"' + sound.substr(i + 1),
            // Read the full way as far as a member that is refused, after its id and model.
            sound.substr(0, head) + R"("error":{},)" + sound.substr(head)}) {
        check(sound);
        check(damaged);
        check(sound);
      }
    }
    EXPECT_GT(read_plainly, 2 * 6 * head) << "the sound chunk is read every time";
    // A member repeated past the head is refused as a fresh reader refuses it.
    check(sound);
    check(sound.substr(0, sound.size() - 1) + R"(,"id":"again"})");
    // Nor is a head taken for a chunk read against another usage member.
    check(sound);
    EXPECT_FALSE(reader.read(sound, std::string("object")));
  }
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
