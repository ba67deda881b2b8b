#include "providers/cohere/detail/chat_convert.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/part_placement.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "provider_utils/adapter/prompt_options.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/adapter/tool_result_file.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/detail/option_members.hpp"

#include <fmt/format.h>

namespace qelvo::providers::cohere {

namespace {

using core::ContentPart;

json::Value message(std::string_view role, json::Value content) {
  json::Object out;
  out.push_back("role", json::Value(role));
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

constexpr std::string_view kProvider = "Cohere";

json::Value image_item(std::string url) {
  json::Object image_url;
  image_url.push_back("url", json::Value(std::move(url)));
  json::Object item;
  item.push_back("type", json::Value("image_url"));
  item.push_back("image_url", json::Value(std::move(image_url)));
  return json::Value(std::move(item));
}

json::Value text_item(const std::string& text) {
  json::Object item;
  item.push_back("type", json::Value("text"));
  item.push_back("text", json::Value(text));
  return json::Value(std::move(item));
}

// A text file as a document of the request: {"data": {"text", "title"?}}.
json::Value document(const core::Bytes& bytes, const std::optional<std::string>& filename) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  json::Object data;
  data.push_back("text", json::Value(encoding::to_utf8_lossy(text)));
  if (filename) data.push_back("title", json::Value(*filename));
  json::Object out;
  out.push_back("data", json::Value(std::move(data)));
  return json::Value(std::move(out));
}

bool is_document(const json::Value& form) {
  return form.find("data") != nullptr;
}

// Cohere's chat reads images (inline as a data URL, or by URL) and, as documents, text files
// given inline; it has no form for other media, for linked documents or for uploaded files.
adapter::FilePartForm file_form(const adapter::FilePart& file) {
  if (file.reference != nullptr)
    return adapter::cannot_take("Cohere's chat takes no file references; send the file inline");
  if (file.is_top_level("image")) {
    if (file.url != nullptr) return image_item(*file.url);
    return image_item(file.data_url(file.exact_media_type()));
  }
  if (file.is_top_level("text") && file.is_inline()) {
    std::optional<core::Bytes> bytes = file.decoded();
    if (!bytes) return adapter::invalid_file_part("the data is not valid base64");
    return document(*bytes, *file.filename);
  }
  return adapter::cannot_take(
      "Cohere's chat takes images (inline or by URL) and inline text documents only");
}

// With an image the content is a list of items; without one it is the texts joined, and the
// item list (a second copy of every text) is never made.
core::Result<void> convert_user(const std::vector<ContentPart>& parts, CohereConvertedPrompt& out) {
  json::Array images;
  std::vector<std::size_t> image_at;  // the index in `parts` of each image item
  for (std::size_t i = 0; i < parts.size(); ++i) {
    core::Result<std::optional<json::Value>> form =
        adapter::convert_part(kProvider, parts[i], file_form,
                              [](const ContentPart&) -> core::Result<std::optional<json::Value>> {
                                return std::nullopt;
                              });
    if (!form) return std::unexpected(std::move(form.error()));
    if (!*form) continue;
    if (is_document(**form)) {
      out.documents.push_back(std::move(**form));
    } else {
      images.push_back(std::move(**form));
      image_at.push_back(i);
    }
  }
  if (images.empty()) {
    out.messages.push_back(message("user", json::Value(adapter::joined_text(parts))));
    return {};
  }
  json::Array items;
  std::size_t next_image = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (next_image < image_at.size() && image_at[next_image] == i) {
      items.push_back(std::move(images[next_image++]));
    } else if (const auto* t = std::get_if<ContentPart::Text>(&parts[i])) {
      if (!t->text.empty()) items.push_back(text_item(t->text));
    }
  }
  out.messages.push_back(message("user", json::Value(std::move(items))));
  return {};
}

// "{}" for a null input; otherwise the compact JSON text (a string input keeps its quotes).
std::string tool_arguments(const json::Value& input) {
  return input.is_null() ? std::string("{}") : json::write(input);
}

// The reasoning of an earlier answer, as the thinking items Cohere's assistant content takes.
json::Array thinking_items(const std::vector<ContentPart>& parts) {
  json::Array items;
  for (const ContentPart& part : parts) {
    const auto* reasoning = std::get_if<ContentPart::Reasoning>(&part);
    if (reasoning == nullptr || reasoning->text.empty()) continue;
    json::Object item;
    item.push_back("type", json::Value("thinking"));
    item.push_back("thinking", json::Value(reasoning->text));
    items.push_back(json::Value(std::move(item)));
  }
  return items;
}

// The texts of an assistant message: the one a Cohere answer gave as its tool plan (marked so)
// and every other.
struct AssistantTexts {
  std::string plan;
  std::string text;
};

bool marked_tool_plan(const std::optional<json::Value>& provider_options) {
  return adapter::prompt_member(provider_options, kCoherePartMembers)
      .get(kCoherePartKeys.boolean("toolPlan"))
      .value_or(false);
}

AssistantTexts assistant_texts(const std::vector<ContentPart>& parts) {
  AssistantTexts out;
  for (const ContentPart& part : parts) {
    const auto* text = std::get_if<ContentPart::Text>(&part);
    if (text == nullptr) continue;
    (marked_tool_plan(text->provider_options) ? out.plan : out.text) += text->text;
  }
  return out;
}

// A part marked as a tool plan where Cohere takes none: the plan goes beside an assistant
// message's tool calls, and is a text. Elsewhere the mark changes nothing, and says so.
void warn_stray_tool_plans(const std::vector<core::LanguageModelPromptMessage>& prompt,
                           std::vector<core::Warning>& warnings) {
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    const std::vector<ContentPart>& parts = prompt[i].content;
    const bool calls = prompt[i].role == core::MessageRole::Assistant &&
                       std::ranges::any_of(parts, [](const ContentPart& part) {
                         return std::holds_alternative<ContentPart::ToolCall>(part);
                       });
    for (std::size_t j = 0; j < parts.size(); ++j) {
      const ContentPart& part = parts[j];
      const bool text = std::holds_alternative<ContentPart::Text>(part);
      if ((calls && text) || !marked_tool_plan(adapter::part_provider_options(part))) continue;
      const std::string path =
          fmt::format("prompt[{}].content[{}].provider_options.cohere.toolPlan", i, j);
      warnings.push_back(core::Warning::unsupported(
          path, fmt::format("Cohere takes a tool plan only as a text beside an assistant "
                            "message's tool calls: `{}` is not one, and is sent without the mark",
                            path)));
    }
  }
}

