#pragma once
// What the OpenAI multimodal models share: the bytes of an inline payload, the counts they read
// from replies, and the model record they are made of. The keys each reads under "openai" are in
// detail/media_members.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

// The body of a JSON media request and the warnings of what it does not carry.
struct MediaBody {
  json::Value body;
  std::vector<core::Warning> warnings;
};

// The bytes of a payload: Binary as it is, Base64 decoded (standard alphabet, canonical padding).
// Text that does not decode is the caller's fault: InvalidArgument "invalid base64: ...".
[[nodiscard]] core::Result<std::string> payload_bytes(const core::FileBytes& payload);

// A non-negative JSON integer narrowed to its low 32 bits; nullopt for anything else (a float
// such as 7.0 included).
[[nodiscard]] std::optional<std::uint32_t> low_u32(const json::Value* value);

// The model id and configuration of an OpenAI image, speech or embedding model.
struct OpenAIModelRecord {
  std::string model_id;
  OpenAIConfig config;
};

[[nodiscard]] OpenAIModelRecord new_openai_model(std::string model_id, OpenAIConfig config);

}  // namespace qelvo::providers::openai
