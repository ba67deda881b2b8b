#pragma once

// Call options built the way the binding builds them: the caller's prompt and options JSON
// through the core readers.

#include <gtest/gtest.h>

#include <string_view>

#include "core/types/options.hpp"
#include "core/types/prompt.hpp"
#include "testing/json_text.hpp"

namespace qelvo::testing {

inline core::CallOptions call_options(std::string_view prompt_json,
                                      std::string_view opts_json = "{}") {
  auto prompt = core::read_model_prompt(parse(prompt_json));
  EXPECT_TRUE(prompt.has_value()) << prompt_json;
  auto options = core::read_generate_text_options(opts_json);
  EXPECT_TRUE(options.has_value()) << opts_json << (options ? "" : options.error().to_string());
  return core::form_call_options(std::move(*prompt), std::move(*options));
}

}  // namespace qelvo::testing
