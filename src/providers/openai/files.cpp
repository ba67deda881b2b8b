/*
 * Uploads a file as a multipart form and maps the JSON reply to a provider reference with
 * metadata. The upload reads the options into a form, encodes it, posts the bytes and then maps
 * the reply, stopping at the first error. The call's options are used on both sides: they supply
 * the form's content and fill in what the result takes from the caller. Warnings gathered while
 * the form is built are attached only to a successful result.
 */
#include "providers/openai/files.hpp"

#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/openai/detail/media.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {
core::Result<encoding::FormData> openai_upload_form(const core::UploadFileCallOptions& options,
                                                    std::vector<core::Warning>& warnings) {
  core::Result<adapter::Member> openai = adapter::read_member(
      options.provider_options, kOpenAIProviderName, kUploadMemberKeys, warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  // Without a "purpose" option the form says "assistants". The text is copied into a string of its
  // own, which the form then takes over.
  std::string purpose(
      openai->get(kUploadMemberKeys.string("purpose")).value_or(std::string_view("assistants")));
  const std::optional<std::uint64_t> expires_after =
      openai->get(kUploadMemberKeys.count("expiresAfter"));
  std::string content;
  // Text is sent as it stands; any other alternative is taken to be Data, whose payload may need
  // base64 decoding and can therefore fail.
  if (const auto* text = std::get_if<core::UploadFileData::Text>(&options.data)) {
    content = text->text;
  } else {
    core::Result<std::string> bytes =
        payload_bytes(std::get<core::UploadFileData::Data>(options.data).data);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    content = std::move(*bytes);
  }
  encoding::FormData form;
  form.add_text("purpose", std::move(purpose));
  // The endpoint's expiration policy is an object, which a form sends field by field; its one
  // anchor is the file's creation.
  if (expires_after) {
    // An expiresAfter of 3600 becomes two fields, the anchor "created_at" and the seconds "3600";
    // without the option neither field is sent.
    form.add_text("expires_after[anchor]", "created_at");
    form.add_text("expires_after[seconds]", std::to_string(*expires_after));
  }
  // "blob" is only the name in the form: when neither the caller nor the reply names the file, the
  // result's filename stays absent.
  form.add_file("file", options.filename.value_or("blob"), options.media_type, std::move(content));
  return form;
}

core::Result<core::UploadFileResult> map_openai_upload_reply(
    std::string_view body, const core::UploadFileCallOptions& options) {
  json::Expected<OpenAIFilesResponse> reply = json::from_text<OpenAIFilesResponse>(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  json::Object metadata;
  // Only members present in the reply are copied, so a caller can tell an absent value from a zero
  // or empty one. With none present, "openai" still maps to an empty object.
  if (reply->filename) metadata.set("filename", json::Value(*reply->filename));
  if (reply->purpose) metadata.set("purpose", json::Value(*reply->purpose));
  if (reply->bytes) metadata.set("bytes", json::Value(*reply->bytes));
  if (reply->created_at) metadata.set("createdAt", json::Value(*reply->created_at));
  if (reply->status) metadata.set("status", json::Value(*reply->status));
  if (reply->expires_at) metadata.set("expiresAt", json::Value(*reply->expires_at));

  core::UploadFileResult result;
  result.provider_reference.emplace("openai", reply->id);
  result.media_type = options.media_type;
  // The name in the reply wins over the one the caller gave.
  result.filename = reply->filename ? reply->filename : options.filename;
  result.provider_metadata =
      core::ProviderMetadataMap{{"openai", json::Value(std::move(metadata))}};
  return result;
}

core::Task<core::Result<core::UploadFileResult>> OpenAIFilesModel::upload_file(
    const core::UploadFileCallOptions& options) const {
  std::vector<core::Warning> warnings;
  core::Result<encoding::FormData> form = openai_upload_form(options, warnings);
  if (!form) co_return std::unexpected(std::move(form.error()));
  // The bytes and the content type come from one encoding and must be sent together, since the
  // content type carries the boundary that separates the parts.
  encoding::FormData::Encoded encoded = form->encode();
  adapter::ProviderRequest request;
  request.url = config_.base_url + "/files";
  for (auto& [name, value] : build_openai_headers(config_))
    request.headers.emplace_back(name, value);
  request.body = http::RawBody{std::move(encoded.bytes), std::move(encoded.content_type)};
  request.retry = config_.retry_settings;
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // `options` is read again here, after the await, so the caller must keep it alive until the task
  // finishes.
  core::Result<core::UploadFileResult> result = map_openai_upload_reply(response->body, options);
  if (result) result->warnings = std::move(warnings);
  co_return result;
}

core::FilesModel new_openai_files(OpenAIConfig config) {
  return std::make_shared<OpenAIFilesModel>(std::move(config));
}

}  // namespace qelvo::providers::openai
