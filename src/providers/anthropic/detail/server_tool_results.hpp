#pragma once

// Results of the tools Anthropic runs itself, turned into the system's own result shape, and
// the parts a server tool or MCP result block becomes. A reply and a stream of the same answer
// give the same parts; only the part type differs (OutputContentPart or StreamPart).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/detail/sources.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

struct ServerToolResultOutput {
  json::Value result;
  std::optional<bool> is_error;  // true for the error forms, never false
};

[[nodiscard]] json::Array convert_web_search_results(const json::Array& items);
[[nodiscard]] ServerToolResultOutput convert_web_fetch_tool_result(const json::Value& content);
[[nodiscard]] ServerToolResultOutput convert_code_execution_tool_result(const json::Value& content);
[[nodiscard]] ServerToolResultOutput convert_tool_search_tool_result(const json::Value& content);
[[nodiscard]] ServerToolResultOutput convert_advisor_tool_result(const json::Value& content);

// The MCP tool uses seen so far, by id: (name, server name).
using McpToolIndex = std::unordered_map<std::string, std::pair<std::string, std::string>>;

[[nodiscard]] json::Value mcp_metadata(std::string_view server_name);

// The server tool calls seen so far: id -> the call's tool name under the caller's names.
using ServerCallNames = std::unordered_map<std::string, std::string>;

// The tool name of a tool-search result whose call is not known, under the caller's names.
[[nodiscard]] std::string tool_search_tool_name(const ToolNameMapping& names);

// The tool result (and for web search the sources, `sources` counting the answer's) of one server
// tool result block. A tool search result takes the name of the call it answers: the two search
// tools share a result kind.
template <class Parts>
void append_server_tool_result(block::ServerToolResult& result, const ToolNameMapping& names,
                               const ServerCallNames& calls, std::uint64_t& sources,
                               std::vector<Parts>& out) {
  typename Parts::ToolResult part;
  part.tool_call_id = std::move(result.tool_use_id);
  const std::string_view kind = result.kind;
  ServerToolResultOutput output;
  if (kind == "web_search_tool_result") {
    part.tool_name = std::string(lookup_tool_name(names, "web_search"));
    if (result.content.is_array()) {
      part.result = json::Value(convert_web_search_results(result.content.as_array()));
      out.emplace_back(std::move(part));
      for (const json::Value& item : result.content.as_array())
        out.emplace_back(web_search_source(item, sources));
      return;
    }
    json::Object error;
    error.push_back("type", json::Value("web_search_tool_result_error"));
    const json::Value* code = result.content.find("error_code");
    error.push_back("errorCode", code ? *code : json::Value());
    output = {json::Value(std::move(error)), true};
  } else if (kind == "web_fetch_tool_result") {
    part.tool_name = std::string(lookup_tool_name(names, "web_fetch"));
    output = convert_web_fetch_tool_result(result.content);
  } else if (kind == "code_execution_tool_result") {
    part.tool_name = std::string(lookup_tool_name(names, "code_execution"));
    output = convert_code_execution_tool_result(result.content);
  } else if (kind == "tool_search_tool_result") {
    auto call = calls.find(part.tool_call_id);
    part.tool_name = call != calls.end() ? call->second : tool_search_tool_name(names);
    output = convert_tool_search_tool_result(result.content);
  } else if (kind == "advisor_tool_result") {
    part.tool_name = std::string(lookup_tool_name(names, "advisor"));
    output = convert_advisor_tool_result(result.content);
  } else {
    // bash and text-editor code execution: the content as it came.
    part.tool_name = std::string(lookup_tool_name(names, "code_execution"));
    output.result = std::move(result.content);
  }
  part.result = std::move(output.result);
  part.is_error = output.is_error;
  out.emplace_back(std::move(part));
}

template <class Parts>
void append_mcp_tool_result(block::McpToolResult& result, const McpToolIndex& index,
                            std::vector<Parts>& out) {
  typename Parts::ToolResult part;
  auto it = index.find(result.tool_use_id);
  part.tool_call_id = std::move(result.tool_use_id);
  if (it != index.end()) {
    part.tool_name = it->second.first;
    part.provider_metadata = mcp_metadata(it->second.second);
  }
  part.result = std::move(result.content);
  part.is_error = result.is_error;
  part.dynamic = true;
  out.emplace_back(std::move(part));
}

template <class Parts>
void append_mcp_tool_use(block::McpToolUse& use, McpToolIndex& index, std::vector<Parts>& out) {
  index.insert_or_assign(use.id, std::pair(use.name, use.server_name));
  typename Parts::ToolCall call;
  call.tool_call_id = std::move(use.id);
  call.tool_name = std::move(use.name);
  call.input = std::move(use.input);
  call.provider_executed = true;
  call.dynamic = true;
  call.provider_metadata = mcp_metadata(use.server_name);
  out.emplace_back(std::move(call));
}

template <class Parts>
void append_server_tool_use(block::ServerToolUse& use, const ToolNameMapping& names,
                            std::vector<Parts>& out) {
  typename Parts::ToolCall call;
  call.tool_call_id = std::move(use.id);
  call.tool_name = std::string(lookup_tool_name(names, use.name));
  call.input = std::move(use.input);
  call.provider_executed = true;
  out.emplace_back(std::move(call));
}

}  // namespace qelvo::providers::anthropic
