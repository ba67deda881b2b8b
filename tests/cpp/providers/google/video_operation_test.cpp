// The Google video operation: the start body, the operation name, every poll reply and the
// pauses between polls.

#include "providers/google/detail/video_operation.hpp"

#include <gtest/gtest.h>

#include "google_fixture.hpp"

namespace qelvo::providers::google::detail {
namespace {

using testing::compact;

// Reads the JSON with the same reader callers go through, so the cases below also pass over its
// field names. The check is EXPECT because ASSERT_* can only stand in a function that returns
// void; text that does not read is therefore reported here and the test goes on with default
// options.
core::VideoCallOptions options(std::string_view json) {
  auto read = core::read_video_call_options(json);
  EXPECT_TRUE(read.has_value()) << json;
  return read ? std::move(*read) : core::VideoCallOptions{};
}

// Each case goes from call options to the start body and is compared as written text, so member
// order counts as well as values. `compact` is applied to the expected side because those literals
// are broken and indented for reading.
TEST(GoogleVideoStart, Bodies) {
  struct Case {
    const char* options;
    const char* body;
    // A case that leaves this out expects the body to be built with no warning text at all.
    const char* warnings = "";
  };
  // Small differences between the cases carry rules. `"n":0` writes no sampleCount, while 1 and 2
  // write it; a call without a prompt still writes `"prompt":null`; 1080x1920 counts as "1080p"
  // because a turned size is accepted. The index in a frame warning is the place in the caller's
  // list: in the frames case the second LastFrame stands third, so it is named `frame_images[2]`,
  // and the earlier one is kept.
  const Case cases[] = {
      {R"({"prompt":"P","n":0,"provider_options":{}})",
       R"({"instances":[{"prompt":"P"}],"parameters":{}})"},
      // Every option Veo has goes in its place; what it has not is warned about by name.
      {R"({"n":2,"resolution":{"width":1080,"height":1920},"frame_images":[],"input_references":[],
           "provider_options":{"google":{"x":1,"negativePrompt":"rain","personGeneration":"dont_allow"}},
           "aspect_ratio":{"width":16,"height":9},"seed":7,"duration":8,"fps":24,
           "generate_audio":false})",
       R"({"instances":[{"prompt":null}],"parameters":{"sampleCount":2,"aspectRatio":"16:9",
           "resolution":"1080p","seed":7,"durationSeconds":8,"fps":24,"generateAudio":false,
           "negativePrompt":"rain","personGeneration":"dont_allow"}})",
       "provider_options.google.x: unknown option `provider_options.google.x`"},
      {R"({"n":1,"resolution":{"width":1,"height":2},"provider_options":{}})",
       R"({"instances":[{"prompt":null}],"parameters":{"sampleCount":1}})",
       "resolution: Veo makes 720p and 1080p videos (1280x720, 1920x1080 or turned), not 1x2: the "
       "resolution is not sent"},
      // The frames: the first as "image", the last as "lastFrame", one of each.
      {R"({"n":1,"frame_images":[
             {"image":{"Url":{"url":"gs://b/last.png"}},"frame_type":"LastFrame"},
             {"image":{"Url":{"url":"gs://b/first.png"}},"frame_type":"FirstFrame"},
             {"image":{"Url":{"url":"gs://b/again.png"}},"frame_type":"LastFrame"}],
           "input_references":[{"Url":{"url":"gs://b/r.png","media_type":"image/png"}}],
           "provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"gcsUri":"gs://b/first.png"},
           "lastFrame":{"gcsUri":"gs://b/last.png"},
           "referenceImages":[{"image":{"gcsUri":"gs://b/r.png","mimeType":"image/png"},
             "referenceType":"ASSET"}]}],"parameters":{"sampleCount":1}})",
       "frame_images[2]: Veo takes one last frame: this one is not sent"},
      {R"({"n":1,"image":{"Url":{"url":"gs://b/i.png"}},"frame_images":[
             {"image":{"Url":{"url":"gs://b/first.png"}},"frame_type":"FirstFrame"}],
           "provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"gcsUri":"gs://b/i.png"}}],
           "parameters":{"sampleCount":1}})",
       "frame_images[0]: Veo takes one first frame and the call's image is it: this one is not "
       "sent"},
      // A reference keeps the type the caller named, and names none when the caller did not.
      {R"({"prompt":"P","n":0,"image":{"Url":{"url":"gs://b/i.jpg","media_type":"image/jpeg"}},
           "provider_options":{}})",
       R"({"instances":[{"prompt":"P","image":{"gcsUri":"gs://b/i.jpg","mimeType":"image/jpeg"}}],
           "parameters":{}})"},
      {R"({"n":0,"image":{"Url":{"url":"gs://b/i"}},"provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"gcsUri":"gs://b/i"}}],"parameters":{}})"},
      // Inline images: the given type, or the one the bytes show when none or a wildcard is given.
      {R"({"n":0,"image":{"File":{"media_type":"image/webp","data":{"Base64":"AAEC"}}},
           "provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"bytesBase64Encoded":"AAEC","mimeType":"image/webp"}}],
           "parameters":{}})"},
      {R"({"n":0,"image":{"File":{"media_type":"","data":{"Base64":"/9j/4AAQ"}}},"provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"bytesBase64Encoded":"/9j/4AAQ","mimeType":"image/jpeg"}}],
           "parameters":{}})"},
      {R"({"n":0,"image":{"File":{"media_type":"image/*",
           "data":{"Binary":[137,80,78,71,13,10,26,10,0]}}},"provider_options":{}})",
       R"({"instances":[{"prompt":null,"image":{"bytesBase64Encoded":"iVBORw0KGgoA","mimeType":"image/png"}}],
           "parameters":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto body = video_start_body(options(c.options));
    // Stops the test before `body` is dereferenced, and prints the error that was given instead.
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(json::write(body->body), compact(c.body));
    EXPECT_EQ(testing::warnings_text(body->warnings), c.warnings);
  }
  // An option that is known but has the wrong type refuses the whole call, whereas the unknown `x`
  // above is only warned about and left out.
  auto refused = video_start_body(
      options(R"({"n":1,"provider_options":{"google":{"negativePrompt":["rain"]}}})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(core::CoreErrorKind::InvalidArgument));
  // Only the part that names the option and the kind of mismatch is pinned, so the rest of the
  // message may change freely.
  EXPECT_NE(
      refused.error().to_string().find("invalid type for `provider_options.google.negativePrompt`"),
      std::string::npos);
}

// An inline image that cannot be sent fails the call with an invalid argument; it is not dropped
// with a warning as a surplus frame is.
TEST(GoogleVideoStart, InlineImagesThatCannotBeSentAreRefused) {
  struct Case {
    const char* image;
    const char* message;
  };
  // "QQ=" lacks one padding sign, since the single byte "A" is written "QQ==", so bad padding is
  // refused like bad characters. "image" has no subtype and does not count as a given type; the
  // bytes are then looked at, and AAEC decodes to 0, 1, 2, which match none of the four formats.
  // The same bytes pass in the test above under "image/webp", so a full type is taken without
  // checking it against the data. Empty data leaves nothing to look at.
  const Case cases[] = {
      {R"({"File":{"media_type":"image/png","data":{"Base64":"not base64"}}})",
       "input image: the base64 data does not decode"},
      {R"({"File":{"media_type":"image/png","data":{"Base64":"QQ="}}})",
       "input image: the base64 data does not decode"},
      {R"({"File":{"media_type":"image","data":{"Base64":"AAEC"}}})",
       "input image: its media type is not given and its bytes are not PNG, JPEG, GIF or WebP"},
      {R"({"File":{"media_type":"","data":{"Binary":[]}}})",
       "input image: its media type is not given and its bytes are not PNG, JPEG, GIF or WebP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // The image is spliced in as the last member, which is why the prefix ends in a colon and the
    // closing brace is added here.
    auto body = video_start_body(
        options(std::string(R"({"n":1,"provider_options":{},"image":)") + c.image + "}"));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), core::CoreError::invalid_argument(c.message));
  }
}

// The name is returned whole, slashes included, and `done` in the start reply has no influence on
// it.
TEST(GoogleVideoStart, OperationName) {
  auto name = read_operation_name(R"({"name":"models/veo/operations/a/b","done":true})");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "models/veo/operations/a/b");
  // A missing name, a name that is not a string and an error object in its place give the same
  // failure; the error's own message is not taken over here.
  for (const char* body : {"{}", R"({"name":5})", R"({"error":{"message":"m"}})"}) {
    EXPECT_EQ(
        read_operation_name(body).error(),
        core::CoreError::invalid_response_data("Google video prediction missing operation name"))
        << body;
  }
  // Text that is not JSON stays distinct from JSON without a name: it keeps the parse error's
  // kind.
  EXPECT_EQ(read_operation_name("nope").error().tag(), core::CoreErrorKind::JsonParse);
}

// A poll reply has three outcomes: an error, a value holding an empty optional while the operation
// runs, and a value holding the videos. The caller has to test both levels before it uses the
// list.
TEST(GoogleVideoPoll, RunningDoneAndEmpty) {
  // Only the boolean true ends the polling. An absent `done`, false and the string "true" all read
  // as still running.
  for (const char* running : {R"({"name":"n"})", R"({"done":false})", R"({"done":"true"})"}) {
    auto reply = read_poll_reply(running);
    ASSERT_TRUE(reply.has_value()) << running;
    EXPECT_FALSE(reply->has_value()) << running;
  }
  // Of these four entries two give a video. C has bytes but no address, and D is passed over
  // because a `gcsUri` of the wrong type does not fall back to `url`. The entries name no media
  // type, so video/mp4 is filled in.
  auto done = read_poll_reply(R"({"done":true,"response":{"videos":[
      {"gcsUri":"A"},{"url":"B"},{"bytesBase64Encoded":"C"},{"gcsUri":5,"url":"D"}]}})");
  ASSERT_TRUE(done.has_value() && done->has_value());
  const std::vector<core::GeneratedVideo> expected = {core::GeneratedVideo::Url{"A", "video/mp4"},
                                                      core::GeneratedVideo::Url{"B", "video/mp4"}};
  EXPECT_EQ(**done, expected);

  // The second reply form nests each address in `generatedSamples[].video.uri`. Samples without
  // one are skipped and the others keep their order.
  done = read_poll_reply(R"({"done":true,"response":{"generateVideoResponse":{
      "generatedSamples":[{"video":{"uri":"https://v/1"}},{"video":{}},{"x":1},
                          {"video":{"uri":"https://v/2"}}]}}})");
  ASSERT_TRUE(done.has_value() && done->has_value());
  const std::vector<core::GeneratedVideo> samples = {
      core::GeneratedVideo::Url{"https://v/1", "video/mp4"},
      core::GeneratedVideo::Url{"https://v/2", "video/mp4"}};
  EXPECT_EQ(**done, samples);

  // A finished operation with nothing usable is an error, never an empty list, so a caller that
  // receives a list has at least one video. A `videos` that is not an array counts as none.
  for (const char* empty : {R"({"done":true,"response":{"videos":[]}})", R"({"done":true})",
                            R"({"done":true,"response":{"videos":{}}})"}) {
    EXPECT_EQ(read_poll_reply(empty).error(),
              core::CoreError::invalid_response_data(
                  "Google video operation completed without any video output"))
        << empty;
  }
}

// The presence of `error` decides, before `done` is considered: the first two bodies have no
// `done` and would otherwise read as running, and the last fails although its error is null and a
// video is there.
TEST(GoogleVideoPoll, AnOperationErrorEndsTheCall) {
  struct Case {
    const char* body;
    const char* message;
    std::optional<std::string> code;
  };
  // The provider code comes from the text in `status`, not from the number in `code`. Without a
  // message the text falls back to "Unknown error", and without a status there is no code.
  const Case cases[] = {
      {R"({"error":{"code":3,"message":"bad prompt","status":"INVALID_ARGUMENT"}})", "bad prompt",
       "INVALID_ARGUMENT"},
      {R"({"error":{}})", "Unknown error", std::nullopt},
      {R"({"error":null,"done":true,"response":{"videos":[{"gcsUri":"A"}]}})", "Unknown error",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = read_poll_reply(c.body);
    ASSERT_FALSE(reply.has_value());
    const core::ApiCallError* error = reply.error().api_call_error();
    ASSERT_NE(error, nullptr);
    // The reader is given only the body, so it has no HTTP status to report.
    EXPECT_EQ(error->status_code, std::nullopt);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->provider_code, c.code);
    // The error keeps the reply text exactly as received, for callers that need more than the
    // message.
    EXPECT_EQ(error->response_body, c.body);
    // The operation itself has failed, so the error must not invite another try.
    EXPECT_FALSE(error->is_retryable);
  }
}

// The pause is 100 ms times 1.5 to the power of the attempt, cut to whole milliseconds at the end
// and held at 10000. Attempt 3 gives 337.5, so 337. Attempt 11 gives 8649.76, so 8649; cutting
// after every step would drift to 8614. Attempt 12 would be 12974 and meets the limit.
TEST(GoogleVideoPoll, PausesGrowToTenSeconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(poll_delay(0), milliseconds(100));
  EXPECT_EQ(poll_delay(1), milliseconds(150));
  EXPECT_EQ(poll_delay(2), milliseconds(225));
  EXPECT_EQ(poll_delay(3), milliseconds(337));
  EXPECT_EQ(poll_delay(11), milliseconds(8649));
  EXPECT_EQ(poll_delay(12), milliseconds(10000));
  // Past an attempt of about 1750 the power no longer fits a double, so this checks that a huge
  // count still gives the limit instead of overflowing or wrapping to a short pause.
  EXPECT_EQ(poll_delay(4000000000u), milliseconds(10000));
}

}  // namespace
}  // namespace qelvo::providers::google::detail
