#include "providers/google/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording/redact.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/tool_result_output.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/part_placement.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "provider_utils/adapter/tool_input.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/adapter/tool_result_file.hpp"
#include "providers/google/detail/option_members.hpp"

namespace qelvo::providers::google {

namespace {

using core::ContentPart;

// The keys a part carries back, each a string.
constexpr auto kSignature = detail::kGooglePartKeys.key("thoughtSignature");
constexpr auto kServerToolCallId = detail::kGooglePartKeys.key("serverToolCallId");
constexpr auto kServerToolType = detail::kGooglePartKeys.key("serverToolType");

// A string the part carries back under "google", else under "googleVertex" (the key Vertex AI's
// answers file their metadata under, so that a turn it gave goes back as it came).
const std::string* google_option(const std::optional<json::Value>& provider_options,
                                 adapter::Key<adapter::KeyType::Any> key) {
  const json::Value* value =
      adapter::prompt_member(provider_options, detail::kGeminiPartMembers).get(key);
  return value != nullptr ? &value->as_string() : nullptr;
}

json::Object text_part(std::string text) {
  json::Object part;
  part.set("text", std::move(text));
  return part;
}

json::Value media_part(std::string_view key, std::string_view content_key, std::string media_type,
                       std::string content) {
  json::Object data;
  data.set("mimeType", std::move(media_type));
  data.set(std::string(content_key), std::move(content));
  json::Object part;
  part.set(std::string(key), std::move(data));
  return json::Value(std::move(part));
}

bool takes_url(const FileRules& files, std::string_view url) {
  for (std::string_view scheme : files.url_schemes)
    if (!scheme.empty() && url.starts_with(scheme)) return true;
  return false;
}

// Inline content as "inlineData" (the base64 text as given), a URL or a file reference as
// "fileData".
adapter::FilePartForm file_form(const FileRules& files, const adapter::FilePart& file) {
  if (file.is_inline())
    return media_part("inlineData", "data", file.exact_media_type(), file.base64_text());
  if (file.url != nullptr) {
    // A data URL is inline content: it goes as such, not as a URI no API reads.
    if (std::optional<core::Base64DataUrl> data = core::parse_base64_data_url(*file.url))
      return media_part("inlineData", "data", file.exact_media_type(), std::string(data->data));
    if (!takes_url(files, *file.url))
      return adapter::cannot_take(fmt::format("{} reads files by {}, not \"{}\"", files.provider,
                                              files.url_kinds, core::redact_url(*file.url)));
    return media_part("fileData", "fileUri", file.exact_media_type(), *file.url);
  }
  std::expected<std::string_view, std::string> uri =
      adapter::provider_file_id(*file.reference, files.reference_key);
  if (!uri) return adapter::invalid_file_part(std::move(uri.error()));
  return media_part("fileData", "fileUri", file.exact_media_type(), std::string(*uri));
}

json::Object content(std::string_view role, json::Array parts) {
  json::Object out;
  out.set("role", role);
  out.set("parts", std::move(parts));
  return out;
}

core::Result<json::Value> function_response(const ContentPart::ToolResult& result,
                                            const FileRules& files);

core::Result<json::Array> user_parts(const std::vector<ContentPart>& parts,
                                     const FileRules& files) {
  json::Array out;
  for (const ContentPart& part : parts) {
    core::Result<std::optional<json::Value>> converted = adapter::convert_part(
        files.provider, part,
        [&files](const adapter::FilePart& file) { return file_form(files, file); },
        [&files](const ContentPart& other) -> core::Result<std::optional<json::Value>> {
          if (const auto* text = std::get_if<ContentPart::Text>(&other))
            return json::Value(text_part(text->text));
          // A user turn is where Gemini takes function responses: one stays where it stands.
          // (Tool calls and reasoning were refused before.)
          if (const auto* result = std::get_if<ContentPart::ToolResult>(&other)) {
            core::Result<json::Value> response = function_response(*result, files);
            if (!response) return std::unexpected(std::move(response.error()));
            return std::optional<json::Value>(std::move(*response));
          }
          return std::nullopt;
        });
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (*converted) out.emplace_back(std::move(**converted));
  }
  // Gemini refuses a turn without parts; an empty text keeps the turn and its place.
  if (out.empty()) out.emplace_back(text_part(""));
  return out;
}

void set_signature(json::Object& part, const std::string* signature) {
  if (signature != nullptr) part.set("thoughtSignature", *signature);
}

json::Object one_member(std::string_view key, json::Value value) {
  json::Object part;
  part.set(std::string(key), std::move(value));
  return part;
}

// A model turn as Gemini takes it back. The calls and results of Google's own tools (code
// execution, search and the other server-side tools) ran at Google: they go back in Google's own
// parts with their thought signatures, never as function calls, which would wait for a response
// that no one sends. A result finds its call by id. A signature another provider made stays
// behind (`signatures`): the part goes without it.
class ModelTurnWriter {
 public:
  ModelTurnWriter(std::string_view provider, adapter::LeftOutSignatures& signatures,
                  const core::LanguageModelPromptMessage& message, std::size_t message_index,
                  std::vector<core::Warning>& warnings)
      : provider_(provider),
        signatures_(signatures),
        message_(message.content),
        message_index_(message_index),
        warnings_(warnings) {}

