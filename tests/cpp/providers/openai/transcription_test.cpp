// The pieces of the OpenAI transcription paths that are fixed before anything is sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "providers/openai/detail/realtime_transcription.hpp"
#include "providers/openai/detail/transcription_form.hpp"
#include "providers/openai/detail/transcription_request.hpp"

namespace qelvo::providers::openai {
namespace {

TEST(RealtimeTranscriptionTest, UrlFromTheBaseUrl) {
  // Schemes match in exact lower case: https becomes wss, http becomes ws, and HTTPS in capitals
  // stays as given. Trailing slashes are dropped before the path is added, so 8080// yields
  // 8080/realtime without empty segments.
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1/", "wss://api.example.com/v1/realtime?intent=transcription"},
      {"http://127.0.0.1:8080//", "ws://127.0.0.1:8080/realtime?intent=transcription"},
      {"wss://h/x", "wss://h/x/realtime?intent=transcription"},
      {"HTTPS://h", "HTTPS://h/realtime?intent=transcription"},
  };
  for (const auto& [base, url] : cases)
    EXPECT_EQ(realtime_transcription_url(base), url) << base;
}

TEST(RealtimeTranscriptionTest, RealtimeModelIds) {
  // The base id matches alone or when a hyphen follows, even with nothing after it. A plain prefix
  // test would also accept gpt-realtime-whisperx.
  for (const char* id : {"gpt-realtime-whisper", "gpt-realtime-whisper-", "gpt-realtime-whisper-x"})
    EXPECT_TRUE(is_realtime_transcription_model(id)) << id;
  for (const char* id :
       {"gpt-realtime-whisperx", "gpt-realtime-whispe", "GPT-realtime-whisper", "whisper-1", ""})
    EXPECT_FALSE(is_realtime_transcription_model(id)) << id;
}

TEST(RealtimeTranscriptionTest, AppendMessagesEncodeBinaryAndEscapeText) {
  // The bytes ff 00 10 split into the six-bit values 63, 48, 0 and 16, giving /wAQ without
  // padding. The zero byte must not end the data early.
  EXPECT_EQ(append_message(core::FileBytes::binary({0xff, 0x00, 0x10})),
            R"({"type":"input_audio_buffer.append","audio":"/wAQ"})");
  EXPECT_EQ(append_message(core::FileBytes::binary({})),
            R"({"type":"input_audio_buffer.append","audio":""})");
  // Base64 text is sent as given, so it must still make valid JSON.
  const std::string odd = append_message(core::FileBytes::base64("a\"b"));
  EXPECT_EQ(odd, R"({"type":"input_audio_buffer.append","audio":"a\"b"})");
  EXPECT_TRUE(json::parse(odd));
  EXPECT_EQ(kCommitMessage.size(), 36u);
}

TEST(TranscriptionUploadTest, SmallPieces) {
  EXPECT_EQ(language_code_for_name("english"), "en");
  EXPECT_EQ(language_code_for_name("welsh"), "cy");
  // Lookup takes full names in lower case, so a capital letter or a ready-made code gives nullopt.
  EXPECT_EQ(language_code_for_name("English"), std::nullopt);
  EXPECT_EQ(language_code_for_name("en"), std::nullopt);
  EXPECT_EQ(audio_file_extension("audio/ogg"), "ogg");
  EXPECT_EQ(audio_file_extension("audio/"), "");
  EXPECT_EQ(audio_file_extension("Audio/OGG"), "ogg");
  // No exponent appears at either extreme, and 0.2 must not turn into the longer expansion of the
  // stored double.
  const std::pair<double, const char*> decimals[] = {{1.0, "1"},
                                                     {0.25, "0.25"},
                                                     {0.2, "0.2"},
                                                     {1e-7, "0.0000001"},
                                                     {1e21, "1000000000000000000000"},
                                                     {-0.5, "-0.5"}};
  for (const auto& [value, text] : decimals)
    EXPECT_EQ(plain_decimal(value), text);
}

TEST(TranscriptionUploadTest, BoundaryIsDrawnAgainWhenAPartHoldsIt) {
  MultipartForm form;
  form.boundary = "b1";
  ASSERT_TRUE(write_multipart_text_field(form, "model", "whisper-1"));
  ASSERT_TRUE(write_multipart_file_part(form, "file", "audio.wav", "audio/wav", "x\r\n--b1--\r\n"));
  // The file bytes contain --b1--, which a receiver would take for the end of the body. The first
  // draw repeats b1 and must be rejected too; the second gives b2. A third would call front() on
  // an empty vector, so drawing has to stop there.
  std::vector<std::string> next = {"b1", "b2"};
  const FinishedForm done = finish_multipart_body(std::move(form), [&] {
    std::string b = next.front();
    next.erase(next.begin());
    return b;
  });
  EXPECT_EQ(done.content_type, "multipart/form-data; boundary=b2");
  // Both parts carry b2 although they were written while the boundary was b1, so delimiters are
  // settled when the form is finished. The file's own final CR LF stays, followed by the one that
  // belongs to the closing delimiter.
  EXPECT_EQ(done.body,
            "--b2\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
            "--b2\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nx\r\n--b1--\r\n\r\n--b2--\r\n");

  const std::string random = random_form_boundary();
  EXPECT_TRUE(random.starts_with(kFormBoundaryPrefix));
  EXPECT_EQ(random.size(), kFormBoundaryPrefix.size() + 32);
  EXPECT_NE(random, random_form_boundary());
}

TEST(TranscriptionUploadTest, QuotesAndLineBreaksInHeadersAreRefused) {
  struct Case {
    std::string name, filename, media_type;
    const char* item;
  };
  // The NUL case passes its length, 2, because a string built from the literal alone would stop at
  // the NUL and leave a valid "m".
  const Case cases[] = {
      {"a\"b", "f", "m", "name"},
      {"a", "f\r", "m", "filename"},
      {"a", "f", std::string("m\0", 2), "media_type"},
      {"a", "f", "m\nX-Evil: 1", "media_type"},
  };
  for (const auto& c : cases) {
    MultipartForm form;
    auto written = write_multipart_file_part(form, c.name, c.filename, c.media_type, "bytes");
    ASSERT_FALSE(written) << c.item;
    EXPECT_EQ(written.error().to_string(), std::string("invalid argument: invalid multipart ") +
                                               c.item + ": must not contain '\"', CR, LF or NUL");
    // A refused part must leave the form unchanged.
    EXPECT_TRUE(form.parts.empty());
  }
}

}  // namespace
}  // namespace qelvo::providers::openai
