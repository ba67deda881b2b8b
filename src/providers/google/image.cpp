/*
 * Carries one image call from options to result. A request built from the settings and the options
 * is posted, and the reply body is read into base64 images, metadata and usage. Building, posting
 * and reading can each fail, and the first error ends the call and is handed back as it is. The
 * model id decides between the Gemini and the Imagen form, for the request as well as for the
 * reply.
 */
#include "providers/google/image.hpp"

#include <memory>
#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/google/config.hpp"
#include "providers/google/detail/image_request.hpp"
#include "providers/google/detail/media_post.hpp"

namespace qelvo::providers::google {

std::string_view GoogleImageModel::provider() const noexcept {
  return kGoogleProviderId;
}

std::optional<std::uint32_t> GoogleImageModel::max_images_per_call() const noexcept {
  if (max_images_) return max_images_;
  return detail::is_gemini_image_model(settings_.model_id) ? 10u : 4u;
}

// The coroutine holds only a reference to options and uses this object after it resumes, so both
// must outlive the task.
core::Task<core::Result<core::ImageResult>> GoogleImageModel::generate(
    const core::ImageCallOptions& options) const {
  core::Result<detail::ImageRequest> built = detail::build_image_request(settings_, options);
  if (!built) co_return std::unexpected(std::move(built.error()));

  // Only url and body are moved out of built: its warnings are still needed once the reply is in.
  core::Result<http::HttpResponse> response = co_await detail::post_media_request(
      settings_.api_key, std::move(built->url), std::move(built->body), options.headers,
      options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));

  core::Result<detail::ImageReply> reply =
      detail::read_image_reply(detail::is_gemini_image_model(settings_.model_id), response->body);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  core::ImageResult result;
  result.images = core::GeneratedImages::Base64{std::move(reply->images)};
  result.warnings = std::move(built->warnings);
  // The optional must hold a map before emplace can reach into it.
  result.provider_metadata = core::ProviderMetadataMap{};
  result.provider_metadata->emplace("google", std::move(reply->google_metadata));
  result.response = core::MediaResponseMetadata{core::result_timestamp_now(), settings_.model_id,
                                                adapter::to_header_map(response->headers)};
  result.usage = reply->usage;
  co_return result;
}

core::ImageModel new_google_image_model(const GoogleConfig& config, std::string model_id) {
  return std::make_shared<const GoogleImageModel>(
      core::model_from_settings(std::move(model_id), config), std::nullopt);
}

}  // namespace qelvo::providers::google
