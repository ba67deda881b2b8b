/*
 * Turns call options into the JSON body of a generateContent request, with the warnings gathered
 * on the way. Provider members are checked first, then the prompt, the generation settings and the
 * tools are converted in turn, and the first failure ends the build. One RequestSchemas serves
 * both the response format and the tools, so its warnings are collected only after both. The
 * caller's body overrides are merged last. The Vertex variant runs the same build with its own
 * file, schema and signature rules, then checks its own members.
 */
#include "providers/google/request.hpp"

#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/google/convert.hpp"
#include "providers/google/detail/option_members.hpp"
#include "providers/google/model_traits.hpp"
#include "providers/google/schema.hpp"
#include "providers/google/tools.hpp"

namespace qelvo::providers::google {

namespace {

// Checks the call's, every message's, part's and function tool's members that the API reads
// (`own`; `part` for a part's).
std::optional<core::CoreError> check_members(const core::CallOptions& options,
                                             std::span<const adapter::MemberSource> own,
                                             std::span<const adapter::MemberSource> part,
                                             std::vector<core::Warning>& warnings) {
  // The call's own members come first; an error there returns before the prompt and the tools are
  // looked at.
  if (core::Result<adapter::Member> call =
          adapter::read_member(options.provider_options, own, "", warnings);
      !call)
    return std::move(call.error());
  return adapter::check_prompt_and_tool_members(options, {own, part}, own, warnings);
}

json::Value one_member(std::string_view key, json::Value value) {
  json::Object out;
  out.push_back(std::string(key), std::move(value));
  return json::Value(std::move(out));
}

// Six efforts fall onto four levels: None shares "minimal", as no lower level is sent, while
// ProviderDefault and XHigh leave the switch and end at "high".
std::string_view thinking_level(core::ReasoningEffort effort) {
  switch (effort) {
    case core::ReasoningEffort::None:
    case core::ReasoningEffort::Minimal:
      return "minimal";
    case core::ReasoningEffort::Low:
      return "low";
    case core::ReasoningEffort::Medium:
      return "medium";
    case core::ReasoningEffort::ProviderDefault:
    case core::ReasoningEffort::High:
    case core::ReasoningEffort::XHigh:
      break;
  }
  return "high";
}

// At most what every 2.5 model takes (24576); "none" is 0, which turns thinking off.
constexpr adapter::EffortBudgets kGemini25Budgets{512, 2048, 8192, 16384, 24576};

// A response format's name and description have no member of their own in the request: each goes
// into the root of its schema, as the schema's "title" and "description", unless the schema says
// otherwise there or there is no schema object to hold it; then it is warned about.
void place_format_annotation(json::Value* schema, std::string_view keyword,
                             const std::optional<std::string>& given, std::string_view setting,
                             std::string_view provider, std::vector<core::Warning>& warnings) {
  if (!given) return;
  std::string_view why = "the format has no schema object to hold it";
  if (schema != nullptr && schema->is_object()) {
    const json::Value* own = schema->find(keyword);
    if (own == nullptr) {
      schema->as_object().set(std::string(keyword), *given);
      return;
    }
    // The schema already says the same, so nothing is lost and no warning is due.
    if (own->is_string() && own->as_string() == *given) return;
    why = "the schema has one of its own";
  }
  // The text after the dot names the field, so "responseFormat.name" is reported as "name". A
  // setting without a dot would be shown whole, because npos + 1 wraps to 0.
  warnings.push_back(core::Warning::unsupported(
      std::string(setting),
      fmt::format("{} takes a response format's {} only as its schema's `{}`, and {}: it is not "
                  "sent",
                  provider, setting.substr(setting.find('.') + 1), keyword, why)));
}

// Adds a member only for a setting the caller gave, so a call with none returns an empty object,
// which the builder then leaves out of the body. Fails only when the response schema cannot be
// prepared.
core::Result<json::Object> generation_config(std::string_view model_id,
                                             const core::CallOptions& options,
                                             RequestSchemas& schemas,
                                             std::vector<core::Warning>& warnings) {
  json::Object config;
  if (options.max_output_tokens) config.set("maxOutputTokens", *options.max_output_tokens);
  if (options.temperature) config.set("temperature", *options.temperature);
  if (options.top_p) config.set("topP", *options.top_p);
  if (options.top_k) config.set("topK", *options.top_k);
  if (options.presence_penalty) config.set("presencePenalty", *options.presence_penalty);
  if (options.frequency_penalty) config.set("frequencyPenalty", *options.frequency_penalty);
  // A list that is given but empty is still sent, as an empty array.
  if (options.stop_sequences) {
    json::Array stops;
    for (const std::string& stop : *options.stop_sequences)
      stops.emplace_back(stop);
    config.set("stopSequences", std::move(stops));
  }
  if (options.seed) config.set("seed", *options.seed);
  if (std::optional<core::ReasoningEffort> effort =
          core::requested_reasoning_effort(options.reasoning)) {
    // A model that takes no thinking configuration gives nothing here; the warning has already
    // been added, and the call goes on without the member.
    if (std::optional<json::Value> thinking = thinking_config(model_id, *effort, warnings))
      config.set("thinkingConfig", std::move(*thinking));
  }
  if (options.response_format) {
    if (const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format)) {
      // Set even when the format has no schema: the caller then asks for JSON of any shape.
      config.set("responseMimeType", "application/json");
      std::optional<GeminiSchema> schema;
      if (format->schema) {
        core::Result<GeminiSchema> prepared = schemas.prepare_response(*format->schema);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        schema = std::move(*prepared);
      }
      // Points into `schema`, so the annotations below change the very value that is sent. It is
      // null for a missing or a null schema, and then a given name or description ends as a
      // warning.
      json::Value* root = schema && !schema->schema.is_null() ? &schema->schema : nullptr;
      const std::string_view provider = schemas.rules().provider;
      place_format_annotation(root, "title", format->name, "responseFormat.name", provider,
                              warnings);
      place_format_annotation(root, "description", format->description,
                              "responseFormat.description", provider, warnings);
      // The schema is moved out only now, after both annotations were written through `root`. Its
      // `json_schema` flag picks which of the two request members carries it.
      if (root != nullptr)
        config.set(schema->json_schema ? "responseJsonSchema" : "responseSchema",
                   std::move(schema->schema));
    }
  }
  return config;
}

}  // namespace

