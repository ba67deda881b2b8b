#include "python/conventions.hpp"

#include "core/json/parse.hpp"
#include "python/args.hpp"
#include "python/exceptions.hpp"
#include "python/long_str.hpp"

namespace qelvo::python {

core::Result<core::ModelPrompt> parse_prompt_json(std::string_view text) {
  json::Expected<json::Value> value = json::parse(text);
  if (!value) {
    return std::unexpected(
        core::CoreError::json_parse("invalid prompt JSON: " + value.error().to_string()));
  }
  json::Value prompt = std::move(*value);
  if (prompt.is_object() && prompt.as_object().size() == 1) {
    if (json::Value* inner = prompt.find("prompt")) {
      json::Value unwrapped = std::move(*inner);
      prompt = std::move(unwrapped);
    }
  }
  json::Expected<core::ModelPrompt> read = core::read_model_prompt(std::move(prompt));
  if (!read) {
    return std::unexpected(
        core::CoreError::json_parse("invalid prompt: " + read.error().to_string()));
  }
  return std::move(*read);
}

core::Result<core::GenerateTextOptions> parse_generate_options(
    std::optional<std::string_view> text) {
  if (!text || is_absent_json(*text)) return core::GenerateTextOptions{};
  json::Expected<core::GenerateTextOptions> read = core::read_generate_text_options(*text);
  if (!read) {
    return std::unexpected(
        core::CoreError::json_parse("invalid options JSON: " + read.error().to_string()));
  }
  return std::move(*read);
}

PyObject* json_result(core::Result<std::string>& text, const char* context) {
  if (!text) {
    return raise(
        core::CoreError::json_parse(std::string(context) + ": " + text.error().to_string()));
  }
  return new_long_str(*text);
}

PyObject* raise(const core::CoreError& error) {
  raise_core_error(error);
  return nullptr;
}

}  // namespace qelvo::python
