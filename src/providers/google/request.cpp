#include "providers/google/request.hpp"

#include <utility>

#include "providers/google/convert.hpp"
#include "providers/google/schema.hpp"
#include "providers/google/tools.hpp"

namespace qelvo::providers::google {

namespace {

core::Result<json::Object> generation_config(const core::CallOptions& options) {
  json::Object config;
  if (options.max_output_tokens) config.set("maxOutputTokens", *options.max_output_tokens);
  if (options.temperature) config.set("temperature", *options.temperature);
  if (options.top_p) config.set("topP", *options.top_p);
  if (options.top_k) config.set("topK", *options.top_k);
  if (options.presence_penalty) config.set("presencePenalty", *options.presence_penalty);
  if (options.frequency_penalty) config.set("frequencyPenalty", *options.frequency_penalty);
  if (options.stop_sequences) {
    json::Array stops;
    for (const std::string& stop : *options.stop_sequences)
      stops.emplace_back(stop);
    config.set("stopSequences", std::move(stops));
  }
  if (options.seed) config.set("seed", *options.seed);
  if (options.response_format) {
    if (const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format)) {
      config.set("responseMimeType", "application/json");
      if (format->schema) {
        core::Result<GeminiSchema> schema = prepare_gemini_schema(*format->schema);
        if (!schema) return std::unexpected(std::move(schema.error()));
        if (!schema->schema.is_null())
          config.set(schema->json_schema ? "responseJsonSchema" : "responseSchema",
                     std::move(schema->schema));
      }
    }
  }
  return config;
}

}  // namespace

core::Result<GoogleRequest> build_google_request(std::string_view model_id,
                                                 const core::CallOptions& options,
                                                 const FileRules& files) {
  core::Result<GooglePrompt> converted = convert_google_prompt(options.prompt, files);
  if (!converted) return std::unexpected(std::move(converted.error()));
  GooglePrompt& prompt = *converted;
  core::Result<json::Object> built_config = generation_config(options);
  if (!built_config) return std::unexpected(std::move(built_config.error()));
  json::Object config = std::move(*built_config);
  core::Result<PreparedTools> prepared =
      prepare_google_tools(options.tools, options.tool_choice, model_id);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedTools tools = std::move(*prepared);

  json::Object body;
  body.set("contents", std::move(prompt.contents));
  if (prompt.system_instruction)
    body.set("systemInstruction", std::move(*prompt.system_instruction));
  if (!config.empty()) body.set("generationConfig", std::move(config));
  if (tools.tools) body.set("tools", std::move(*tools.tools));
  if (tools.tool_config) body.set("toolConfig", std::move(*tools.tool_config));
  return GoogleRequest{std::move(body), std::move(tools.warnings)};
}

core::Result<json::Value> build_vertex_request(std::string_view model_id,
                                               const core::CallOptions& options) {
  core::Result<GoogleRequest> request = build_google_request(model_id, options, kVertexFiles);
  if (!request) return std::unexpected(std::move(request.error()));
  return std::move(request->body);
}

}  // namespace qelvo::providers::google
