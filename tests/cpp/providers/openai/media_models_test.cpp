// The OpenAI image, file, speech and embedding models: request bodies and forms as sent, replies
// mapped to results, and the refusals that happen before anything is sent.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/encoding/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/multimodal/results.hpp"
#include "providers/openai/embedding.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image.hpp"
#include "providers/openai/speech.hpp"

namespace qelvo::providers::openai {
namespace {

// A fixed boundary makes the encoded form predictable, so tests can compare it byte for byte.
constexpr std::string_view kB = "----WebKitFormBoundaryTEST";

// Each part opens with its delimiter line and ends with CRLF, so parts can be joined with + in the
// order the form should have.
std::string text_field(std::string_view name, std::string_view value) {
  return "--" + std::string(kB) + "\r\nContent-Disposition: form-data; name=\"" +
         std::string(name) + "\"\r\n\r\n" + std::string(value) + "\r\n";
}
// Differs from a text field by its filename and its own Content-Type line. The bytes are a view
// with a length, so they may contain zeros.
std::string file_part(std::string_view name, std::string_view filename, std::string_view type,
                      std::string_view bytes) {
  return "--" + std::string(kB) + "\r\nContent-Disposition: form-data; name=\"" +
         std::string(name) + "\"; filename=\"" + std::string(filename) +
         "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" + std::string(bytes) + "\r\n";
}
// The last delimiter carries two extra dashes, which end the multipart body.
std::string closing() {
  return "--" + std::string(kB) + "--\r\n";
}

// ---------------------------------------------------------------- embedding

core::EmbeddingCallOptions embedding_options(std::string_view text) {
  // Dereferenced without a check, so the text passed in has to be valid options JSON.
  return *core::read_embedding_call_options(text);
}

// Only the options that were given are written, after the fixed keys; an empty list of values is
// still sent as an empty input array.
TEST(OpenAIEmbedding, BodyKeysAndProviderOptionTypes) {
  const struct {
    std::string_view options;
    std::string_view body;
  } cases[] = {
      {R"({"values":["a","b"]})", R"({"model":"m","input":["a","b"],"encoding_format":"float"})"},
      {R"({"values":[],"provider_options":{"openai":{"dimensions":256,"user":"u"}}})",
       R"({"model":"m","input":[],"encoding_format":"float","dimensions":256,"user":"u"})"},
  };
  for (const auto& c : cases) {
    core::Result<MediaBody> built = openai_embedding_body("m", embedding_options(c.options));
    ASSERT_TRUE(built) << c.options;
    EXPECT_EQ(json::write(built->body), c.body) << c.options;
    EXPECT_TRUE(built->warnings.empty());
  }
  // A value of the wrong type is refused, not sent without it, and so is a member that is no
  // object.
  for (std::string_view openai : {R"({"dimensions":256.0})", R"({"dimensions":-1})",
                                  R"({"dimensions":"256"})", R"({"user":5})", R"("dimensions")"}) {
    core::Result<MediaBody> built = openai_embedding_body(
        "m", embedding_options(std::string(R"({"values":["a"],"provider_options":{"openai":)") +
                               std::string(openai) + "}}"));
    ASSERT_FALSE(built) << openai;
    EXPECT_EQ(built.error().tag(), core::CoreErrorKind::InvalidArgument);
    // The expected text stops before the closing backtick, so it matches errors about the openai
    // member itself as well as those about dimensions or user below it.
    EXPECT_TRUE(
        built.error().to_string().starts_with("invalid argument: invalid type for "
                                              "`provider_options.openai"))
        << built.error();
  }
}

// Packs the floats as 32-bit little-endian values, the layout the reply decoder is expected to
// read. `cut` drops that many bytes from the end to make a broken reply and must not exceed the
// packed size.
std::string floats_base64(std::initializer_list<float> values, std::size_t cut = 0) {
  std::vector<std::uint8_t> bytes;
  for (float v : values) {
    std::uint32_t bits;
    // Copying the bytes reads the float's bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &v, 4);
    // Shifting puts the lowest byte first whatever the host's byte order: 0.25f has the bits
    // 0x3E800000 and becomes 00 00 80 3E.
    for (int b = 0; b < 4; ++b)
      bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  bytes.resize(bytes.size() - cut);
  return encoding::base64_encode(bytes);
}

TEST(OpenAIEmbedding, RepliesMapToVectorsAndUsage) {
  // `inputs` is the number of values the request had. The result is returned as JSON text, which
  // lets one string comparison cover vectors, usage, headers and the stored body.
  auto map = [](const std::string& body, std::size_t inputs = 1) {
    core::Result<core::EmbeddingResult> result =
        map_openai_embedding_reply(body, {{"x-a", "1"}}, {"openai", inputs});
    // EXPECT is needed because the ASSERT macros return without a value, which a lambda returning
    // a string does not allow.
    EXPECT_TRUE(result) << body;
    return result ? core::write_embedding_result(*result) : std::string();
  };
  // The second row has no embedding and is skipped. The vector turns 1 into 1.0, while the stored
  // body keeps the reply's own 1.
  EXPECT_EQ(map(R"({"data":[{"embedding":[0.5,1]},{"index":1}],"usage":{"prompt_tokens":7}})"),
            R"({"embeddings":[[0.5,1.0]],"usage":{"tokens":7},"provider_metadata":null,)"
            R"("response":{"headers":{"x-a":"1"},"body":{"data":[{"embedding":[0.5,1]},)"
            R"({"index":1}],"usage":{"prompt_tokens":7}}},"warnings":[]})");
  // With no inputs, a reply that lacks data altogether is accepted as an empty result.
  EXPECT_EQ(map("{}", 0), R"({"embeddings":[],"usage":null,"provider_metadata":null,)"
                          R"("response":{"headers":{"x-a":"1"},"body":{}},"warnings":[]})");
  // An empty vector is kept as a row of its own. A token count of 7.0 is not taken as an integer,
  // so usage becomes null without failing the reply.
  EXPECT_TRUE(map(R"({"data":[{"embedding":[]}],"usage":{"prompt_tokens":7.0}})")
                  .starts_with(R"({"embeddings":[[]],"usage":null,)"));
  // Vectors may also arrive as base64 text, and both forms have to give the same kind of list.
  EXPECT_TRUE(map(R"({"data":[{"embedding":")" + floats_base64({0.25f, -1.5f}) + R"("}]})")
                  .starts_with(R"({"embeddings":[[0.25,-1.5]],)"));
}

// Damaged vectors fail the whole reply. In the first base64 case two floats make 8 bytes and the
// cut leaves 6, which is one float and a half.
TEST(OpenAIEmbedding, UndecodableRepliesAreErrors) {
  const struct {
    std::string body;
    core::CoreErrorKind kind;
  } cases[] = {
      {"not json", core::CoreErrorKind::JsonParse},
      // Base64 that is no whole number of floats, or no base64 at all, is a broken reply: it
      // must not pass as a shorter list of vectors.
      {R"({"data":[{"embedding":")" + floats_base64({0.25f, 1.0f}, 2) + R"("}]})",
       core::CoreErrorKind::InvalidResponseData},
      {R"({"data":[{"embedding":"AAA$"}]})", core::CoreErrorKind::InvalidResponseData},
      // A row with one element that is no number: without it, every later number would move.
      {R"({"data":[{"embedding":[0.5,"x",1]}]})", core::CoreErrorKind::InvalidResponseData},
  };
  for (const auto& c : cases) {
    core::Result<core::EmbeddingResult> result =
        map_openai_embedding_reply(c.body, {}, {"openai", 1});
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().tag(), c.kind) << result.error();
  }
}

// ---------------------------------------------------------------- speech

TEST(OpenAISpeech, BodyOrderDefaultsAndWarnings) {
  const struct {
    std::string_view options;
    std::string_view body;
    std::string_view warnings;
  } cases[] = {
      {R"({"text":"hi"})",
       R"({"model":"tts-1","input":"hi","voice":"alloy","response_format":"mp3"})", "[]"},
      {R"({"text":"hi","voice":"nova","output_format":"wav","speed":1.25,"instructions":"calm"})",
       R"({"model":"tts-1","input":"hi","voice":"nova","response_format":"wav","speed":1.25,)"
       R"("instructions":"calm"})",
       "[]"},
      {R"({"text":"hi","output_format":"MP3","language":"de"})",
       R"({"model":"tts-1","input":"hi","voice":"alloy","response_format":"mp3"})",
       R"([{"Unsupported":{"feature":"outputFormat","details":"Unsupported output format: MP3. )"
       R"(Using mp3 instead."}},{"Unsupported":{"feature":"language","details":"OpenAI speech )"
       R"(models do not support language selection. Language parameter \"de\" was ignored."}}])"},
  };
  for (const auto& c : cases) {
    // The options are dereferenced without a check, so each case has to be readable; the test is
    // about the request built from them.
    core::Result<SpeechRequest> request =
        openai_speech_request("tts-1", *core::read_speech_call_options(c.options));
    ASSERT_TRUE(request) << c.options;
    EXPECT_EQ(json::write(request->body), c.body);
    EXPECT_EQ(json::to_text(request->warnings), c.warnings);
  }
}

