/*
 * Turns calls to tools the provider ran, and their results, as they stand in assistant messages,
 * back into Anthropic's request blocks. collect_mcp_call_ids has to run over the prompt first,
 * because its id set decides both whether a result belongs here (is_provider_result) and which
 * block it gets (convert_provider_executed_result). A result outside that set is routed by its
 * tool name, mapped to the provider's name, to a function that rebuilds its content under the
 * wire's keys. Both conversions work on the PromptConversionState passed in, which carries the
 * cache-control state and the warnings from part to part.
 */
#include "providers/anthropic/detail/provider_results.hpp"

#include "providers/anthropic/detail/json_members.hpp"
#include "providers/anthropic/detail/option_members.hpp"

#include <utility>

#include "provider_utils/adapter/tool_input.hpp"

namespace qelvo::providers::anthropic {

namespace {

// "errorCode", else "error_code"; only a string counts, otherwise the family's default.
json::Value error_code(const json::Value& result, std::string_view fallback) {
  // The second key is tried only when the first is missing, not when it has the wrong kind:
  // {"errorCode": 5, "error_code": "x"} gives the fallback.
  const json::Value* code = result.find("errorCode");
  if (!code) code = result.find("error_code");
  if (code && code->is_string()) return *code;
  return json::Value(fallback);
}

// The shape the error contents share. The code is written in every case, since error_code falls
// back to the family's default: "unknown" for code execution, "unavailable" for the others.
json::Value error_content(std::string_view type, const json::Value& result,
                          std::string_view fallback) {
  json::Object content;
  content.push_back("type", json::Value(type));
  content.push_back("error_code", error_code(result, fallback));
  return json::Value(std::move(content));
}

// Nothing comes back both for a missing "type" and for one that is not a string. An empty optional
// compares unequal to a literal, so callers can test for a type without checking for its presence
// first.
std::optional<std::string> output_type(const json::Value& result) {
  const json::Value* type = result.find("type");
  if (type && type->is_string()) return type->as_string();
  return std::nullopt;
}

// Two result shapes are known, told apart by "type"; whatever else arrives, a missing type
// included, becomes an error content, so the block is never left without one.
json::Value advisor_content(const json::Value& result) {
  const std::optional<std::string> type = output_type(result);
  json::Object content;
  if (type == "advisor_result") {
    content.push_back("type", json::Value("advisor_result"));
    content.push_back("text", member_or_null(result, "text"));
  } else if (type == "advisor_redacted_result") {
    content.push_back("type", json::Value("advisor_redacted_result"));
    content.push_back("encrypted_content", member_or_null(result, "encryptedContent"));
  } else {
    return error_content("advisor_tool_result_error", result, "unavailable");
  }
  // The stop reason is left out when missing or null, unlike the members above, whose keys are
  // written whatever the result holds.
  const json::Value* stop = result.find("stopReason");
  if (stop && !stop->is_null()) content.push_back("stop_reason", *stop);
  return json::Value(std::move(content));
}

// The error flag outweighs the content: with is_error set, even a result that looks like a fetched
// document is sent as an error. Without the flag, the result's own type can still mark it as one.
json::Value web_fetch_content(const json::Value& result, bool is_error) {
  if (is_error || output_type(result) == "web_fetch_tool_result_error")
    return error_content("web_fetch_tool_result_error", result, "unavailable");
  // Three nested objects are rebuilt from the inside out, source, document and result, because
  // each is moved into the one around it and must be complete by then.
  const json::Value inner = member_or_null(result, "content");
  const json::Value source = member_or_null(inner, "source");
  json::Object wire_source;
  wire_source.push_back("type", member_or_null(source, "type"));
  // The source's renamed member: {"type": "text", "mediaType": "text/plain", "data": "hi"} goes
  // out with "media_type": "text/plain" and the other two keys unchanged.
  wire_source.push_back("media_type", member_or_null(source, "mediaType"));
  wire_source.push_back("data", member_or_null(source, "data"));
  json::Object document;
  document.push_back("type", json::Value("document"));
  document.push_back("title", member_or_null(inner, "title"));
  document.push_back("citations", member_or_null(inner, "citations"));
  document.push_back("source", json::Value(std::move(wire_source)));
  json::Object content;
  content.push_back("type", json::Value("web_fetch_result"));
  content.push_back("url", member_or_null(result, "url"));
  content.push_back("retrieved_at", member_or_null(result, "retrievedAt"));
  content.push_back("content", json::Value(std::move(document)));
  return json::Value(std::move(content));
}

// Being an array is the whole test for success. An object such as {"errorCode":
// "max_uses_exceeded"} becomes an error content that keeps its code, while an empty array is a
// valid search without hits and stays an empty array.
json::Value web_search_content(const json::Value& result) {
  if (!result.is_array())
    return error_content("web_search_tool_result_error", result, "unavailable");
  json::Array items;
  // Items are rebuilt member by member, so a member outside these five is not sent back. The
  // item's "type" is copied from the element, not fixed here.
  for (const json::Value& element : result.as_array()) {
    json::Object item;
    item.push_back("url", member_or_null(element, "url"));
    item.push_back("title", member_or_null(element, "title"));
    item.push_back("page_age", member_or_null(element, "pageAge"));
    item.push_back("encrypted_content", member_or_null(element, "encryptedContent"));
    item.push_back("type", member_or_null(element, "type"));
    items.push_back(json::Value(std::move(item)));
  }
  return json::Value(std::move(items));
}

// Uses the same array test as web_search_content, but the list is wrapped in an object, and each
// reference gets a fixed type and just the tool's name from its element.
json::Value tool_search_content(const json::Value& result) {
  if (!result.is_array())
    return error_content("tool_search_tool_result_error", result, "unavailable");
  json::Array references;
  for (const json::Value& element : result.as_array()) {
    json::Object reference;
    reference.push_back("type", json::Value("tool_reference"));
    reference.push_back("tool_name", member_or_null(element, "toolName"));
    references.push_back(json::Value(std::move(reference)));
  }
  json::Object content;
  content.push_back("type", json::Value("tool_search_tool_search_result"));
  content.push_back("tool_references", json::Value(std::move(references)));
  return json::Value(std::move(content));
}

// The block type is a view of a string literal, so it stays valid after code_execution_block
// returns. A view of a local string would dangle before result_block reads it.
struct CodeExecutionBlock {
  std::string_view block_type;
  json::Value content;
};

// The stdout key serves for both reading and writing. These results already carry the wire's names
// (return_code, encrypted_stdout), so nothing is renamed.
json::Value execution_output(std::string_view type, std::string_view stdout_key,
                             const json::Value& result) {
  json::Object content;
  content.push_back("type", json::Value(type));
  content.push_back(std::string(stdout_key), member_or_null(result, stdout_key));
  content.push_back("stderr", member_or_null(result, "stderr"));
  content.push_back("return_code", member_or_null(result, "return_code"));
  // The fallback to an empty array is for a missing "content"; one that is present is copied as it
  // stands, whatever its kind.
  const json::Value* files = result.find("content");
  content.push_back("content", files ? *files : json::Value(json::Array{}));
  return json::Value(std::move(content));
}

// One tool, code_execution, gives results of three block types, so the block is chosen by the
// result's own type and not by the tool's name. Returning nothing makes the caller drop the part
// with a warning.
std::optional<CodeExecutionBlock> code_execution_block(const json::Value& result) {
  const std::optional<std::string> type = output_type(result);
  if (!type) return std::nullopt;
  if (*type == "code_execution_result")
    return CodeExecutionBlock{"code_execution_tool_result",
                              execution_output("code_execution_result", "stdout", result)};
  if (*type == "encrypted_code_execution_result")
    return CodeExecutionBlock{
        "code_execution_tool_result",
        execution_output("encrypted_code_execution_result", "encrypted_stdout", result)};
  if (*type == "code_execution_tool_result_error")
    return CodeExecutionBlock{"code_execution_tool_result",
                              error_content("code_execution_tool_result_error", result, "unknown")};
  if (*type == "bash_code_execution_result")
    return CodeExecutionBlock{"bash_code_execution_tool_result",
                              execution_output("bash_code_execution_result", "stdout", result)};
  if (*type == "bash_code_execution_tool_result_error")
    return CodeExecutionBlock{
        "bash_code_execution_tool_result",
        error_content("bash_code_execution_tool_result_error", result, "unknown")};
  // A prefix test, so it takes the editor's errors as well, for example
  // "text_editor_code_execution_tool_result_error". The result is passed on unchanged, without the
  // defaults the other branches fill in.
  if (type->starts_with("text_editor_code_execution"))
    return CodeExecutionBlock{"text_editor_code_execution_tool_result", result};
  return std::nullopt;
}

// Searches from the narrowest place outward: the part's own options, those on its output, then the
// message's. Options found on the output end the search even if they yield no cache control; the
// message is then not asked.
std::optional<json::Value> cache_control_of(const core::ContentPart::ToolResult& part,
                                            bool is_last_part,
                                            const std::optional<json::Value>& message_options,
                                            CacheControlState& cache) {
  std::optional<json::Value> value =
      apply_cache_control(cache, part.provider_options, "assistant message part", true);
  if (value) return value;
  if (const json::Value* output_options = find_output_provider_options(part.result))
    return apply_cache_control(cache, *output_options, "tool result output", true);
  // The message's options apply to its last part, so that the mark falls at the end of the
  // message; an earlier part without its own gets none.
  if (is_last_part) return apply_cache_control(cache, message_options, "assistant message", true);
  return std::nullopt;
}

// The frame shared by the server tools' result blocks. MCP results are built apart because they
// also carry "is_error".
json::Value result_block(std::string_view type, const std::string& tool_use_id, json::Value content,
                         std::optional<json::Value> cache_control) {
  json::Object block;
  block.push_back("type", json::Value(type));
  block.push_back("tool_use_id", json::Value(tool_use_id));
  block.push_back("content", std::move(content));
  attach_cache_control(block, std::move(cache_control));
  return json::Value(std::move(block));
}

// Anthropic's name of a tool the caller names `caller_name`.
std::string_view provider_tool_name(const ToolNameMapping& names, const std::string& caller_name) {
  // The view returned points into the mapping or into caller_name itself, so both must outlive it.
  // A name with no entry stands for itself, which lets a result named "web_search" be recognised
  // without a declared tool.
  auto it = names.caller_to_provider.find(caller_name);
  return it == names.caller_to_provider.end() ? std::string_view(caller_name)
                                              : std::string_view(it->second);
}

// The server tools whose results go back as their own blocks, by the provider's tool name; both
// the conversion and the test of where a result goes read this one list.
enum class ServerTool { None, Advisor, WebFetch, WebSearch, ToolSearch, CodeExecution };

// A name added here also needs a case in convert_provider_executed_result. Without one,
// is_provider_result would claim the result and the conversion would then drop it with a warning.
ServerTool server_tool_of(std::string_view name) {
  if (name == "advisor") return ServerTool::Advisor;
  if (name == "web_fetch") return ServerTool::WebFetch;
  if (name == "web_search") return ServerTool::WebSearch;
  // Both search variants return the same result shape, so they share one value.
  if (name == "tool_search_tool_bm25" || name == "tool_search_tool_regex")
    return ServerTool::ToolSearch;
  if (name == "code_execution") return ServerTool::CodeExecution;
  return ServerTool::None;
}

// The marks of an MCP call, when the part carries them.
std::optional<adapter::Member> mcp_marker(const std::optional<json::Value>& provider_options) {
  // The parsed member is returned whole, not as a flag, so that convert_provider_executed_call can
  // read "serverName" from it.
  adapter::Member anthropic =
      adapter::prompt_member(provider_options, kAnthropicMember, kAnthropicPartKeys);
  if (anthropic.get(kAnthropicPartKeys.string("type")) == "mcp-tool-use") return anthropic;
  return std::nullopt;
}

}  // namespace

// The mark stands on the call while a result refers to it by id, so the ids are gathered ahead of
// the conversion. A repeated id is harmless in a set.
McpCallIds collect_mcp_call_ids(const std::vector<core::LanguageModelPromptMessage>& prompt) {
  McpCallIds ids;
  for (const core::LanguageModelPromptMessage& message : prompt) {
    if (message.role != core::MessageRole::Assistant) continue;
    for (const core::ContentPart& part : message.content) {
      const auto* call = std::get_if<core::ContentPart::ToolCall>(&part);
      if (call && mcp_marker(call->provider_options)) ids.insert(call->tool_call_id);
    }
  }
  return ids;
}

json::Value convert_provider_executed_call(const core::ContentPart::ToolCall& part,
                                           std::size_t message_index, bool is_last_part,
                                           const std::optional<json::Value>& message_options,
                                           const ToolNameMapping& names,
                                           PromptConversionState& state) {
  // The part's own cache control comes first; the message's is asked for only when there is none
  // and this is the last part.
  std::optional<json::Value> cache_control =
      apply_cache_control(state.cache, part.provider_options, "assistant message part", true);
  if (!cache_control && is_last_part)
    cache_control = apply_cache_control(state.cache, message_options, "assistant message", true);
  const std::optional<adapter::Member> mcp = mcp_marker(part.provider_options);
  json::Object block;
  block.push_back("type", json::Value(mcp ? "mcp_tool_use" : "server_tool_use"));
  block.push_back("id", json::Value(part.tool_call_id));
  // An MCP tool keeps the name given in the part. A server tool's name is translated: one the
  // caller declared as "search" with the id "anthropic.web_search_20250305" goes out as
  // "web_search".
  if (mcp) {
    block.push_back("name", json::Value(part.tool_name));
    const std::optional<std::string_view> server =
        mcp->get(kAnthropicPartKeys.string("serverName"));
    block.push_back("server_name", server ? json::Value(*server) : json::Value());
  } else {
    block.push_back("name", json::Value(provider_tool_name(names, part.tool_name)));
  }
  block.push_back("input",
                  adapter::object_tool_input(kProvider, part, message_index, state.warnings));
  attach_cache_control(block, std::move(cache_control));
  return json::Value(std::move(block));
}

std::optional<json::Value> convert_provider_executed_result(
    const core::ContentPart::ToolResult& part, bool is_last_part,
    const std::optional<json::Value>& message_options, const McpCallIds& mcp_ids,
    const ToolNameMapping& names, PromptConversionState& state) {
  // Worked out once before the kind of block is chosen, then moved into whichever block is built.
  std::optional<json::Value> cache_control =
      cache_control_of(part, is_last_part, message_options, state.cache);

  // Tested before the tool's name, so an MCP tool that happens to be called "web_search" still
  // gets an MCP result block.
  if (mcp_ids.contains(part.tool_call_id)) {
    json::Object block;
    block.push_back("type", json::Value("mcp_tool_result"));
    block.push_back("tool_use_id", json::Value(part.tool_call_id));
    block.push_back("is_error", json::Value(part.is_error.value_or(false)));
    block.push_back("content", tool_result_content_value(part.result));
    attach_cache_control(block, std::move(cache_control));
    return json::Value(std::move(block));
  }

  // Held in a local because provider_tool_name may return a view into it, and the warnings below
  // name the tool as the caller does.
  const std::string caller_name = part.tool_name.value_or(std::string());
  switch (server_tool_of(provider_tool_name(names, caller_name))) {
    case ServerTool::Advisor:
      return result_block("advisor_tool_result", part.tool_call_id, advisor_content(part.result),
                          std::move(cache_control));
    case ServerTool::WebFetch:
      return result_block("web_fetch_tool_result", part.tool_call_id,
                          web_fetch_content(part.result, part.is_error.value_or(false)),
                          std::move(cache_control));
    case ServerTool::WebSearch:
      return result_block("web_search_tool_result", part.tool_call_id,
                          web_search_content(part.result), std::move(cache_control));
    case ServerTool::ToolSearch:
      return result_block("tool_search_tool_result", part.tool_call_id,
                          tool_search_content(part.result), std::move(cache_control));
    // Unlike the other server tools, this one has no error content for an unknown shape: the part
    // is dropped, and the warning tells the caller.
    case ServerTool::CodeExecution: {
      std::optional<CodeExecutionBlock> block = code_execution_block(part.result);
      if (!block) {
        state.warnings.push_back(core::Warning::other(
            "provider executed tool result output value is not a valid code execution result "
            "for tool " +
            caller_name));
        return std::nullopt;
      }
      return result_block(block->block_type, part.tool_call_id, std::move(block->content),
                          std::move(cache_control));
    }
    // With no default label, a compiler that checks switches over enums can point out a ServerTool
    // value left without a case.
    case ServerTool::None:
      break;
  }
  state.warnings.push_back(core::Warning::other("provider executed tool result for tool " +
                                                caller_name + " is not supported"));
  return std::nullopt;
}

// Any one of three signs is enough, but true does not promise a block: a result marked
// provider-executed under a name server_tool_of does not know is claimed here and then dropped
// with a warning.
bool is_provider_result(const core::ContentPart::ToolResult& part, const McpCallIds& mcp_ids,
                        const ToolNameMapping& names) {
  if (part.provider_executed.value_or(false) || mcp_ids.contains(part.tool_call_id)) return true;
  const std::string caller_name = part.tool_name.value_or(std::string());
  return server_tool_of(provider_tool_name(names, caller_name)) != ServerTool::None;
}

}  // namespace qelvo::providers::anthropic