  void add(const ContentPart& part) {
    if (const auto* text = std::get_if<ContentPart::Text>(&part)) {
      if (text->text.empty()) return;
      json::Object object = text_part(text->text);
      if (admits(part)) set_signature(object, google_option(text->provider_options, kSignature));
      out_.emplace_back(std::move(object));
    } else if (const auto* reasoning = std::get_if<ContentPart::Reasoning>(&part)) {
      // Another provider's signature-only block (Anthropic's redacted thinking) is warned about
      // as well: it stays behind with its signature.
      const bool admitted = admits(part);
      if (reasoning->text.empty()) return;
      json::Object object = text_part(reasoning->text);
      object.set("thought", true);
      if (admitted)
        set_signature(object, reasoning->signature
                                  ? &*reasoning->signature
                                  : google_option(reasoning->provider_options, kSignature));
      out_.emplace_back(std::move(object));
    } else if (const auto* call = std::get_if<ContentPart::ToolCall>(&part)) {
      if (!call->provider_executed.value_or(false))
        add_function_call(*call, admits(part));
      else if (!add_provider_call(*call, part))
        left_out_.push_back(call->tool_name);
    } else if (const auto* result = std::get_if<ContentPart::ToolResult>(&part)) {
      if (add_provider_result(*result, part)) return;
      if (result->provider_executed.value_or(false))
        left_out_.push_back(result->tool_name.value_or(""));
      else
        carried_.push_back(&part);
    }
  }

  // The results of the caller's own tools given in the turn, which go in a user turn.
  [[nodiscard]] const std::vector<const ContentPart*>& carried() const { return carried_; }
  // The tools run by another provider, whose calls and results Gemini has no part for.
  [[nodiscard]] const std::vector<std::string>& left_out() const { return left_out_; }

  // A file of the model's turn (an image it made, say), in the form a user turn gives it.
  void add_file(json::Value part) { out_.emplace_back(std::move(part)); }

  json::Array take() && { return std::move(out_); }

 private:
  // What a provider-executed call was, for the result that answers it.
  struct ProviderCall {
    std::string id;
    std::optional<std::string> server_type;  // absent: code execution
    std::optional<std::string> code_id;      // the id the code part carried itself
  };

  // Whether the part's signatures are this API's to take (else they stay behind, noted).
  bool admits(const ContentPart& part) {
    return signatures_.admits(part, message_, message_index_);
  }

  static const std::string* signature_of(const ContentPart::ToolCall& call, bool admitted) {
    if (!admitted) return nullptr;
    if (call.thought_signature) return &*call.thought_signature;
    return google_option(call.provider_options, kSignature);
  }

  void add_function_call(const ContentPart::ToolCall& call, bool admitted) {
    json::Object function;
    if (!call.tool_call_id.empty()) function.set("id", call.tool_call_id);
    function.set("name", call.tool_name);
    // Gemini's `args` is an object (google-genai `FunctionCall.args`; the API refuses another
    // value as no protobuf Struct).
    function.set("args", object_input(call));
    json::Object object = one_member("functionCall", std::move(function));
    if (const std::string* signature = signature_of(call, admitted))
      object.set("thoughtSignature", *signature);
    out_.emplace_back(std::move(object));
  }