// ---------------------------------------------------------------- image

core::ImageCallOptions image_options(std::string_view text) {
  // A failed read is reported here with its text, but the function goes on to dereference the
  // result, so callers must pass valid options.
  json::Expected<core::ImageCallOptions> read = core::read_image_call_options(text);
  EXPECT_TRUE(read) << text;
  return *read;
}

// The image limit and the response_format key are decided separately. The unlisted gpt-image-9 is
// treated like its family, with 10 images and no response_format. An unlisted chatgpt-image name
// also goes without the key but gets only one image, and an unrelated name gets one image and the
// key.
TEST(OpenAIImage, ModelTableDecidesMaximumAndResponseFormat) {
  const struct {
    std::string_view model;
    std::uint32_t max;
    bool response_format;
  } cases[] = {
      {"dall-e-3", 1, true},
      {"dall-e-2", 10, true},
      {"gpt-image-1-mini", 10, false},
      {"gpt-image-9", 10, false},
      {"chatgpt-image-latest", 10, false},
      {"chatgpt-image-x", 1, false},
      {"other", 1, true},
  };
  const core::ImageCallOptions options = image_options(R"({"n":1,"provider_options":{}})");
  for (const auto& c : cases) {
    EXPECT_EQ(openai_max_images_per_call(c.model), c.max) << c.model;
    std::vector<core::Warning> warnings;
    const std::string body = json::write(*openai_image_generation_body(c.model, options, warnings));
    // The key is written last in the body, so looking at the end is enough to tell whether it is
    // there.
    EXPECT_EQ(body.ends_with(R"("response_format":"b64_json"})"), c.response_format) << c.model;
  }
}