// Newer generations get a named level, 2.5 models a token budget, and older ones nothing but a
// warning. With effort None, "gemini-3-flash" gets "minimal", "gemini-2.5-flash" a budget of 0 and
// "gemini-2.5-pro" one of 128.
std::optional<json::Value> thinking_config(std::string_view model_id, core::ReasoningEffort effort,
                                           std::vector<core::Warning>& warnings) {
  const GeminiModelTraits traits = classify_gemini_model(model_id);
  const std::string_view asked = core::display_reasoning_effort(effort);
  // This test has to come before the 2.5 one: the newest models carry that flag too and would
  // otherwise be sent a budget.
  if (traits.is_gemini_3_or_newer) {
    if (effort == core::ReasoningEffort::None)
      warnings.push_back(core::Warning::compatibility(
          "reasoning",
          "Gemini 3 models cannot turn thinking off: the least level, \"minimal\", "
          "is sent for \"none\""));
    return one_member("thinkingLevel", json::Value(thinking_level(effort)));
  }
  if (traits.is_gemini_2_5_or_newer) {
    // An effort without a budget counts as 0, the same as none.
    std::uint32_t budget = adapter::effort_budget(effort, kGemini25Budgets).value_or(0);
    if (budget == 0 && traits.is_pro) {
      budget = 128;
      warnings.push_back(core::Warning::compatibility(
          "reasoning",
          "Gemini 2.5 Pro cannot turn thinking off: the least budget, 128 tokens, "
          "is sent for \"none\""));
    }
    return one_member("thinkingBudget", json::Value(budget));
  }
  warnings.push_back(core::Warning::unsupported(
      "reasoning", fmt::format("reasoning \"{}\" is not supported by {}: only the Gemini 2.5 and "
                               "later models take a thinking configuration",
                               asked, model_id)));
  return std::nullopt;
}

