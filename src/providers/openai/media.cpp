/*
 * Helpers for media models: they turn a file payload into raw bytes, read optional 32-bit counts
 * from JSON, and pair a model id with its configuration.
 */
#include <fmt/format.h>

#include "core/encoding/base64.hpp"
#include "providers/openai/detail/media.hpp"

namespace qelvo::providers::openai {

core::Result<std::string> payload_bytes(const core::FileBytes& payload) {
  // The string serves as a byte container and may hold zero bytes, so use its size and not a
  // terminator.
  if (const auto* binary = std::get_if<core::FileBytes::Binary>(&payload))
    return std::string(binary->bytes.begin(), binary->bytes.end());
  const std::string& text = std::get<core::FileBytes::Base64>(payload).text;
  std::optional<std::vector<std::uint8_t>> decoded = encoding::base64_decode_canonical(text);
  if (!decoded) {
    // The message gives the length of the text, not the text itself.
    return std::unexpected(core::CoreError::invalid_argument(fmt::format(
        "invalid base64: {} characters are not canonical padded standard base64", text.size())));
  }
  return std::string(decoded->begin(), decoded->end());
}

std::optional<std::uint32_t> low_u32(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::uint64_t> number = value->get_u64();
  if (!number) return std::nullopt;
  // Keeps the low 32 bits: 4294967297 gives 1.
  return static_cast<std::uint32_t>(*number);
}

OpenAIModelRecord new_openai_model(std::string model_id, OpenAIConfig config) {
  return OpenAIModelRecord{std::move(model_id), std::move(config)};
}

}  // namespace qelvo::providers::openai