// Known options are written in the builder's order under snake_case names, so outputCompression
// becomes output_compression. A null quality is treated as not given and causes neither a key nor
// a warning.
TEST(OpenAIImage, GenerationBodyTakesTypedOptionsAndWarnsTheRest) {
  const core::ImageCallOptions options = image_options(
      R"({"prompt":"a cat","n":2,"size":{"width":1024,"height":1536},"seed":3,)"
      R"("aspect_ratio":{"width":16,"height":9},"mask":{"Url":{"url":"u"}},)"
      R"("provider_options":{"openai":{"user":"u","quality":null,"outputCompression":80,)"
      R"("style":"vivid","moderation":"low","inputFidelity":"high","qualty":"hd"}}})");
  // General options that do not apply are collected first, and the body builder then appends to
  // the same vector. The three fixed warnings therefore come before those about provider options.
  std::vector<core::Warning> warnings = openai_image_warnings(options);
  core::Result<json::Value> body = openai_image_generation_body("dall-e-3", options, warnings);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(
      json::write(*body),
      R"({"model":"dall-e-3","prompt":"a cat","n":2,"size":"1024x1536","style":"vivid",)"
      R"("moderation":"low","output_compression":80,"user":"u","response_format":"b64_json"})");
  const std::string text = json::to_text(warnings);
  EXPECT_TRUE(text.starts_with(
      R"([{"Unsupported":{"feature":"aspectRatio","details":"This model does not support )"
      R"(aspect ratio. Use `size` instead."}},{"Unsupported":{"feature":"seed","details":null}},)"
      R"({"Unsupported":{"feature":"mask","details":"OpenAI image generation takes no mask; )"
      R"(it applies to an edit of the given files."}},)"))
      << text;
  // Three come from the general options: aspect ratio, seed and mask. Two come from the provider
  // options: inputFidelity, which only the edit form takes, and the misspelt qualty.
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_NE(text.find(R"("feature":"provider_options.openai.inputFidelity")"), std::string::npos);
  EXPECT_NE(text.find(R"("feature":"provider_options.openai.qualty")"), std::string::npos);
  // An unknown key is reported together with the known name closest to it.
  EXPECT_NE(text.find("quality`?"), std::string::npos) << text;

  // An unknown key only warns, but a known key with a value of the wrong type refuses the request.
  for (std::string_view openai :
       {R"({"style":["x"]})", R"({"outputCompression":"80"})", R"({"quality":1})"}) {
    std::vector<core::Warning> none;
    core::Result<json::Value> refused = openai_image_generation_body(
        "dall-e-3",
        image_options(std::string(R"({"n":1,"provider_options":{"openai":)") + std::string(openai) +
                      "}}"),
        none);
    ASSERT_FALSE(refused) << openai;
    EXPECT_EQ(refused.error().tag(), core::CoreErrorKind::InvalidArgument);
  }
}

