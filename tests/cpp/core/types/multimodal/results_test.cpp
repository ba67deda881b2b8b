/*
 * Checks the exact JSON text that the write functions produce for the multimodal result records,
 * and the text that result_timestamp gives for a point in time. A test fills a record, hands it to
 * its writer and compares the returned string, so key order, spacing and number spelling are all
 * pinned, not just the JSON meaning. Some media cases compare only the start of the text, up to
 * the payload under test. The tests share no state; JSON values held inside a record are built
 * from literals by one small helper.
 */
#include "core/types/multimodal/results.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/json/parse.hpp"

namespace qelvo::core {
namespace {

// Dereferences the parse result without checking it, so it may only be given literals that are
// valid JSON.
json::Value parsed(std::string_view text) {
  return *json::parse(text);
}

// The empty form of every record: each key present, absent values null, empty lists [].
TEST(MultimodalResults, EmptyRecordsWriteEveryKey) {
  struct Case {
    std::string written;
    std::string_view expected;
  };
  // The empty forms are not uniform, which is why each record has its own line. Reranking writes
  // absent warnings as null while the others write [], and the upload's provider_reference is an
  // empty object rather than null. Image, video, speech and transcription write a response object
  // full of nulls, whereas embedding, reranking and search write a null response.
  const Case cases[] = {
      {write_image_result({}),
       R"({"images":{"Base64":[]},"warnings":[],"provider_metadata":null,)"
       R"("response":{"timestamp":null,"model_id":null,"headers":null},"usage":null})"},
      {write_video_result({}), R"({"videos":[],"warnings":[],"provider_metadata":null,)"
                               R"("response":{"timestamp":null,"model_id":null,"headers":null}})"},
      {write_speech_result(SpeechResult{FileBytes::binary({}), {}, {}, {}, {}}),
       R"({"audio":{"Binary":[]},"warnings":[],"request":null,)"
       R"("response":{"timestamp":null,"model_id":null,"headers":null,"body":null},)"
       R"("provider_metadata":null})"},
      {write_embedding_result({}),
       R"({"embeddings":[],"usage":null,"provider_metadata":null,"response":null,"warnings":[]})"},
      {write_reranking_result({}),
       R"({"ranking":[],"provider_metadata":null,"warnings":null,"response":null})"},
      {write_search_result({}),
       R"({"results":[],"answer":null,"provider_metadata":null,"warnings":[],"response":null})"},
      {write_transcription_result({}),
       R"({"text":"","segments":[],"language":null,"duration_in_seconds":null,"warnings":[],)"
       R"("request":null,)"
       R"("response":{"timestamp":null,"model_id":null,"headers":null,"body":null},)"
       R"("provider_metadata":null})"},
      {write_upload_file_result({}),
       R"({"provider_reference":{},"media_type":null,"filename":null,"provider_metadata":null,)"
       R"("warnings":[]})"},
  };
  // The strings are compared whole, so a key that is added, dropped or moved fails its case.
  for (const Case& c : cases)
    EXPECT_EQ(c.written, c.expected);
}

TEST(MultimodalResults, EmbeddingsUseShortFloatDigitsAndNullForNonFinite) {
  EmbeddingResult result;
  // The digits are the shortest that identify the float, not its value widened to double: 0.1f
  // must give 0.1, where widening would give 0.10000000149011612. A whole number keeps its
  // fraction, so 1.0f gives 1.0. JSON has no spelling for NaN or infinity, so both become null and
  // the vector keeps its length and positions.
  result.embeddings = {{0.1f, -2.5f, std::numeric_limits<float>::quiet_NaN()},
                       {std::numeric_limits<float>::infinity(), 1.0f, 3.4028235e38f}};
  result.usage = EmbeddingUsage{7};
  result.response = HttpResponseMetadata{ResponseHeaderMap{{"x-request-id", "r1"}},
                                         parsed(R"({"object":"list"})")};
  // A warning is written as an object whose single key names its kind, here Unsupported, with the
  // details inside.
  result.warnings = {Warning::unsupported("dimensions", "not for this model")};
  EXPECT_EQ(write_embedding_result(result),
            R"({"embeddings":[[0.1,-2.5,null],[null,1.0,3.4028235e38]],"usage":{"tokens":7},)"
            R"("provider_metadata":null,)"
            R"("response":{"headers":{"x-request-id":"r1"},"body":{"object":"list"}},)"
            R"("warnings":[{"Unsupported":{"feature":"dimensions",)"
            R"("details":"not for this model"}}]})");
}

TEST(MultimodalResults, MediaResultsWriteTheirPayloads) {
  ImageResult image;
  image.images = GeneratedImages::Base64{{"QUJD", "REVG"}};
  // The header map is present but empty, so it must come out as {}; null is kept for a map that is
  // absent.
  image.response = {"2025-01-02T03:04:05+00:00", "gpt-image-1", ResponseHeaderMap{}};
  // The counts are independent: the missing output count is written as null, and the total of 12
  // is written as given, not worked out from the other two.
  image.usage = ImageUsage{10, std::nullopt, 12};
  image.provider_metadata = ProviderMetadataMap{{"openai", parsed("{}")}};
  EXPECT_EQ(write_image_result(image),
            R"({"images":{"Base64":["QUJD","REVG"]},"warnings":[],)"
            R"("provider_metadata":{"openai":{}},)"
            R"("response":{"timestamp":"2025-01-02T03:04:05+00:00","model_id":"gpt-image-1",)"
            R"("headers":{}},"usage":{"input_tokens":10,"output_tokens":null,"total_tokens":12}})");

  ImageResult binary;
  // Bytes become arrays of numbers, one inner array for each image, with 0 and 255 covering both
  // ends of the byte range.
  binary.images = GeneratedImages::Binary{{{0, 255}, {13, 10}}};
  // Only the start is compared, since the remaining keys hold their empty form here.
  EXPECT_TRUE(write_image_result(binary).starts_with(R"({"images":{"Binary":[[0,255],[13,10]]},)"));

  VideoResult video;
  // One list may mix the three forms. Each entry carries its own tag and the list order is kept.
  video.videos = {GeneratedVideo::Url{"https://v/1.mp4", "video/mp4"},
                  GeneratedVideo::Base64{"AAA=", "video/webm"},
                  GeneratedVideo::Binary{{1, 2}, "video/mp4"}};
  EXPECT_TRUE(write_video_result(video).starts_with(
      R"({"videos":[{"Url":{"url":"https://v/1.mp4","media_type":"video/mp4"}},)"
      R"({"Base64":{"data":"AAA=","media_type":"video/webm"}},)"
      R"({"Binary":{"data":[1,2],"media_type":"video/mp4"}}],)"));

  SpeechResult speech;
  // The closing zero byte must appear in the output like the others; it does not end the payload.
  speech.audio = FileBytes::binary({73, 68, 51, 0});
  speech.request = SpeechRequestMetadata{parsed(R"({"voice":"alloy"})")};
  EXPECT_TRUE(write_speech_result(speech).starts_with(
      R"({"audio":{"Binary":[73,68,51,0]},"warnings":[],"request":{"body":{"voice":"alloy"}},)"));
}

TEST(MultimodalResults, RankingSearchTranscriptionAndUpload) {
  RerankingResult rerank;
  // Entries are written in the order given, so index 2 stays ahead of index 0. The tiny score
  // checks the exponent form, 1e-7.
  rerank.ranking = {{2, 0.98}, {0, 1e-7}};
  // Reranking warnings are optional, so a list that is set but empty writes [], in contrast to the
  // null of the empty record.
  rerank.warnings = std::vector<Warning>{};
  rerank.response =
      RerankingResponseMetadata{"id-1", std::nullopt, "rerank-v3.5", std::nullopt, std::nullopt};
  EXPECT_EQ(write_reranking_result(rerank),
            R"({"ranking":[{"index":2,"relevance_score":0.98},{"index":0,"relevance_score":1e-7}],)"
            R"("provider_metadata":null,"warnings":[],"response":{"id":"id-1","timestamp":null,)"
            R"("model_id":"rerank-v3.5","headers":null,"body":null}})");

  SearchResult search;
  search.results = {{"T", "https://a", "c", std::nullopt, std::nullopt, std::nullopt}};
  search.answer = "yes";
  EXPECT_EQ(write_search_result(search),
            R"({"results":[{"title":"T","url":"https://a","content":"c","raw_content":null,)"
            R"("score":null,"provider_metadata":null}],"answer":"yes","provider_metadata":null,)"
            R"("warnings":[],"response":null})");

  TranscriptionResult transcript;
  // The quotes and the line break must come out escaped. The expected text is a raw literal, so
  // its \n is a backslash and a letter, not a line break.
  transcript.text = "hi \"there\"\n";
  transcript.segments = {{"hi", 0.0, 1.5}};
  transcript.language = "en";
  // A duration that is not a number is written as null, the same text as a duration that is
  // absent.
  transcript.duration_in_seconds = std::numeric_limits<double>::quiet_NaN();
  transcript.request = TranscriptionRequestMetadata{"--b\r\n"};
  EXPECT_EQ(write_transcription_result(transcript),
            R"({"text":"hi \"there\"\n","segments":[{"text":"hi","start_second":0.0,)"
            R"("end_second":1.5}],"language":"en","duration_in_seconds":null,"warnings":[],)"
            R"("request":{"body":"--b\r\n"},)"
            R"("response":{"timestamp":null,"model_id":null,"headers":null,"body":null},)"
            R"("provider_metadata":null})");

  UploadFileResult upload;
  upload.provider_reference = {{"openai", "file-abc"}};
  upload.media_type = "application/pdf";
  upload.filename = "a.pdf";
  EXPECT_EQ(write_upload_file_result(upload),
            R"({"provider_reference":{"openai":"file-abc"},"media_type":"application/pdf",)"
            R"("filename":"a.pdf","provider_metadata":null,"warnings":[]})");
}

TEST(MultimodalResults, TimestampsShowTheFewestFractionDigits) {
  using namespace std::chrono;
  // Fraction digits come in groups of three, and the fewest groups that lose nothing are used:
  // none for 0ns, .120 rather than .12 for 120ms, six digits for 7us and nine for 5ns. The base
  // has one-digit month, day, hour, minute and second, so the zero padding is checked too.
  const sys_time<nanoseconds> base = sys_days{2025y / March / 4} + 9h + 5min + 3s;
  const struct {
    nanoseconds fraction;
    std::string_view expected;
  } cases[] = {
      {0ns, "2025-03-04T09:05:03+00:00"},
      {120ms, "2025-03-04T09:05:03.120+00:00"},
      {7us, "2025-03-04T09:05:03.000007+00:00"},
      {5ns, "2025-03-04T09:05:03.000000005+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result_timestamp(time_point_cast<system_clock::duration>(base + c.fraction)),
              c.expected);
}

}  // namespace
}  // namespace qelvo::core
