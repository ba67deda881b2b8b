// The Google image requests of both families (URL, body, warnings, refusals) and their replies.

#include "providers/google/detail/image_request.hpp"

#include <gtest/gtest.h>

#include "google_fixture.hpp"
#include "providers/google/image.hpp"

namespace qelvo::providers::google::detail {
namespace {

using testing::compact;
using testing::warnings_text;

// Joins an id to the fixed test settings; the id alone decides which family's request is built.
core::SettingsModel model(std::string id) {
  core::ProviderSettings settings = new_google_config("k");
  settings.base_url = "http://h/v1beta";
  return core::model_from_settings(std::move(id), settings);
}

// Reads the options as JSON. If the reading fails, the failure is recorded and default options are
// returned, so the caller still has a value to work with.
core::ImageCallOptions options(std::string_view json) {
  auto read = core::read_image_call_options(json);
  EXPECT_TRUE(read.has_value()) << json;
  return read ? std::move(*read) : core::ImageCallOptions{};
}

// The prefix "gemini-" leads to generateContent and other ids to predict. A plain id gets
// "models/" in front of it, but one with a slash does not: "gemini-x/tuned" follows the base URL
// directly.
TEST(GoogleImageRequest, BodiesUrlsAndWarnings) {
  struct Case {
    const char* model_id;
    const char* options;
    const char* url;
    const char* body;
    // The warnings joined by " | " in the order they were raised, so their number and sequence are
    // checked too; an empty string means there were none.
    const char* warnings;
  };
  // A missing prompt is sent as null to Imagen but gives Gemini no text part. Imagen warns about a
  // seed, whereas Gemini gets it in generationConfig. In the base64 file "_-8A\nQR" the URL-safe
  // letters become "/" and "+" and the line break goes; "QR" holds the single byte 0x41 and four
  // spare bits, which are dropped, so it is written again as "QQ==". The bytes 1 and 2 become
  // "AQI=".
  const Case cases[] = {
      {"imagen-test", R"({"n":3,"provider_options":{}})",
       "http://h/v1beta/models/imagen-test:predict",
       R"({"instances":[{"prompt":null}],"parameters":{"sampleCount":3}})", ""},
      // Not "gemini-" at the start: Imagen, and the id goes in whole.
      {"tunedModels/gemini-x",
       R"({"prompt":"p","n":1,"aspect_ratio":{"width":16,"height":9},"size":{"width":1,"height":2},
           "seed":7,"files":[],"provider_options":{"google":{"personGeneration":"x","googleSearch":{},
             "sampleImageSize":"2K","negativePrompt":"fog"}}})",
       "http://h/v1beta/models/tunedModels/gemini-x:predict",
       R"({"instances":[{"prompt":"p"}],
           "parameters":{"sampleCount":1,"aspectRatio":"16:9","personGeneration":"x",
             "sampleImageSize":"2K"}})",
       "size: This model does not support the `size` option. Use `aspectRatio` instead. | "
       "seed: This model does not support the `seed` option through this provider. | "
       "provider_options.google.negativePrompt: unknown option "
       "`provider_options.google.negativePrompt` | "
       "provider_options.google.googleSearch: Google Search grounding is only supported on Gemini "
       "image models."},
      {"gemini-test-image",
       R"({"prompt":"a cat","n":1,"aspect_ratio":{"width":16,"height":9},"provider_options":{}})",
       "http://h/v1beta/models/gemini-test-image:generateContent",
       R"({"contents":[{"role":"user","parts":[{"text":"a cat"}]}],
           "generationConfig":{"responseModalities":["IMAGE"],"imageConfig":{"aspectRatio":"16:9"}}})",
       ""},
      // Provider options: personGeneration warned, the aspect ratio into the image config, search
      // as a tool, other keys into the config (an existing key keeps its place); raw bytes as
      // padded base64, base64 text as it was held once read: canonical.
      {"gemini-x/tuned",
       R"({"n":0,"seed":5,"size":{"width":1,"height":1},
           "files":[{"File":{"media_type":"image/png","data":{"Binary":[1,2]}}},
                    {"File":{"media_type":"image/jpeg","data":{"Base64":"_-8A\nQR"}}}],
           "provider_options":{"google":{"personGeneration":"x","temperature":0.5,
             "responseModalities":["TEXT","IMAGE"],"aspectRatio":"1:1","googleSearch":{}}}})",
       "http://h/v1beta/gemini-x/tuned:generateContent",
       R"({"contents":[{"role":"user","parts":[
             {"inlineData":{"mimeType":"image/png","data":"AQI="}},
             {"inlineData":{"mimeType":"image/jpeg","data":"/+8AQQ=="}}]}],
           "generationConfig":{"responseModalities":["TEXT","IMAGE"],"imageConfig":{"aspectRatio":"1:1"},
             "seed":5,"temperature":0.5},
           "tools":[{"googleSearch":{}}]})",
       "size: This model does not support the `size` option. Use `aspectRatio` instead. | "
       "provider_options.google.personGeneration: The Gemini API's image configuration has no "
       "personGeneration: it is not "
       "sent to Gemini image models."},
      {"gemini-i",
       R"({"n":1,"aspect_ratio":{"width":4,"height":3},
           "provider_options":{"google":{"aspectRatio":"1:1"}}})",
       "http://h/v1beta/models/gemini-i:generateContent",
       R"({"contents":[{"role":"user","parts":[]}],
           "generationConfig":{"responseModalities":["IMAGE"],"imageConfig":{"aspectRatio":"4:3"}}})",
       "provider_options.google.aspectRatio: The call's aspect_ratio is sent in its place."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model_id);
    auto request = build_image_request(model(c.model_id), options(c.options));
    // An ASSERT ends the whole test, so after a refused row the later ones do not run.
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->url, c.url);
    EXPECT_EQ(json::write(request->body), compact(c.body));
    EXPECT_EQ(warnings_text(request->warnings), c.warnings);
  }
}

