#pragma once

// Builds call options the way the binding does (caller JSON through the core readers) and
// renders what the request builder made of them, so the tests compare wire text byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "providers/openai/request.hpp"

namespace qelvo::providers::openai::testing {

inline core::CallOptions call_options(std::string_view prompt_json,
                                      std::string_view opts_json = "{}") {
  auto prompt_value = json::parse(prompt_json);
  EXPECT_TRUE(prompt_value.has_value()) << prompt_json;
  auto prompt = core::read_model_prompt(std::move(*prompt_value));
  EXPECT_TRUE(prompt.has_value()) << prompt_json;
  auto options = core::read_generate_text_options(opts_json);
  EXPECT_TRUE(options.has_value()) << opts_json;
  return core::form_call_options(std::move(*prompt), std::move(*options));
}

// "feature: details" per warning, joined by " | "; a warning without details is its feature.
inline std::string warnings_text(const std::vector<core::Warning>& warnings) {
  std::string out;
  for (const core::Warning& warning : warnings) {
    if (!out.empty()) out += " | ";
    const auto& unsupported = std::get<core::Warning::Unsupported>(warning);
    out += unsupported.feature;
    if (unsupported.details) out += ": " + *unsupported.details;
  }
  return out;
}

struct Built {
  std::string body;
  std::string warnings;
};

inline Built build(std::string_view model_id, const core::CallOptions& options, bool stream = false,
                   std::string_view provider = "openai", const ProviderProfile& profile = {}) {
  auto request = build_chat_completions_request(model_id, options, stream, provider, profile);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().to_string());
  if (!request) return {};
  return {json::write(request->body), warnings_text(request->warnings)};
}

}  // namespace qelvo::providers::openai::testing