void convert_assistant(const std::vector<ContentPart>& parts, CohereConvertedPrompt& out) {
  json::Array thinking = thinking_items(parts);
  json::Array calls;
  for (const ContentPart& part : parts) {
    const auto* call = std::get_if<ContentPart::ToolCall>(&part);
    if (call == nullptr) continue;
    json::Object function;
    function.push_back("name", json::Value(call->tool_name));
    function.push_back("arguments", json::Value(tool_arguments(call->input)));
    json::Object entry;
    entry.push_back("id", json::Value(call->tool_call_id));
    entry.push_back("type", json::Value("function"));
    entry.push_back("function", json::Value(std::move(function)));
    calls.push_back(json::Value(std::move(entry)));
  }
  if (calls.empty()) {
    std::string text = adapter::joined_text(parts);
    if (thinking.empty()) {
      out.messages.push_back(message("assistant", json::Value(std::move(text))));
      return;
    }
    // With reasoning the content is a list of items: the thinking, then the text.
    if (!text.empty()) thinking.push_back(text_item(text));
    out.messages.push_back(message("assistant", json::Value(std::move(thinking))));
    return;
  }
  json::Object msg;
  msg.push_back("role", json::Value("assistant"));
  // The plan a Cohere answer gave beside its calls goes back as its "tool_plan" (the
  // AssistantMessage of Cohere's SDK: tool_calls, tool_plan, content); any other text of the
  // turn is content, with the thinking.
  AssistantTexts texts = assistant_texts(parts);
  if (!texts.plan.empty()) msg.push_back("tool_plan", json::Value(std::move(texts.plan)));
  msg.push_back("tool_calls", json::Value(std::move(calls)));
  if (!texts.text.empty()) thinking.push_back(text_item(texts.text));
  if (!thinking.empty()) msg.push_back("content", json::Value(std::move(thinking)));
  out.messages.push_back(json::Value(std::move(msg)));
}

// The tool message of `result`, or the refusal of a file in it.
core::Result<json::Value> tool_message(const ContentPart::ToolResult& result,
                                       CohereConvertedPrompt& out) {
  if (core::Result<void> none = adapter::refuse_tool_result_files(
          kProvider, result, "Cohere's tool messages carry text only");
      !none)
    return std::unexpected(std::move(none.error()));
  // The result still goes out as the tool's output; only the flag has no place.
  if (adapter::tool_result_failed(result))
    out.warnings.push_back(core::Warning::unsupported(
        "is_error", fmt::format("Cohere's tool messages have no error flag: the result of tool "
                                "call '{}' is sent without it",
                                result.tool_call_id)));
  json::Object msg;
  msg.push_back("role", json::Value("tool"));
  msg.push_back("content", json::Value(adapter::read_tool_output(result.result).text()));
  msg.push_back("tool_call_id", json::Value(result.tool_call_id));
  return json::Value(std::move(msg));
}

// The tool messages of a message's results: at the end for a tool message; for a user or
// assistant message each where `slots` puts it, warned about.
core::Result<void> convert_tool_results(const core::LanguageModelPromptMessage& msg,
                                        std::size_t index, adapter::ToolResultSlots& slots,
                                        CohereConvertedPrompt& out) {
  for (const ContentPart& part : msg.content) {
    const auto* result = std::get_if<ContentPart::ToolResult>(&part);
    if (result == nullptr) continue;
    std::size_t position = out.messages.size();
    if (msg.role != core::MessageRole::Tool) {
      adapter::ToolResultSlots::Slot slot = slots.slot(*result, index, out.messages.size());
      position = slot.position;
      out.warnings.push_back(std::move(slot.warning));
    }
    core::Result<json::Value> tool = tool_message(*result, out);
    if (!tool) return std::unexpected(std::move(tool.error()));
    out.messages.insert(out.messages.begin() + static_cast<std::ptrdiff_t>(position),
                        std::move(*tool));
    slots.inserted(position);
  }
  return {};
}