// These requests are refused while being built, before there is a URL or body to send.
TEST(GoogleImageRequest, RefusalsBeforeSending) {
  // One file object that serves both as an entry of "files" and as the mask.
  constexpr const char* kFile = R"({"File":{"media_type":"image/png","data":{"Base64":"AA=="}}})";
  // Holds a file and a mask together, and the row expects the message about editing: for Imagen,
  // files are checked before the mask.
  const std::string with_file = std::string(R"({"n":1,"files":[)") + kFile + R"(],"mask":)" +
                                kFile + R"(,"provider_options":{}})";
  // Without files, the same model reaches the message about masks.
  const std::string mask_only =
      std::string(R"({"n":1,"mask":)") + kFile + R"(,"provider_options":{}})";
  struct Case {
    const char* model_id;
    // A std::string and not a pointer, because two of the option texts are put together at run
    // time and the row has to own its copy.
    std::string options;
    const char* message;
  };
  // Gemini takes one image per call, so n=2 is refused, while the n=0 of the table above passes. A
  // file given by URL is refused as well, since only inline bytes can go into the body.
  const Case cases[] = {
      {"imagen-3", with_file,
       "Google Gemini API does not support image editing with Imagen models. Use Google Vertex AI "
       "(@orbkit/google-vertex) for image editing capabilities."},
      {"imagen-3", mask_only,
       "Google Gemini API does not support image editing with masks. Use Google Vertex AI "
       "(@orbkit/google-vertex) for image editing capabilities."},
      {"gemini-i", mask_only, "Gemini image models do not support mask-based image editing."},
      {"gemini-i", R"({"n":2,"provider_options":{}})",
       "Gemini image models do not support generating a set number of images per call. Use n=1 or "
       "omit the n parameter."},
      {"gemini-i", R"({"n":1,"files":[{"Url":{"url":"https://x/a.png"}}],"provider_options":{}})",
       "URL-based input images with media type \"image/*\" are not passed as inline bytes. URL: "
       "https://x/a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto request = build_image_request(model(c.model_id), options(c.options));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), core::CoreError::unsupported_functionality(c.message));
  }
  // The service decodes a file strictly: text that is no base64 is refused, naming the file.
  auto bad_file = build_image_request(
      model("gemini-i"),
      options(R"({"n":1,"files":[{"File":{"media_type":"image/png","data":{"Base64":"AA=="}}},
                  {"File":{"media_type":"image/png","data":{"Base64":"QQ="}}}],
                  "provider_options":{}})"));
  // The first file is valid, so the error has to name files[1], counting from 0. Base64 comes in
  // groups of four: the two letters of "QQ=" need two signs to fill the group, or none at all, and
  // one is neither.
  ASSERT_FALSE(bad_file.has_value());
  EXPECT_EQ(bad_file.error(),
            core::CoreError::invalid_argument(
                "files[1]: its data is not base64: it ends in 1 '=' after 2 letters, which take "
                "two or none"));
}

TEST(GoogleImageRequest, RefusesKeysOfTheWrongType) {
  // Two keys get a number where text belongs and one gets a list. Both families are covered, as
  // they read different keys.
  for (const auto& [model_id, google] : {std::pair{"imagen-4", R"({"personGeneration":1})"},
                                         std::pair{"imagen-4", R"({"sampleImageSize":2048})"},
                                         std::pair{"gemini-i", R"({"aspectRatio":[1,1]})"}}) {
    SCOPED_TRACE(google);
    auto request = build_image_request(
        model(model_id),
        options(std::string(R"({"n":1,"provider_options":{"google":)") + google + "}}"));
    ASSERT_FALSE(request.has_value());
    EXPECT_TRUE(request.error().is(core::CoreErrorKind::InvalidArgument));
    // Only the common start of the message is compared, so one check fits the three keys.
    EXPECT_NE(request.error().to_string().find("invalid type for `provider_options.google."),
              std::string::npos)
        << request.error().to_string();
  }
}

