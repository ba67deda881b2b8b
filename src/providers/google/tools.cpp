/*
 * Turns a call's tool list and tool choice into the tool array and tool config of a Gemini
 * request. A list of function tools alone goes through one path. A list with any provider tool
 * goes through another, which looks each provider tool up in a table, checks it against the model,
 * and adds the functions only for Gemini 3 or newer. Tools that cannot be sent become warnings,
 * while a schema that cannot be prepared fails the whole call. Both paths prepare schemas through
 * the caller's RequestSchemas, which keeps the size bound and the dropped-keyword warnings across
 * tools.
 */
#include "providers/google/tools.hpp"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "provider_utils/adapter/call_warnings.hpp"
#include "providers/google/model_traits.hpp"
#include "providers/google/schema.hpp"

namespace qelvo::providers::google {

namespace {

// The lowest model generation that takes a tool. prepare_google_tools tests it with a two-way
// choice, so a further value would be treated as Gemini2_5 until that test is extended.
enum class Gate { Gemini2, Gemini2_5 };

struct BuiltinTool {
  std::string_view id;
  Gate gate;
  // The single member name of the tool object sent, as in {"urlContext": {}}.
  std::string_view key;
  bool passes_args;  // the tool object carries the tool's args; the others send {}
  // Goes into the warning when the model fails the gate.
  std::string_view details;
};

// The size is part of the type: an entry added without raising it does not compile, and one
// removed without lowering it leaves a blank entry that find_builtin still visits.
constexpr std::array<BuiltinTool, 6> kBuiltinTools{{
    {"google.google_search", Gate::Gemini2, "googleSearch", true,
     "Google Search requires Gemini 2.0 or newer."},
    {"google.enterprise_web_search", Gate::Gemini2, "enterpriseWebSearch", false,
     "Enterprise Web Search requires Gemini 2.0 or newer."},
    {"google.url_context", Gate::Gemini2, "urlContext", false,
     "The URL context tool is not supported with other Gemini models than Gemini 2."},
    {"google.code_execution", Gate::Gemini2, "codeExecution", false,
     "The code execution tool is not supported with other Gemini models than Gemini 2."},
    {"google.file_search", Gate::Gemini2_5, "fileSearch", true,
     "The file search tool is only supported with Gemini 2.5 models and Gemini 3 models."},
    {"google.google_maps", Gate::Gemini2, "googleMaps", false,
     "The Google Maps grounding tool is not supported with Gemini models other than Gemini 2 or "
     "newer."},
}};

// Matches the whole id exactly. The pointer refers to the constant table, so it stays valid for
// the life of the program; null means the id is unknown.
const BuiltinTool* find_builtin(std::string_view id) {
  for (const BuiltinTool& tool : kBuiltinTools) {
    if (tool.id == id) return &tool;
  }
  return nullptr;
}

json::Value one_key(std::string_view key, json::Value value) {
  json::Object object;
  object.set(std::string(key), std::move(value));
  return object;
}

// Reads only the flag, never the schema, so callers may move the schema out in the same expression
// whatever order the arguments are evaluated in.
std::string parameters_key(const GeminiSchema& schema) {
  return schema.json_schema ? "parametersJsonSchema" : "parameters";
}

// "mode" and, for a named tool, "allowedFunctionNames".
json::Value function_calling_config(const core::ToolChoice& choice, std::string_view automatic,
                                    std::string_view forced) {
  json::Object config;
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      config.set("mode", automatic);
      break;
    case core::ToolChoice::Kind::None:
      config.set("mode", "NONE");
      break;
    // Both force a call with the same mode; only the name list added below tells them apart.
    case core::ToolChoice::Kind::Required:
    case core::ToolChoice::Kind::Tool:
      config.set("mode", forced);
      break;
  }
  // For a tool named "lookup" and a forced mode of "ANY" the result is {"mode": "ANY",
  // "allowedFunctionNames": ["lookup"]}.
  if (choice.kind == core::ToolChoice::Kind::Tool) {
    json::Array names;
    names.emplace_back(choice.tool_name);
    config.set("allowedFunctionNames", std::move(names));
  }
  return config;
}

// The index counts positions in the caller's full list: a function after one provider tool is
// "tools[1].input_schema", though it is the first function declared.
std::string schema_path(std::size_t index) {
  return fmt::format("tools[{}].input_schema", index);
}

// A function declaration has no member for examples of its input.
void warn_input_examples(const core::FunctionTool& function, std::string_view provider,
                         std::vector<core::Warning>& warnings) {
  if (!function.input_examples || function.input_examples->empty()) return;
  warnings.push_back(core::Warning::unsupported(
      "input_examples", fmt::format("{} function declarations have no input examples: those of "
                                    "tool `{}` are not sent",
                                    provider, function.name)));
}

// The declarations of function tools sent alone: "parameters" stays even when it is null.
// "ANY" already holds the calls to their schemas; "VALIDATED" does so without forcing a call.
core::Result<PreparedTools> prepare_function_tools(const std::vector<core::Tool>& tools,
                                                   const core::ToolChoice& choice,
                                                   RequestSchemas& schemas) {
  PreparedTools out;
  json::Array declarations;
  bool any_strict = false;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // Throws for any other kind of tool, so the caller must have ruled out provider tools first.
    const auto& function = std::get<core::FunctionTool>(tools[i]);
    // The request has one mode for all its functions, so a single strict tool moves every one of
    // them to "VALIDATED".
    if (function.strict.value_or(false)) any_strict = true;
    warn_input_examples(function, schemas.rules().provider, out.warnings);
    json::Object declaration;
    declaration.set("name", function.name);
    core::Result<GeminiSchema> parameters = schemas.prepare(function.input_schema, schema_path(i));
    if (!parameters) return std::unexpected(std::move(parameters.error()));
    declaration.set(parameters_key(*parameters), std::move(parameters->schema));
    declaration.set("description", function.description.value_or(std::string()));
    declarations.emplace_back(std::move(declaration));
  }
  out.tools.emplace();
  // All functions share one tool object, rather than one object each.
  out.tools->push_back(one_key("functionDeclarations", std::move(declarations)));
  // Matters only for the Auto choice; the other choices ignore it.
  const std::string_view relaxed = any_strict ? "VALIDATED" : "AUTO";
  out.tool_config =
      one_key("functionCallingConfig", function_calling_config(choice, relaxed, "ANY"));
  return out;
}

}  // namespace