json::Value function_tool(const core::FunctionTool& tool) {
  json::Object function;
  function.push_back("name", json::Value(tool.name));
  function.push_back("parameters", tool.input_schema);
  if (tool.description) function.push_back("description", json::Value(*tool.description));
  json::Object out;
  out.push_back("type", json::Value("function"));
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

}  // namespace

core::Result<CohereConvertedPrompt> convert_cohere_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt) {
  CohereConvertedPrompt out;
  if (std::optional<core::CoreError> refused = adapter::check_prompt_members(
          prompt, {kCohereNoMembers, kCoherePartMembers}, out.warnings))
    return std::unexpected(std::move(*refused));
  warn_stray_tool_plans(prompt, out.warnings);
  if (core::Result<void> refused = adapter::refuse_misplaced_parts(kProvider, prompt); !refused)
    return std::unexpected(std::move(refused.error()));
  out.messages.reserve(prompt.size());
  adapter::ToolResultSlots slots(prompt, kProvider, "tool message");
  std::vector<std::size_t> files_left_out;
  for (std::size_t index = 0; index < prompt.size(); ++index) {
    const core::LanguageModelPromptMessage& msg = prompt[index];
    slots.begin(index, out.messages.size());
    // Cohere takes tool results in tool messages only: a user message's go just before it (they
    // answer the turn before), an assistant message's just after it, or either right after the
    // earlier message with its call.
    const bool results_only = adapter::only_tool_results(msg.content);
    switch (msg.role) {
      case core::MessageRole::System:
        out.messages.push_back(message("system", json::Value(adapter::joined_text(msg.content))));
        break;
      case core::MessageRole::User:
        if (core::Result<void> done = convert_tool_results(msg, index, slots, out); !done)
          return std::unexpected(std::move(done.error()));
        if (results_only) break;
        if (core::Result<void> done = convert_user(msg.content, out); !done)
          return std::unexpected(std::move(done.error()));
        break;
      case core::MessageRole::Assistant: {
        const std::optional<core::LanguageModelPromptMessage> kept =
            adapter::without_file_parts(msg);
        if (kept) files_left_out.push_back(index);
        if (!results_only) convert_assistant((kept ? *kept : msg).content, out);
        if (core::Result<void> done = convert_tool_results(msg, index, slots, out); !done)
          return std::unexpected(std::move(done.error()));
        break;
      }
      case core::MessageRole::Tool:
        if (core::Result<void> done = convert_tool_results(msg, index, slots, out); !done)
          return std::unexpected(std::move(done.error()));
        break;
    }
  }
  if (!files_left_out.empty())
    out.warnings.push_back(adapter::unsent_assistant_files(kProvider, files_left_out));
  // Reasoning goes back as thinking text alone: every signature stays behind.
  if (std::optional<core::Warning> left_out = adapter::unsent_signatures(prompt, "Cohere"))
    out.warnings.push_back(std::move(*left_out));
  return out;
}

CohereToolSettings prepare_cohere_tools(const std::optional<std::vector<core::Tool>>& tools,
                                        const core::ToolChoice& choice) {
  CohereToolSettings out;
  if (!tools || tools->empty()) return out;
  const std::vector<const core::FunctionTool*> functions =
      *adapter::function_tools_only(tools, out.warnings);
  if (functions.empty()) return out;

  bool any_strict = false;
  std::vector<std::string_view> not_strict;
  for (const core::FunctionTool* function : functions) {
    if (function->input_examples)
      out.warnings.push_back(core::Warning::unsupported(
          "input_examples",
          fmt::format("Cohere's tool definitions take no input examples: those of tool '{}' are "
                      "not sent",
                      function->name)));
    if (function->strict.value_or(false))
      any_strict = true;
    else
      not_strict.push_back(function->name);
  }
  // Cohere's strictness is one flag of the request, for every tool at once.
  if (any_strict) {
    out.strict_tools = true;
    if (!not_strict.empty()) {
      std::string names;
      for (std::string_view name : not_strict)
        names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
      out.warnings.push_back(core::Warning::unsupported(
          "strict", fmt::format("Cohere takes strict tool calls for all tools of a request or "
                                "none: strict_tools is sent, so tool(s) {} are held strictly too",
                                names)));
    }
  }

  json::Array& sent = out.tools.emplace();
  for (const core::FunctionTool* function : functions) {
    // A named choice keeps only the tools of that name; when none has it, "tools" goes out empty.
    if (choice.kind == core::ToolChoice::Kind::Tool && function->name != choice.tool_name) continue;
    sent.push_back(function_tool(*function));
  }
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      break;
    case core::ToolChoice::Kind::None:
      out.tool_choice = "NONE";
      break;
    case core::ToolChoice::Kind::Required:
    case core::ToolChoice::Kind::Tool:
      out.tool_choice = "REQUIRED";
      break;
  }
  return out;
}

}  // namespace qelvo::providers::cohere
