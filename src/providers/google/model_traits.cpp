/*
 * Derives a model's generation from its id by string tests alone, on a lowercased copy. Terms are
 * matched per path segment, so "models/gemini-2.5-pro" reads like the bare id.
 */
#include "providers/google/model_traits.hpp"

#include <string>

namespace qelvo::providers::google {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when `term` starts a path segment of `id` and ends there, or before a "-" or a ".".
bool at_segment(std::string_view id, std::string_view term) {
  // A slash at the very end leaves start equal to the size, where substr still gives an empty
  // view.
  for (std::size_t start = 0; start <= id.size();) {
    if (id.substr(start).starts_with(term)) {
      const std::size_t end = start + term.size();
      if (end == id.size() || id[end] == '-' || id[end] == '.') return true;
    }
    const std::size_t slash = id.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

GeminiModelTraits classify_gemini_model(std::string_view model_id) {
  const std::string id = lower(model_id);
  const std::string_view view(id);
  const bool gemini = view.starts_with("gemini-") || view.find("/gemini-") != std::string::npos;
  const std::size_t slash = view.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? view : view.substr(slash + 1);
  const bool legacy = at_segment(view, "gemini-1") || last == "gemini-pro" ||
                      last == "gemini-pro-vision" || at_segment(view, "gemini-robotics-er-1.5");
  // The "." counts as an end, so "gemini-2.5-pro" matches "gemini-2" as well as "gemini-2.5".
  const bool no_gemini_2 = !at_segment(view, "gemini-2");
  const bool has_gemini_2_5 = at_segment(view, "gemini-2.5");

  GeminiModelTraits traits;
  traits.is_pro = last.find("-pro") != std::string_view::npos;
  if (gemini && !legacy) {
    traits.is_gemini_2_or_newer = true;
    // For "gemini-2.0-flash" this is false and so is the 2.5 flag; for "gemini-3-pro" no
    // "gemini-2" is found, so all three generation flags are true.
    traits.is_gemini_3_or_newer = no_gemini_2;
    traits.is_gemini_2_5_or_newer = has_gemini_2_5 || no_gemini_2;
  } else {
    traits.is_gemini_2_or_newer = view.find("nano-banana") != std::string::npos;
    traits.is_gemini_2_5_or_newer = has_gemini_2_5;
  }
  return traits;
}

}  // namespace qelvo::providers::google
