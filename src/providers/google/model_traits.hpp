#pragma once

// What a Gemini model id says about the model's generation, for the tool preparation: which of
// Google's built-in tools the model takes, and whether it may mix them with function tools.

#include <string_view>

namespace qelvo::providers::google {

struct GeminiModelTraits {
  bool is_gemini_2_or_newer = false;    // search, URL context, code execution, Maps
  bool is_gemini_2_5_or_newer = false;  // file search
  bool is_gemini_3_or_newer = false;    // function tools beside built-in tools
  bool is_pro = false;                  // a Pro model, whose thinking cannot be turned off
};

// Reads the id only, without regard to case. A Gemini id that names no "gemini-2" generation
// (Gemini 3, but also "gemini-exp-1206" or "gemini-flash-latest") counts as the newest.
[[nodiscard]] GeminiModelTraits classify_gemini_model(std::string_view model_id);

}  // namespace qelvo::providers::google
