#pragma once

// Builds call options the way the binding does (caller JSON through the core readers) and
// compares JSON documents as compact text, so that key order is part of every comparison.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::google::testing {

inline json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// The compact text of a JSON document given in any spacing.
inline std::string compact(std::string_view text) {
  return json::write(parse(text));
}

inline core::CallOptions call_options(std::string_view prompt_json,
                                      std::string_view opts_json = "{}") {
  auto prompt = core::read_model_prompt(parse(prompt_json));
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

}  // namespace qelvo::providers::google::testing