  bool add_provider_call(const ContentPart::ToolCall& call, const ContentPart& part) {
    constexpr std::string_view kServerPrefix = "server:";
    std::optional<std::string> type;
    if (const std::string* given = google_option(call.provider_options, kServerToolType))
      type = *given;
    else if (call.tool_name.starts_with(kServerPrefix))
      type = call.tool_name.substr(kServerPrefix.size());
    json::Object object;
    if (type) {
      const std::string* given = google_option(call.provider_options, kServerToolCallId);
      const std::string& id = given ? *given : call.tool_call_id;
      json::Object tool;
      if (!id.empty()) tool.set("id", id);
      if (!type->empty()) tool.set("toolType", *type);
      tool.set("args", object_input(call));
      object = one_member("toolCall", std::move(tool));
      calls_.push_back(ProviderCall{call.tool_call_id, type, std::nullopt});
    } else if (call.tool_name == "code_execution" && call.input.is_object()) {
      // The input is the "executableCode" part as it came: its language, code and own id.
      // Its result goes with that id, which Gemini gave them both (the call's own id may have
      // been made apart from it, where the answer already held the given one).
      const json::Value* own_id = call.input.find("id");
      calls_.push_back(ProviderCall{call.tool_call_id, std::nullopt,
                                    own_id != nullptr && own_id->is_string()
                                        ? std::optional(own_id->as_string())
                                        : std::nullopt});
      object = one_member("executableCode", call.input);
    } else {
      return false;  // another provider's tool: Gemini has no part that could hold it
    }
    set_signature(object, signature_of(call, admits(part)));
    out_.emplace_back(std::move(object));
    return true;
  }

  json::Value object_input(const ContentPart::ToolCall& call) {
    return adapter::object_tool_input(provider_, call, message_index_, warnings_);
  }

  const ProviderCall* call_of(const std::string& id) const {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }

  bool add_provider_result(const ContentPart::ToolResult& result, const ContentPart& part) {
    const ProviderCall* call = call_of(result.tool_call_id);
    const std::string* server_id = google_option(result.provider_options, kServerToolCallId);
    const std::string* server_type = google_option(result.provider_options, kServerToolType);
    if (server_type == nullptr && call != nullptr && call->server_type)
      server_type = &*call->server_type;
    json::Object object;
    if (server_type != nullptr && (server_id != nullptr || call != nullptr)) {
      const std::string& id = server_id ? *server_id : result.tool_call_id;
      json::Object response;
      if (!server_type->empty()) response.set("toolType", *server_type);
      response.set("response", result.result);
      if (!id.empty()) response.set("id", id);
      object = one_member("toolResponse", std::move(response));
    } else if (result.provider_executed.value_or(false) &&
               (call != nullptr ? !call->server_type : result.tool_name == "code_execution")) {
      json::Object code;
      if (const json::Value* outcome = result.result.find("outcome");
          outcome != nullptr && !outcome->is_null())
        code.set("outcome", *outcome);
      if (const json::Value* output = result.result.find("output");
          output != nullptr && output->is_string())
        code.set("output", *output);
      if (call != nullptr && call->code_id) code.set("id", *call->code_id);
      object = one_member("codeExecutionResult", std::move(code));
    } else {
      return false;  // only results of Google's own tools belong in a model turn
    }
    if (admits(part)) set_signature(object, google_option(result.provider_options, kSignature));
    out_.emplace_back(std::move(object));
    return true;
  }