// The metadata has an entry for each prediction, the images only for those with bytes: three
// entries stand beside two images, so an index in one list does not fit the other once a
// prediction was skipped. A missing mimeType, as in the third, does not matter.
TEST(GoogleImageReply, ImagenPredictionsWithoutBytesAreSkippedButCounted) {
  // The flag false selects the Imagen form of the reply.
  auto reply = read_image_reply(
      false, R"({"predictions":[{"bytesBase64Encoded":"QQ==","mimeType":"image/png"},{"x":1},
                                {"bytesBase64Encoded":"Qg=="}]})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->images, (std::vector<std::string>{"QQ==", "Qg=="}));
  EXPECT_EQ(json::write(reply->google_metadata), R"({"images":[{},{},{}]})");
  // Usage stays unset here and is not reported as zeros.
  EXPECT_FALSE(reply->usage);
}

// Images are collected from all candidates in order, but a later candidate's grounding metadata
// replaces an earlier one's, so only "second" remains. A part counts as an image if its type
// starts with "image/": "text/plain" and the bare "image" are left out.
TEST(GoogleImageReply, GeminiImagesGroundingAndUsage) {
  auto reply = read_image_reply(true, R"({"candidates":[
      {"content":{"parts":[{"text":"t"},{"inlineData":{"mimeType":"image/png","data":"QQ=="}},
                           {"inlineData":{"mimeType":"text/plain","data":"x"}},
                           {"inlineData":{"mimeType":"image","data":"x"}}]},
       "groundingMetadata":{"first":1}},
      {"content":{"parts":[{"inlineData":{"mimeType":"image/jpeg","data":"Qg=="}}]},
       "groundingMetadata":{"second":2}}],
    "usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":1290}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->images, (std::vector<std::string>{"QQ==", "Qg=="}));
  // Here the parts that were skipped leave no entry, unlike the Imagen predictions without bytes.
  EXPECT_EQ(json::write(reply->google_metadata),
            R"({"images":[{},{}],"groundingMetadata":{"second":2}})");
  // The reply gives no total, so it is the sum of the two counts: 10 + 1290 = 1300.
  EXPECT_EQ(reply->usage, (core::ImageUsage{10, 1290, 1300}));
}

TEST(GoogleImageReply, GeminiUsageCounts) {
  struct Case {
    const char* usage;
    core::ImageUsage expected;
  };
  // A total in the reply wins over the sum, so 1400 stays although the counts add up to 1300. In
  // the third row -1 is ignored and the sum 4294967297 wraps to 1. In the last, 1.5 is dropped and
  // adds nothing, and 4294967298 wraps to 2, which is then the total as well. With no counts at
  // all the total is 0, not unset.
  const Case cases[] = {
      {R"({"promptTokenCount":10,"candidatesTokenCount":1290,"totalTokenCount":1400})",
       {10, 1290, 1400}},
      {"{}", {std::nullopt, std::nullopt, 0}},
      // Neither a fraction nor a sign counts; a total wraps at 2^32.
      {R"({"promptTokenCount":4294967295,"candidatesTokenCount":2,"totalTokenCount":-1})",
       {4294967295u, 2, 1}},
      {R"({"promptTokenCount":1.5,"candidatesTokenCount":4294967298})", {std::nullopt, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    // A reply with usage but no candidates is still read; it just has no images.
    auto reply = read_image_reply(true, std::string(R"({"usageMetadata":)") + c.usage + "}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->images.empty());
    EXPECT_EQ(reply->usage, c.expected);
  }
}

// An HTML page in place of JSON comes back as an error value of its own kind, not as a reply
// without images.
TEST(GoogleImageReply, TextThatIsNotJsonIsAParseError) {
  auto reply = read_image_reply(true, "<html>");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().tag(), core::CoreErrorKind::JsonParse);
}

// The default limit is 10 for a Gemini id and 4 for an Imagen id.
TEST(GoogleImageModel, MaximumPerCallByFamily) {
  const core::ProviderSettings config = new_google_config("k");
  EXPECT_EQ(new_google_image_model(config, "gemini-2.5-flash-image")->max_images_per_call(), 10u);
  EXPECT_EQ(new_google_image_model(config, "imagen-4")->max_images_per_call(), 4u);
  // A limit passed to the constructor replaces the family's default: 2 and not 4.
  EXPECT_EQ(
      GoogleImageModel(core::model_from_settings("imagen-4", config), 2).max_images_per_call(), 2u);
  EXPECT_EQ(new_google_image_model(config, "imagen-4")->provider(), "google.generative-ai");
}

}  // namespace
}  // namespace qelvo::providers::google::detail