core::Result<std::optional<json::Value>> convert_google_tool(const core::Tool& tool,
                                                             RequestSchemas& schemas,
                                                             std::string_view path) {
  const auto* function = std::get_if<core::FunctionTool>(&tool);
  // An empty optional is a success that means "nothing to declare", distinct from the error
  // returned for a bad schema.
  if (function == nullptr) return std::nullopt;
  json::Object declaration;
  declaration.set("name", function->name);
  declaration.set("description", function->description.value_or(std::string()));
  core::Result<GeminiSchema> parameters = schemas.prepare(function->input_schema, path);
  if (!parameters) return std::unexpected(std::move(parameters.error()));
  // A null schema leaves the key out here, whereas prepare_function_tools sends it as null.
  if (!parameters->schema.is_null())
    declaration.set(parameters_key(*parameters), std::move(parameters->schema));
  return json::Value(std::move(declaration));
}

std::vector<core::FunctionTool> collect_function_tools(const std::vector<core::Tool>& tools) {
  std::vector<core::FunctionTool> out;
  for (const core::Tool& tool : tools) {
    if (const auto* function = std::get_if<core::FunctionTool>(&tool)) out.push_back(*function);
  }
  return out;
}

core::Result<PreparedTools> prepare_google_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice,
    std::string_view model_id, RequestSchemas& schemas) {
  const GeminiModelTraits traits = classify_gemini_model(model_id);
  // Without tools the choice is not looked at, so even Required yields no config.
  if (!tools || tools->empty()) return PreparedTools{};

  bool has_function = false;
  bool has_provider = false;
  for (const core::Tool& tool : *tools) {
    if (std::holds_alternative<core::FunctionTool>(tool))
      has_function = true;
    else
      has_provider = true;
  }
  if (!has_provider) return prepare_function_tools(*tools, choice, schemas);

  PreparedTools out;
  // Only warns; the functions are left out because the combining branch below is skipped for these
  // models. With a file search tool and a function on Gemini 2.5, just the file search goes out.
  if (has_function && !traits.is_gemini_3_or_newer)
    out.warnings.push_back(
        core::Warning::unsupported("combination of function and provider-defined tools"));

  json::Array provider_tools;
  for (const core::Tool& tool : *tools) {
    const auto* provider = std::get_if<core::ProviderTool>(&tool);
    if (provider == nullptr) continue;
    const BuiltinTool* builtin = find_builtin(provider->id);
    // An unknown or unsupported tool is skipped with a warning, and the remaining tools are still
    // sent.
    if (builtin == nullptr) {
      out.warnings.push_back(adapter::unknown_provider_tool(*provider));
      continue;
    }
    const bool supported = builtin->gate == Gate::Gemini2 ? traits.is_gemini_2_or_newer
                                                          : traits.is_gemini_2_5_or_newer;
    if (!supported) {
      out.warnings.push_back(
          adapter::unknown_provider_tool(*provider, std::string(builtin->details)));
      continue;
    }
    provider_tools.push_back(
        one_key(builtin->key, builtin->passes_args ? provider->args : json::Value(json::Object())));
  }

  if (traits.is_gemini_3_or_newer && has_function) {
    // Without a built-in tool left there is nothing to combine with: nothing is sent at all.
    if (provider_tools.empty()) return out;
    json::Array declarations;
    for (std::size_t i = 0; i < tools->size(); ++i) {
      const core::Tool& tool = (*tools)[i];
      if (const auto* function = std::get_if<core::FunctionTool>(&tool))
        warn_input_examples(*function, schemas.rules().provider, out.warnings);
      // Provider tools in the list come back empty here and are passed over, having been added
      // above.
      core::Result<std::optional<json::Value>> declaration =
          convert_google_tool(tool, schemas, schema_path(i));
      if (!declaration) return std::unexpected(std::move(declaration.error()));
      if (*declaration) declarations.push_back(std::move(**declaration));
    }
    provider_tools.push_back(one_key("functionDeclarations", std::move(declarations)));
    out.tools = std::move(provider_tools);
    json::Object config;
    // The Auto choice gives "VALIDATED" here whether or not any function is strict.
    config.set("functionCallingConfig", function_calling_config(choice, "VALIDATED", "ANY"));
    config.set("includeServerSideToolInvocations", true);
    out.tool_config = json::Value(std::move(config));
    return out;
  }
  // Tools stay unset when every provider tool was refused. No config is set on this path, so the
  // tool choice has no effect.
  if (!provider_tools.empty()) out.tools = std::move(provider_tools);
  return out;
}

}  // namespace qelvo::providers::google
