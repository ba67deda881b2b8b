/*
 * Makes the JSON that starts a Veo generation and reads the replies that follow. video_start_body
 * puts the prompt and images into one instance and the settings into "parameters"; it warns about
 * surplus frames and unsupported resolutions, but fails on an image it cannot send.
 * read_operation_name takes the name to poll from the start reply, read_poll_reply tells running,
 * failed and finished operations apart, and poll_delay spaces the polls. No state is kept between
 * calls.
 */
#include "providers/google/detail/video_operation.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/base64.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/multimodal/geometry.hpp"
#include "provider_utils/adapter/media_type.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/google/detail/media_members.hpp"
#include "providers/google/detail/members.hpp"

namespace qelvo::providers::google::detail {

namespace {

constexpr std::chrono::milliseconds kFirstPollDelay{100};
constexpr std::chrono::milliseconds kLongestPollDelay{10000};

core::CoreError bad_image(std::string_view why) {
  return core::CoreError::invalid_argument("input image: " + std::string(why));
}

// An inline image as the service takes it, its type taken from the bytes when the caller gave
// none or only a wildcard.
core::Result<json::Value> inline_image(const core::VideoFile::File& file) {
  // Both forms are needed: the base64 text is what is sent, and the decoded bytes are what the
  // media type is read from.
  std::string base64;
  core::Bytes decoded;
  if (const auto* text = std::get_if<core::FileBytes::Base64>(&file.data)) {
    // Decoded even when the caller named the type, so broken base64 fails here before a request is
    // made. The caller's own text is what gets sent.
    std::optional<core::Bytes> bytes = encoding::base64_decode_canonical(text->text);
    if (!bytes) return std::unexpected(bad_image("the base64 data does not decode"));
    base64 = text->text;
    decoded = std::move(*bytes);
  } else {
    decoded = std::get<core::FileBytes::Binary>(file.data).bytes;
    base64 = encoding::base64_encode(decoded);
  }
  std::string media_type = file.media_type;
  if (media_type.empty() || adapter::is_wildcard_image_type(media_type)) {
    std::optional<std::string> sniffed = adapter::sniff_image_media_type(decoded);
    if (!sniffed) {
      return std::unexpected(
          bad_image("its media type is not given and its bytes are not PNG, JPEG, GIF or WebP"));
    }
    media_type = std::move(*sniffed);
  }
  json::Object image;
  image.push_back("bytesBase64Encoded", json::Value(std::move(base64)));
  image.push_back("mimeType", json::Value(std::move(media_type)));
  return json::Value(std::move(image));
}

// An image of the request, given in the options' field `field`: inline, or by URL as "gcsUri",
// which holds Cloud Storage paths only.
core::Result<json::Value> start_image(const core::VideoFile& file, std::string_view field) {
  if (const auto* inline_file = std::get_if<core::VideoFile::File>(&file))
    return inline_image(*inline_file);
  const auto& url = std::get<core::VideoFile::Url>(file);
  // Any other URL fails the whole call instead of being left out with a warning; `field` only
  // tells the caller which image it was.
  if (!url.url.starts_with("gs://"))
    return std::unexpected(core::CoreError::unsupported_functionality(fmt::format(
        "Veo cannot take the image at `{}`: Veo reads images by URL from Cloud Storage (gs://) "
        "only, not \"{}\"",
        field, url.url)));
  json::Object image;
  image.push_back("gcsUri", json::Value(url.url));
  // A reference carries no bytes to look at: its type is sent only when the caller named it.
  if (url.media_type) image.push_back("mimeType", json::Value(*url.media_type));
  return json::Value(std::move(image));
}

}  // namespace

namespace {

// Veo's resolutions by the shorter side of the frame, whichever way the frame is turned.
std::optional<std::string_view> veo_resolution(const core::Size& size) {
  // 1920x1080 and 1080x1920 both have 1080 as the shorter side and give "1080p". A size of 854x480
  // gives nothing, and the caller turns that into a warning.
  switch (std::min(size.width, size.height)) {
    case 720:
      return "720p";
    case 1080:
      return "1080p";
    default:
      return std::nullopt;
  }
}

}  // namespace

core::Result<VideoStart> video_start_body(const core::VideoCallOptions& options) {
  VideoStart out;
  json::Object instance;
  // The key is written even without a prompt, then with a default json::Value.
  instance.push_back("prompt", options.prompt ? json::Value(*options.prompt) : json::Value());
  // Each end's image and the options' field that gave it.
  struct Frame {
    // Points into the options, so no image is copied; null means that this end is still free.
    const core::VideoFile* image = nullptr;
    std::string field;
  };
  // The call's own image takes the first slot before the frame list is read, so it wins over a
  // first frame in that list.
  Frame first_frame{options.image ? &*options.image : nullptr, "image"};
  Frame last_frame;
  if (options.frame_images) {
    for (std::size_t i = 0; i < options.frame_images->size(); ++i) {
      const core::VideoFrameImage& frame = (*options.frame_images)[i];
      // Any frame type other than FirstFrame is taken as the last frame.
      const bool first = frame.frame_type == core::VideoFrameType::FirstFrame;
      Frame& slot = first ? first_frame : last_frame;
      // The earliest image keeps its slot. With frames first, last, first and no call image, the
      // one at index 2 is skipped with a warning and the start goes on.
      if (slot.image != nullptr) {
        out.warnings.push_back(core::Warning::unsupported(
            fmt::format("frame_images[{}]", i),
            fmt::format("Veo takes one {} frame{}: this one is not sent", first ? "first" : "last",
                        first && options.image ? " and the call's image is it" : "")));
        continue;
      }
      slot = {&frame.image, fmt::format("frame_images[{}].image", i)};
    }
  }
  // Each end is independent: a last frame is sent even without a first one, and an end without an
  // image leaves its key out.
  for (const auto& [frame, key] : {std::pair{&first_frame, "image"}, {&last_frame, "lastFrame"}}) {
    if (frame->image == nullptr) continue;
    core::Result<json::Value> image = start_image(*frame->image, frame->field);
    if (!image) return std::unexpected(std::move(image.error()));
    instance.push_back(key, std::move(*image));
  }
  // An empty list is treated like a missing one, so no empty "referenceImages" is sent.
  if (options.input_references && !options.input_references->empty()) {
    json::Array references;
    for (std::size_t i = 0; i < options.input_references->size(); ++i) {
      core::Result<json::Value> image =
          start_image((*options.input_references)[i], fmt::format("input_references[{}]", i));
      if (!image) return std::unexpected(std::move(image.error()));
      json::Object reference;
      reference.push_back("image", std::move(*image));
      reference.push_back("referenceType", json::Value("ASSET"));
      references.emplace_back(std::move(reference));
    }
    instance.push_back("referenceImages", json::Value(std::move(references)));
  }

  // The reader gets the same warning list that the frames above add to, so the caller receives
  // them together.
  core::Result<adapter::Member> google =
      adapter::read_member(options.provider_options, "google", kVideoMemberKeys, out.warnings);
  if (!google) return std::unexpected(std::move(google.error()));
  json::Object parameters;
  // A count of 0 leaves the key out.
  if (options.n > 0) parameters.push_back("sampleCount", json::Value(options.n));
  if (options.aspect_ratio) {
    parameters.push_back("aspectRatio",
                         json::Value(core::display_aspect_ratio(*options.aspect_ratio)));
  }
  if (options.resolution) {
    if (std::optional<std::string_view> resolution = veo_resolution(*options.resolution))
      parameters.push_back("resolution", json::Value(*resolution));
    else
      out.warnings.push_back(core::Warning::unsupported(
          "resolution", fmt::format("Veo makes 720p and 1080p videos (1280x720, 1920x1080 or "
                                    "turned), not {}x{}: the resolution is not sent",
                                    options.resolution->width, options.resolution->height)));
  }
  if (options.seed) parameters.push_back("seed", json::Value(*options.seed));
  if (options.duration) parameters.push_back("durationSeconds", json::Value(*options.duration));
  if (options.fps) parameters.push_back("fps", json::Value(*options.fps));
  if (options.generate_audio)
    parameters.push_back("generateAudio", json::Value(*options.generate_audio));
  // The option's key name is also the parameter's name in the body, and an option that is not set
  // adds no key.
  for (auto key :
       {kVideoMemberKeys.string("negativePrompt"), kVideoMemberKeys.string("personGeneration")}) {
    if (auto text = google->get(key))
      parameters.push_back(std::string(key.name), json::Value(*text));
  }

  json::Array instances;
  instances.emplace_back(std::move(instance));
  json::Object body;
  body.push_back("instances", json::Value(std::move(instances)));
  body.push_back("parameters", json::Value(std::move(parameters)));
  out.body = json::Value(std::move(body));
  return out;
}

core::Result<std::string> read_operation_name(std::string_view body) {
  json::Expected<json::Value> reply = json::parse(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  const std::string* name = string_member(*reply, "name");
  if (name == nullptr) {
    return std::unexpected(
        core::CoreError::invalid_response_data("Google video prediction missing operation name"));
  }
  // The pointer leads into the parsed reply, which ends with this function, so the text is
  // returned as a copy.
  return *name;
}

// "gcsUri" decides whenever it is present: if it is not a string the result is nothing, even when
// "url" holds a usable one. "url" is read only when "gcsUri" is missing.
std::optional<std::string> read_video_uri(const json::Value& element) {
  const json::Value* uri = element.find("gcsUri");
  if (uri == nullptr) uri = element.find("url");
  if (uri == nullptr || !uri->is_string()) return std::nullopt;
  return uri->as_string();
}

// Has three outcomes: an error when the reply is unreadable, reports a failure or is done without
// videos; an empty optional while the operation runs; and a list with at least one video when it
// is done.
core::Result<std::optional<std::vector<core::GeneratedVideo>>> read_poll_reply(
    std::string_view body) {
  json::Expected<json::Value> reply = json::parse(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));

  // Looked at before "done", because a failed operation can be done as well; in the other order
  // its message would be lost behind the complaint about missing videos.
  if (const json::Value* error = reply->find("error")) {
    // The poll's success status is not the operation's: the failure has no HTTP status (its
    // numeric "code" is an RPC code, not one).
    core::ApiCallError failure;
    failure.provider_code = optional_string(string_member(*error, "status"));
    const std::string* message = string_member(*error, "message");
    failure.message = message ? *message : "Unknown error";
    failure.response_body = encoding::to_utf8_lossy(body);
    return std::unexpected(core::CoreError::api_call(std::move(failure)));
  }
  const json::Value* done = reply->find("done");
  // A missing, non-boolean or false "done" all mean still running, so the caller polls again.
  if (done == nullptr || !done->is_bool() || !done->as_bool()) return std::nullopt;

  std::vector<core::GeneratedVideo> videos;
  // An entry without a URI is passed over, so it does not cost the others. The media type is fixed
  // because none is read from the reply.
  const auto add = [&videos](std::optional<std::string> uri) {
    if (uri) videos.emplace_back(core::GeneratedVideo::Url{std::move(*uri), "video/mp4"});
  };
  const json::Value* response = reply->find("response");
  // Each level is looked up only if the one above it was found, so an unexpected shape adds no
  // videos and ends in the error below. Both lists are read, and a reply holding both yields the
  // videos of each, these first.
  if (const json::Value* list = response ? response->find("videos") : nullptr;
      list != nullptr && list->is_array()) {
    for (const json::Value& element : list->as_array())
      add(read_video_uri(element));
  }
  // The Gemini API itself reports its videos as generated samples, each with a video URI.
  const json::Value* generated = response ? response->find("generateVideoResponse") : nullptr;
  if (const json::Value* samples = generated ? generated->find("generatedSamples") : nullptr;
      samples != nullptr && samples->is_array()) {
    for (const json::Value& sample : samples->as_array()) {
      const json::Value* video = sample.find("video");
      add(video ? optional_string(string_member(*video, "uri")) : std::nullopt);
    }
  }
  // Kept as an error so that a finished operation can never look like a running one or hand back
  // an empty list.
  if (videos.empty()) {
    return std::unexpected(core::CoreError::invalid_response_data(
        "Google video operation completed without any video output"));
  }
  return videos;
}

// Starts at 100 ms and grows by half each time: polls 0 to 3 wait 100, 150, 225 and 337 ms, poll
// 11 waits 8649 ms, and from poll 12 on it is 10000 ms. The value stays a double until the end so
// that fractions carry over: poll 4 waits 506 ms, worked out from 337.5.
std::chrono::milliseconds poll_delay(std::uint32_t poll) noexcept {
  double delay = static_cast<double>(kFirstPollDelay.count());
  // Growth stops once the limit is reached, after at most 12 rounds, so a very large poll number
  // costs no more time and the value stays small enough for the cast below.
  for (std::uint32_t i = 0; i < poll && delay < static_cast<double>(kLongestPollDelay.count()); ++i)
    delay *= 1.5;
  const auto whole = static_cast<std::int64_t>(delay);
  // The last step can overshoot, as poll 12 reaches about 12974 before it is cut to the limit.
  return std::chrono::milliseconds(std::min<std::int64_t>(whole, kLongestPollDelay.count()));
}

}  // namespace qelvo::providers::google::detail