core::Result<GoogleRequest> build_google_request(std::string_view model_id,
                                                 const core::CallOptions& options,
                                                 const FileRules& files,
                                                 const SchemaRules& schema_rules,
                                                 const adapter::SignatureFamily& signatures) {
  // Kept apart from the main list because the check runs before the prompt is converted; these
  // warnings are added after those of the prompt and the generation settings.
  std::vector<core::Warning> member_warnings;
  if (std::optional<core::CoreError> refused = check_members(
          options, detail::kGeminiMembers, detail::kGeminiPartMembers, member_warnings))
    return std::unexpected(std::move(*refused));
  core::Result<GooglePrompt> converted = convert_google_prompt(options.prompt, files, signatures);
  if (!converted) return std::unexpected(std::move(converted.error()));
  GooglePrompt& prompt = *converted;
  // Only Gemini 3 asks each call of the current turn for a signature; older models are sent the
  // calls as they were.
  if (classify_gemini_model(model_id).is_gemini_3_or_newer) sign_unsigned_calls(prompt.contents);
  // Takes only the warnings; the contents and the system instruction stay in `prompt` until the
  // body is assembled.
  std::vector<core::Warning> warnings = std::move(prompt.warnings);
  // Has to outlive both the generation settings and the tool preparation, which share it by
  // reference.
  RequestSchemas schemas(schema_rules);
  core::Result<json::Object> built_config = generation_config(model_id, options, schemas, warnings);
  if (!built_config) return std::unexpected(std::move(built_config.error()));
  warnings.insert(warnings.end(), std::make_move_iterator(member_warnings.begin()),
                  std::make_move_iterator(member_warnings.end()));
  json::Object config = std::move(*built_config);
  core::Result<PreparedTools> prepared =
      prepare_google_tools(options.tools, options.tool_choice, model_id, schemas);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedTools tools = std::move(*prepared);

  json::Object body;
  body.set("contents", std::move(prompt.contents));
  if (prompt.system_instruction)
    body.set("systemInstruction", std::move(*prompt.system_instruction));
  // Optional members are left out rather than sent empty; only "contents" is always set.
  if (!config.empty()) body.set("generationConfig", std::move(config));
  if (tools.tools) body.set("tools", std::move(*tools.tools));
  if (tools.tool_config) body.set("toolConfig", std::move(*tools.tool_config));
  warnings.insert(warnings.end(), std::make_move_iterator(tools.warnings.begin()),
                  std::make_move_iterator(tools.warnings.end()));
  for (core::Warning& dropped : schemas.warnings())
    warnings.push_back(std::move(dropped));
  GoogleRequest request{json::Value(std::move(body)), std::move(warnings)};
  // Merged into the finished body, so an override wins over any member set above. The warnings
  // were settled before this and do not reflect what it changes.
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

// The shared build checks the Gemini members as well, so a call can be refused by either set.
core::Result<GoogleRequest> build_vertex_request(std::string_view model_id,
                                                 const core::CallOptions& options) {
  core::Result<GoogleRequest> request =
      build_google_request(model_id, options, kVertexFiles, kVertexSchemas, kVertexSignatures);
  if (request) {
    // Reached only with a built request, whose warning list it extends, so the Vertex member
    // warnings come last. One table serves both the parts and everything else. A refusal here
    // discards the finished body.
    if (std::optional<core::CoreError> refused = check_members(
            options, detail::kVertexMembers, detail::kVertexMembers, request->warnings))
      return std::unexpected(std::move(*refused));
  }
  return request;
}

}  // namespace qelvo::providers::google