TEST(OpenAIImage, EditFormsNameTheirImagePartsByCount) {
  // These bytes contain a line break followed by two dashes, the way a delimiter line begins, and
  // must come through the form unchanged.
  const std::string png =
      encoding::base64_encode(std::vector<std::uint8_t>{0x89, '\r', '\n', '-', '-'});
  // Image and mask use different encodings, base64 text and raw bytes, and both have to end up as
  // plain bytes in the form.
  const core::ImageCallOptions one = image_options(
      R"({"prompt":"p","n":1,"files":[{"File":{"media_type":"image/png","data":{"Base64":")" + png +
      R"("}}}],"mask":{"File":{"media_type":"image/png","data":{"Binary":[0,1]}}},)"
      R"("provider_options":{"openai":{"quality":null,"background":"transparent",)"
      R"("outputCompression":80,"inputFidelity":"high","style":"vivid","moderation":"low"}}})");
  std::vector<core::Warning> warnings;
  core::Result<encoding::FormData> form = openai_image_edit_form("gpt-image-1", one, warnings);
  ASSERT_TRUE(form) << form.error();
  // Text fields come first, then the images, then the mask. A single image is sent under the name
  // "image". The mask bytes need an explicit length because a plain literal would end at its
  // leading zero.
  EXPECT_EQ(form->encode_with(kB).bytes,
            text_field("model", "gpt-image-1") + text_field("prompt", "p") + text_field("n", "1") +
                text_field("background", "transparent") + text_field("moderation", "low") +
                text_field("output_compression", "80") + text_field("input_fidelity", "high") +
                file_part("image", "image", "image/png", "\x89\r\n--") +
                file_part("mask", "mask", "image/png", std::string("\0\1", 2)) + closing());
  // The edits endpoint has no style.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(json::to_text(warnings).starts_with(
      R"([{"Unsupported":{"feature":"provider_options.openai.style","details":"OpenAI image edits)"));
  // The vector is reused by the calls below, and the builders append to it.
  warnings.clear();

  // With more than one file, each part is named "image[]" instead of "image". No prompt was given,
  // so the form has no prompt field.
  const core::ImageCallOptions two = image_options(
      R"({"n":2,"files":[{"File":{"media_type":"image/png","data":{"Binary":[65]}}},)"
      R"({"File":{"media_type":"image/jpeg","data":{"Binary":[66]}}}],"provider_options":{}})");
  EXPECT_EQ(openai_image_edit_form("dall-e-2", two, warnings)->encode_with(kB).bytes,
            text_field("model", "dall-e-2") + text_field("n", "2") +
                file_part("image[]", "image", "image/png", "A") +
                file_part("image[]", "image", "image/jpeg", "B") + closing());

  // An empty file list is not refused here: the form just has its text fields and the closing
  // delimiter.
  const core::ImageCallOptions none = image_options(R"({"n":1,"files":[],"provider_options":{}})");
  EXPECT_EQ(openai_image_edit_form("dall-e-2", none, warnings)->encode_with(kB).bytes,
            text_field("model", "dall-e-2") + text_field("n", "1") + closing());
}