  std::string_view provider_;
  adapter::LeftOutSignatures& signatures_;
  std::span<const ContentPart> message_;
  std::size_t message_index_;
  std::vector<core::Warning>& warnings_;
  json::Array out_;
  std::vector<ProviderCall> calls_;
  std::vector<const ContentPart*> carried_;
  std::vector<std::string> left_out_;
};

// Whether `turn` is a user turn of function responses, which more responses may join: Gemini
// takes the responses to one model turn's calls in one turn.
bool is_response_turn(const json::Value& turn) {
  const json::Value* role = turn.find("role");
  const json::Value* parts = turn.find("parts");
  return role != nullptr && role->is_string() && role->as_string() == "user" && parts != nullptr &&
         parts->is_array() && !parts->as_array().empty() &&
         std::ranges::all_of(parts->as_array(), [](const json::Value& part) {
           return part.find("functionResponse") != nullptr;
         });
}

// Puts `response` in a turn of responses at `position` of `contents`: the one that ends there or
// begins there, or a new one.
void add_response(json::Array& contents, std::size_t position, json::Value response,
                  adapter::ToolResultSlots& slots) {
  json::Value* turn = nullptr;
  if (position > 0 && is_response_turn(contents[position - 1]))
    turn = &contents[position - 1];
  else if (position < contents.size() && is_response_turn(contents[position]))
    turn = &contents[position];
  if (turn != nullptr) {
    turn->find("parts")->as_array().push_back(std::move(response));
    return;
  }
  json::Array parts;
  parts.push_back(std::move(response));
  contents.insert(contents.begin() + static_cast<std::ptrdiff_t>(position),
                  json::Value(content("user", std::move(parts))));
  slots.inserted(position);
}

core::Result<void> add_model_turn(const core::LanguageModelPromptMessage& message,
                                  std::size_t index, const FileRules& files,
                                  adapter::ToolResultSlots& slots,
                                  adapter::LeftOutSignatures& signatures, GooglePrompt& out) {
  const std::vector<ContentPart>& parts = message.content;
  ModelTurnWriter writer(files.provider, signatures, message, index, out.warnings);
  for (const ContentPart& part : parts) {
    std::optional<adapter::FilePart> file = adapter::file_part_of(part);
    if (!file) {
      writer.add(part);
      continue;
    }
    core::Result<json::Value> form = adapter::convert_file_part(
        files.provider, *file,
        [&files](const adapter::FilePart& f) { return file_form(files, f); });
    if (!form) return std::unexpected(std::move(form.error()));
    // An image the model made goes back with the signature it came with (Gemini's image models
    // sign the images of their turn as they sign its text).
    if (const std::string* signature = google_option(*file->provider_options, kSignature))
      form->as_object().set("thoughtSignature", *signature);
    writer.add_file(std::move(*form));
  }
  for (const std::string& tool : writer.left_out())
    out.warnings.push_back(core::Warning::other(
        fmt::format("{} cannot take back a call or result of the provider-executed tool `{}` "
                    "that it did not run: it is left out",
                    files.provider, tool)));
  const std::vector<const ContentPart*> carried = writer.carried();
  json::Array model = std::move(writer).take();
  if (!model.empty()) out.contents.emplace_back(content("model", std::move(model)));
  // The caller's results go in a user turn right after the model turn with their calls.
  for (const ContentPart* part : carried) {
    const auto& result = std::get<ContentPart::ToolResult>(*part);
    adapter::ToolResultSlots::Slot slot = slots.slot(result, index, out.contents.size());
    out.warnings.push_back(std::move(slot.warning));
    core::Result<json::Value> response = function_response(result, files);
    if (!response) return std::unexpected(std::move(response.error()));
    add_response(out.contents, slot.position, std::move(*response), slots);
  }
  return {};
}

// The output without its files, which go as the response's parts; they all sit in one list (the
// output itself, or its "value"). Only what is kept is copied: a file's data is not.
json::Value without_files(const json::Value& result,
                          const std::vector<core::ToolResultFile>& files) {
  json::Array kept;
  const json::Array& given =
      result.is_array() ? result.as_array() : result.find("value")->as_array();
  for (const json::Value& item : given)
    if (core::file_of_item(files, item) == nullptr) kept.push_back(item);
  if (result.is_array()) return json::Value(std::move(kept));
  const json::Value* list = result.find("value");
  json::Object out;
  for (const json::Member& member : result.as_object())
    out.push_back(member.key, &member.value == list ? json::Value(std::move(kept)) : member.value);
  return json::Value(std::move(out));
}

// A function's response: its output as "content", or as "error" when it failed, and the files of
// the output as the response's own parts, in the form a user turn gives them. The response is a
// JSON object, so a JSON output goes as its value; every other output as its text.
core::Result<json::Value> function_response(const ContentPart::ToolResult& result,
                                            const FileRules& files) {
  const std::string& name =
      result.tool_name && !result.tool_name->empty() ? *result.tool_name : result.tool_call_id;
  const std::vector<core::ToolResultFile> held = core::tool_result_files(result.result);
  json::Array parts;
  for (const core::ToolResultFile& file : held) {
    core::Result<json::Value> part = adapter::convert_tool_result_file(
        files.provider, result, file,
        [&files](const adapter::FilePart& f) { return file_form(files, f); });
    if (!part) return std::unexpected(std::move(part.error()));
    parts.push_back(std::move(*part));
  }
  std::optional<json::Value> stripped;
  if (!held.empty()) stripped = without_files(result.result, held);
  const adapter::ToolOutput output =
      adapter::read_tool_output(stripped ? *stripped : result.result);
  // Gemini reads a response's "error" member as the call's failure, the rest as its output.
  json::Object response;
  response.set("name", name);
  response.set(adapter::tool_result_failed(result) ? "error" : "content",
               output.is_json() ? *output.value : json::Value(output.text()));
  json::Object function;
  if (!result.tool_call_id.empty()) function.set("id", result.tool_call_id);
  function.set("name", name);
  function.set("response", std::move(response));
  if (!parts.empty()) function.set("parts", std::move(parts));
  return json::Value(one_member("functionResponse", std::move(function)));
}

core::Result<json::Array> tool_parts(const std::vector<ContentPart>& parts,
                                     const FileRules& files) {
  json::Array out;
  for (const ContentPart& part : parts) {
    const auto* result = std::get_if<ContentPart::ToolResult>(&part);
    if (result == nullptr) continue;
    core::Result<json::Value> response = function_response(*result, files);
    if (!response) return std::unexpected(std::move(response.error()));
    out.push_back(std::move(*response));
  }
  return out;
}

bool is_function_call(const json::Value& part) {
  return part.find("functionCall") != nullptr;
}

}  // namespace

void sign_unsigned_calls(json::Array& contents) {
  // Validation looks at the current turn alone (Google's thought-signatures documentation): the
  // calls of earlier turns go as they are.
  std::size_t begin = 0;
  for (std::size_t i = contents.size(); i > 0; --i) {
    const json::Value& turn = contents[i - 1];
    const json::Value* role = turn.find("role");
    if (role != nullptr && role->is_string() && role->as_string() == "user" &&
        !is_response_turn(turn)) {
      begin = i;
      break;
    }
  }
  for (std::size_t i = begin; i < contents.size(); ++i) {
    json::Value* parts = contents[i].find("parts");
    if (parts == nullptr || !parts->is_array()) continue;
    json::Array& list = parts->as_array();
    const auto first = std::ranges::find_if(list, is_function_call);
    if (first == list.end() || first->find("thoughtSignature") != nullptr) continue;
    for (json::Value& part : list)
      if (is_function_call(part) && part.find("thoughtSignature") == nullptr)
        part.as_object().set("thoughtSignature", std::string(kSkipSignatureValidator));
  }
}

core::Result<GooglePrompt> convert_google_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt, const FileRules& files,
    const adapter::SignatureFamily& signature_family) {
  GooglePrompt out;
  adapter::LeftOutSignatures signatures(signature_family);
  if (core::Result<void> refused = adapter::refuse_misplaced_parts(files.provider, prompt);
      !refused)
    return std::unexpected(std::move(refused.error()));
  json::Array system_parts;
  bool leading_system = true;
  adapter::ToolResultSlots slots(prompt, files.provider, "user turn");
  for (std::size_t index = 0; index < prompt.size(); ++index) {
    const core::LanguageModelPromptMessage& message = prompt[index];
    slots.begin(index, out.contents.size());
    switch (message.role) {
      case core::MessageRole::System:
        // The system instruction is Gemini's one place for system text.
        if (!leading_system)
          out.warnings.push_back(
              adapter::moved_system_message(files.provider, index, "`systemInstruction`"));
        for (const ContentPart& part : message.content) {
          if (const auto* text = std::get_if<ContentPart::Text>(&part))
            system_parts.emplace_back(text_part(text->text));
        }
        break;
      case core::MessageRole::User: {
        leading_system = false;
        core::Result<json::Array> parts = user_parts(message.content, files);
        if (!parts) return std::unexpected(std::move(parts.error()));
        out.contents.emplace_back(content("user", std::move(*parts)));
        break;
      }
      case core::MessageRole::Assistant: {
        leading_system = false;
        if (core::Result<void> added =
                add_model_turn(message, index, files, slots, signatures, out);
            !added)
          return std::unexpected(std::move(added.error()));
        break;
      }
      case core::MessageRole::Tool: {
        leading_system = false;
        core::Result<json::Array> parts = tool_parts(message.content, files);
        if (!parts) return std::unexpected(std::move(parts.error()));
        if (!parts->empty()) out.contents.emplace_back(content("user", std::move(*parts)));
        break;
      }
    }
  }
  if (std::optional<core::Warning> left_out = signatures.warning("the parts go without them"))
    out.warnings.push_back(std::move(*left_out));
  if (!system_parts.empty()) {
    json::Object instruction;
    instruction.set("parts", std::move(system_parts));
    out.system_instruction = json::Value(std::move(instruction));
  }
  return out;
}

}  // namespace qelvo::providers::google
