#pragma once

// The long-running video operation of the Gemini API: the ":predictLongRunning" start body, the
// operation name its reply gives, the reading of each poll reply, and the pauses between polls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/multimodal/video_options.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::google::detail {

struct VideoStart {
  json::Value body;
  std::vector<core::Warning> warnings;
};

// {"instances":[{"prompt", "image", "lastFrame", "referenceImages"}],"parameters":{...}}: the
// call's image (or its first-frame image) as "image", its last-frame image as "lastFrame", its
// input references as "referenceImages" of type "ASSET"; `n` as "sampleCount", a 720p or 1080p
// resolution as "resolution", and "negativePrompt" and "personGeneration" under "google". A
// second image for one end of the video, another resolution and any other key under "google" are
// warned about. Fails with invalid_argument for an inline image whose base64 does not decode or
// whose type its bytes do not tell, and for a key under "google" of the wrong type.
[[nodiscard]] core::Result<VideoStart> video_start_body(const core::VideoCallOptions& options);

// The operation name of a start reply; invalid_response_data when it has no string "name".
[[nodiscard]] core::Result<std::string> read_operation_name(std::string_view body);

// One poll reply (a success): the videos once the operation is done, nullopt while it runs, or
// the error it ended with (an api_call error without a status, its "status" text as the provider
// code). The videos are read from "response"."videos" and from the Gemini API's own
// "response"."generateVideoResponse"."generatedSamples", in that order.
[[nodiscard]] core::Result<std::optional<std::vector<core::GeneratedVideo>>> read_poll_reply(
    std::string_view body);

// The URI of one element of "videos": "gcsUri" when the element has it, else "url"; only a
// string counts.
[[nodiscard]] std::optional<std::string> read_video_uri(const json::Value& element);

// The pause before poll number `poll` (from 0): 100 ms, then each 1.5 times the one before, never
// more than 10 s. Operations take minutes; a steady short pause would only draw rate limits.
[[nodiscard]] std::chrono::milliseconds poll_delay(std::uint32_t poll) noexcept;

}  // namespace qelvo::providers::google::detail
