// Every options reader meets text straight from Python callers: cut or mangled input must come
// back as a failure, never as an exception or a crash.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/multimodal/image_options.hpp"
#include "core/types/multimodal/reranking_options.hpp"
#include "core/types/multimodal/search_options.hpp"
#include "core/types/multimodal/speech_options.hpp"
#include "core/types/multimodal/transcription_options.hpp"
#include "core/types/multimodal/upload_options.hpp"
#include "core/types/multimodal/video_options.hpp"

namespace qelvo::core {
namespace {

// The readers return different result types, so each one is reduced to a success flag; that lets a
// single table and a single loop serve them all.
struct ReaderCase {
  std::string_view name;
  std::function<bool(std::string_view)> read;  // true when the read succeeded
  // Must be a text whose every shorter prefix is invalid. The samples meet this by being objects,
  // closed only by their last character; a bare number such as 12 would not, since 1 is valid too.
  std::string_view valid;
};

// Adapts a reader with its own result type to the common signature. The reader is captured by
// value, so the returned function does not refer to the parameter after this call has ended.
template <class F>
std::function<bool(std::string_view)> succeeds(F reader) {
  return [reader](std::string_view text) { return reader(text).has_value(); };
}

TEST(MultimodalReaders, CutAndMangledInputFailsCleanly) {
  const ReaderCase cases[] = {
      {"image", succeeds(read_image_call_options),
       R"({"prompt":"p","n":1,"size":[1,2],"aspect_ratio":{"width":3,"height":4},"seed":5,)"
       R"("files":[{"File":{"media_type":"m","data":{"Binary":[1]}}},{"Url":["u"]}],)"
       R"("mask":{"Url":{"url":"u"}},"provider_options":{"a":{"b":[null]}},"headers":{"h":"v"}})"},
      {"upload", succeeds(read_upload_file_call_options),
       R"({"data":{"Data":{"data":{"Base64":"QQ=="}}},"media_type":"m","filename":"f",)"
       R"("provider_options":{}})"},
      {"video", succeeds(read_video_call_options),
       R"({"n":1,"image":{"File":["m",{"Base64":""}]},"frame_images":[{"image":{"Url":["u",null]},)"
       R"("frame_type":{"LastFrame":null}}],"generate_audio":true,"provider_options":{}})"},
      {"speech", succeeds(read_speech_call_options), R"({"text":"t","speed":1.5,"voice":"v"})"},
      {"search", succeeds(read_search_call_options),
       R"({"query":"q","include_domains":["a"],"max_results":3})"},
      {"embedding", succeeds(read_embedding_call_options), R"({"values":["a","b"]})"},
      {"reranking", succeeds(read_reranking_call_options),
       R"({"documents":{"Object":{"values":[{"t":1},2]}},"query":"q","top_n":1})"},
      {"transcription", succeeds(read_transcription_call_options),
       R"({"audio":{"Binary":[0,255]},"media_type":"audio/wav"})"},
  };
  for (const ReaderCase& c : cases) {
    // Checked first, because if the full text were refused, the cuts below would fail too and
    // prove nothing.
    ASSERT_TRUE(c.read(c.valid)) << c.name;
    std::string text(c.valid);
    // Runs from the empty text up to the text that lacks only its closing brace.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      EXPECT_FALSE(c.read(std::string_view(text).substr(0, cut))) << c.name << " cut at " << cut;
    }
    // Each byte in turn replaced by one that changes the shape of the document.
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (char replacement : {'"', '{', ']', 'x', '-', '0'}) {
        // A fresh copy for each replacement keeps the damage to one byte at a time.
        std::string mangled = text;
        mangled[i] = replacement;
        // The result is discarded because some changes leave a valid document, for instance an x
        // in place of a letter inside a string value. What counts here is that the reader returns
        // at all instead of throwing.
        EXPECT_NO_THROW((void)c.read(mangled)) << c.name << ": " << mangled;
      }
    }
  }
}

}  // namespace
}  // namespace qelvo::core
