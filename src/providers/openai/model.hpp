#pragma once

// The chat-completions language model of every OpenAI-compatible endpoint: its protocol
// (protocol.hpp) run by the kit's runner; and the headers every OpenAI endpoint is sent.

#include <optional>
#include <string>

#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

// A chat model with its own copy of the configuration. The model id is not checked; only the
// endpoint judges it.
[[nodiscard]] core::LanguageModel create_openai_model(OpenAIConfig config, std::string model_id);

// "Authorization: Bearer <key>", "OpenAI-Organization" and "OpenAI-Project" when set, then the
// configured headers, then the call's, each replacing one of exactly the same name.
[[nodiscard]] core::HeaderMap build_openai_headers(
    const OpenAIConfig& config, const std::optional<core::HeaderMap>& call_headers = std::nullopt);

}  // namespace qelvo::providers::openai