// One bad file refuses the whole edit. The first case has a usable image in front of the URL, and
// the last has no images at all, only a mask that does not decode.
TEST(OpenAIImage, EditRefusesUrlFilesAndBadBase64) {
  const struct {
    std::string_view options;
    std::string_view error;
  } cases[] = {
      {R"({"n":1,"files":[{"File":{"media_type":"image/png","data":{"Binary":[1]}}},)"
       R"({"Url":{"url":"https://x/a.png"}}],"provider_options":{}})",
       "invalid argument: OpenAI image edit does not support URL files in this implementation"},
      {R"({"n":1,"files":[{"File":{"media_type":"image/png","data":{"Base64":"QUJD="}}}],)"
       R"("provider_options":{}})",
       "invalid argument: invalid base64: "},
      {R"({"n":1,"files":[],"mask":{"File":{"media_type":"image/png","data":{"Base64":"@@@@"}}},)"
       R"("provider_options":{}})",
       "invalid argument: invalid base64: "},
  };
  for (const auto& c : cases) {
    std::vector<core::Warning> warnings;
    core::Result<encoding::FormData> form =
        openai_image_edit_form("dall-e-2", image_options(c.options), warnings);
    ASSERT_FALSE(form) << c.options;
    EXPECT_EQ(form.error().tag(), core::CoreErrorKind::InvalidArgument);
    // Compared as a prefix because the decoder's own explanation follows the fixed part of the
    // message.
    EXPECT_TRUE(form.error().to_string().starts_with(c.error)) << form.error();
  }
}

