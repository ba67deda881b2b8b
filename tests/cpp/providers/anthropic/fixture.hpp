#pragma once

// Call options built the way the binding builds them, and what the request builder made of
// them rendered as wire text, so that tests compare bodies byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "providers/anthropic/convert.hpp"
#include "testing/call_options.hpp"

namespace qelvo::providers::anthropic::testing {

using qelvo::testing::call_options;

inline std::string warnings_text(const std::vector<core::Warning>& warnings) {
  std::string out;
  for (const core::Warning& warning : warnings) {
    if (!out.empty()) out += " | ";
    out += json::to_text(warning);
  }
  return out;
}

inline std::string betas_text(const BetaSet& betas) {
  std::string out;
  for (const std::string& beta : betas) {
    if (!out.empty()) out += ",";
    out += beta;
  }
  return out;
}

struct Built {
  std::string body;
  std::string warnings;
  std::string betas;
};

inline Built build(std::string_view model_id, const core::CallOptions& options,
                   bool stream = false) {
  auto request = build_messages_request(model_id, options, stream);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().to_string());
  if (!request) return {};
  return {json::write(request->body), warnings_text(request->warnings), betas_text(request->betas)};
}

// The display text of the error the builder returns.
inline std::string build_error(std::string_view model_id, const core::CallOptions& options) {
  auto request = build_messages_request(model_id, options, false);
  EXPECT_FALSE(request.has_value());
  return request ? std::string() : request.error().to_string();
}

}  // namespace qelvo::providers::anthropic::testing
