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
#include "providers/chat_completions/request.hpp"
#include "providers/openai/config.hpp"
#include "providers/registry/builtin_registry.hpp"
#include "testing/call_options.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::providers::openai::testing {

using qelvo::testing::call_options;
using qelvo::testing::warnings_text;

struct Built {
  std::string body;
  std::string warnings;
};

// The dialect profile of a provider as the built-in registry holds it; OpenAI's own for a name
// without a row ("openai").
inline chat_completions::ProviderProfile profile_of(std::string_view provider) {
  const registry::RegistryEntry* row = registry::find_builtin_entry(provider);
  return row != nullptr ? row->profile : new_openai_config("").profile;
}

inline Built build(std::string_view model_id, const core::CallOptions& options, bool stream = false,
                   const chat_completions::ProviderProfile& profile = {}) {
  auto request = chat_completions::build_chat_completions_request(model_id, options, stream,
                                                                  profile, "openai");
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().to_string());
  if (!request) return {};
  return {json::write(request->body), warnings_text(request->warnings)};
}

}  // namespace qelvo::providers::openai::testing