TEST(OpenAIImage, RepliesMapImagesMetadataAndUsage) {
  // The second entry has only a URL, so it adds no image, yet it still gets a metadata entry. The
  // metadata list can therefore be longer than the image list. The reply's single created value is
  // repeated in each entry.
  core::Result<core::ImageResult> result = map_openai_image_reply(
      R"({"created":5,"data":[{"b64_json":"QUJD","revised_prompt":"r"},{"url":"https://x"}]})");
  ASSERT_TRUE(result);
  EXPECT_EQ(core::write_image_result(*result),
            R"({"images":{"Base64":["QUJD"]},"warnings":[],"provider_metadata":{"openai":)"
            R"({"images":[{"revisedPrompt":"r","created":5},{"created":5}]}},)"
            R"("response":{"timestamp":null,"model_id":null,"headers":null},"usage":null})");

  // Token counts are shared out over the images by whole division, and the last image takes the
  // remainder: 100 image tokens over three give 33, 33 and 34, and 2 text tokens give 0, 0 and 2.
  // A negative total is not accepted as a count and becomes null.
  result = map_openai_image_reply(
      R"({"size":"1024x1024","output_format":"png","data":[{"b64_json":"A"},{"b64_json":"B"},)"
      R"({"b64_json":"C"}],"usage":{"input_tokens":5,"total_tokens":-1,"input_tokens_details":)"
      R"({"image_tokens":100,"text_tokens":2}}})");
  ASSERT_TRUE(result);
  const std::string text = core::write_image_result(*result);
  EXPECT_NE(text.find(R"({"images":[{"size":"1024x1024","outputFormat":"png","imageTokens":33,)"
                      R"("textTokens":0},{"size":"1024x1024","outputFormat":"png",)"
                      R"("imageTokens":33,"textTokens":0},{"size":"1024x1024",)"
                      R"("outputFormat":"png","imageTokens":34,"textTokens":2}]})"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with(R"("usage":{"input_tokens":5,"output_tokens":null,"total_tokens":null}})"));

  // An empty usage object is kept as an object with null members, while a reply without usage, as
  // in the first case, gives null. Missing data gives an empty image list, not an error.
  result = map_openai_image_reply(R"({"usage":{}})");
  ASSERT_TRUE(result);
  EXPECT_TRUE(core::write_image_result(*result).ends_with(
      R"({"openai":{"images":[]}},"response":{"timestamp":null,"model_id":null,"headers":null},)"
      R"("usage":{"input_tokens":null,"output_tokens":null,"total_tokens":null}})"));

  // A body that is no JSON, such as an HTML page, is a parse error.
  result = map_openai_image_reply("<html>");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().tag(), core::CoreErrorKind::JsonParse);
}

// ---------------------------------------------------------------- files

core::UploadFileCallOptions upload_options(std::string_view text) {
  // As with the image options, a failed read is reported but still dereferenced.
  json::Expected<core::UploadFileCallOptions> read = core::read_upload_file_call_options(text);
  EXPECT_TRUE(read) << text;
  return *read;
}

// Without options the purpose is "assistants" and the filename "blob". An expiresAfter of 3600
// turns into two fields, the anchor created_at and the seconds. The file part comes last and holds
// decoded bytes: base64 JVBERg== is sent as %PDF, and text is sent as UTF-8.
TEST(OpenAIFiles, FormsTakeTheirOptionsOnlyWithTheRightTypes) {
  const struct {
    std::string_view options;
    std::string expected;
  } cases[] = {
      {R"({"data":{"Data":{"data":{"Base64":"JVBERg=="}}},"media_type":"application/pdf"})",
       text_field("purpose", "assistants") + file_part("file", "blob", "application/pdf", "%PDF") +
           closing()},
      {R"({"data":{"Text":{"text":"h\u00e9"}},"media_type":"text/plain","filename":"a.txt",)"
       R"("provider_options":{"openai":{"purpose":"batch","expiresAfter":3600}}})",
       text_field("purpose", "batch") + text_field("expires_after[anchor]", "created_at") +
           text_field("expires_after[seconds]", "3600") +
           file_part("file", "a.txt", "text/plain", "h\xc3\xa9") + closing()},
  };
  for (const auto& c : cases) {
    std::vector<core::Warning> warnings;
    core::Result<encoding::FormData> form = openai_upload_form(upload_options(c.options), warnings);
    ASSERT_TRUE(form) << c.options;
    EXPECT_EQ(form->encode_with(kB).bytes, c.expected) << c.options;
    EXPECT_TRUE(warnings.empty());
  }
  // Wrong types are refused instead of skipped. A purpose must be a string, and an expiry must be
  // a whole number that is not negative.
  for (std::string_view openai :
       {R"({"purpose":7})", R"({"expiresAfter":-5})", R"({"expiresAfter":1.5})"}) {
    std::vector<core::Warning> warnings;
    core::Result<encoding::FormData> refused = openai_upload_form(
        upload_options(std::string(R"({"data":{"Text":{"text":""}},"media_type":"x/y",)"
                                   R"("provider_options":{"openai":)") +
                       std::string(openai) + "}}"),
        warnings);
    ASSERT_FALSE(refused) << openai;
    EXPECT_EQ(refused.error().tag(), core::CoreErrorKind::InvalidArgument);
  }
  std::vector<core::Warning> warnings;
  core::Result<encoding::FormData> bad = openai_upload_form(
      upload_options(R"({"data":{"Data":{"data":{"Base64":"not base64"}}},"media_type":"x/y"})"),
      warnings);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid argument: invalid base64: "));
  // A misspelt option does not stop the upload. The form is built, and the one warning suggests
  // the name that was probably meant.
  ASSERT_TRUE(openai_upload_form(upload_options(R"({"data":{"Text":{"text":""}},"media_type":"x",)"
                                                R"("provider_options":{"openai":{"purpse":"b"}}})"),
                                 warnings));
  // The refused call above used the same vector, so a count of one also shows that it added no
  // warning of its own.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(json::to_text(warnings).find("purpose`?"), std::string::npos);
}

TEST(OpenAIFiles, RepliesMapToReferenceAndMetadata) {
  // With no filename from either side the result has null there. The metadata object is present
  // even when the reply holds nothing but an id.
  const core::UploadFileCallOptions unnamed =
      upload_options(R"({"data":{"Text":{"text":"x"}},"media_type":"text/plain"})");
  EXPECT_EQ(core::write_upload_file_result(*map_openai_upload_reply(R"({"id":"file-1"})", unnamed)),
            R"({"provider_reference":{"openai":"file-1"},"media_type":"text/plain",)"
            R"("filename":null,"provider_metadata":{"openai":{}},"warnings":[]})");
  const core::UploadFileCallOptions named = upload_options(
      R"({"data":{"Text":{"text":"x"}},"media_type":"text/plain","filename":"mine.txt"})");
  // The filename in the reply wins over the caller's own. Metadata has its own key order and
  // camelCase names, so the order of the reply does not matter, and members without a place in it,
  // such as object, are left out.
  EXPECT_EQ(
      core::write_upload_file_result(*map_openai_upload_reply(
          R"({"expires_at":9,"status":"processed","created_at":3,"bytes":1,"purpose":"batch",)"
          R"("filename":"theirs.txt","id":"file-2","object":"file"})",
          named)),
      R"({"provider_reference":{"openai":"file-2"},"media_type":"text/plain",)"
      R"("filename":"theirs.txt","provider_metadata":{"openai":{"filename":"theirs.txt",)"
      R"("purpose":"batch","bytes":1,"createdAt":3,"status":"processed","expiresAt":9}},)"
      R"("warnings":[]})");

  // Only text that is not JSON counts as a parse error. A missing id, a fractional byte count and
  // a repeated id are all valid JSON with unusable content; the repeated one is refused instead of
  // letting either value win.
  const struct {
    std::string_view body;
    core::CoreErrorKind kind;
    std::string_view text;
  } failures[] = {
      {"oops", core::CoreErrorKind::JsonParse, ""},
      {R"({"bytes":1})", core::CoreErrorKind::InvalidResponseData, "missing field `id`"},
      {R"({"id":"f","bytes":1.5})", core::CoreErrorKind::InvalidResponseData, "invalid type"},
      {R"({"id":"f","id":"g"})", core::CoreErrorKind::InvalidResponseData, "duplicate field `id`"},
  };
  for (const auto& f : failures) {
    core::Result<core::UploadFileResult> result = map_openai_upload_reply(f.body, unnamed);
    ASSERT_FALSE(result) << f.body;
    EXPECT_EQ(result.error().tag(), f.kind) << result.error();
    EXPECT_NE(result.error().to_string().find(f.text), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace qelvo::providers::openai
