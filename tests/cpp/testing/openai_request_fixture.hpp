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
#include "testing/call_options.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::providers::openai::testing {

using qelvo::testing::call_options;
using qelvo::testing::warnings_text;

struct Built {
  std::string body;
  std::string warnings;
};

inline Built build(std::string_view model_id, const core::CallOptions& options, bool stream = false,
                   std::string_view provider = "openai",
                   const chat_completions::ProviderProfile& profile = {}) {
  auto request = chat_completions::build_chat_completions_request(model_id, options, stream,
                                                                  provider, profile);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().to_string());
  if (!request) return {};
  return {json::write(request->body), warnings_text(request->warnings)};
}

}  // namespace qelvo::providers::openai::testing
