/*
 * Turns the content blocks of a whole reply into output parts in two passes. The first only reads:
 * it maps the ids of MCP and server tool uses to their names, which the conversion of the result
 * blocks needs. The second appends parts in block order and moves strings out of the blocks, so it
 * must come after the first, and the blocks' contents are not to be relied on afterwards.
 */
#include "providers/anthropic/detail/content.hpp"

#include <utility>

#include "providers/anthropic/detail/server_tool_results.hpp"
#include "providers/anthropic/detail/sources.hpp"

namespace qelvo::providers::anthropic {

json::Value anthropic_metadata(std::string_view key, json::Value value) {
  json::Object inner;
  inner.push_back(std::string(key), std::move(value));
  json::Object metadata;
  metadata.push_back("anthropic", json::Value(std::move(inner)));
  return json::Value(std::move(metadata));
}

std::vector<core::OutputContentPart> convert_response_content(std::vector<ContentBlock>& blocks,
                                                              const ToolNameMapping& names) {
  using Part = core::OutputContentPart;
  // A result may come before its call in the list, so the index is built first.
  McpToolIndex mcp_index;
  ServerCallNames server_calls;
  for (const ContentBlock& block : blocks) {
    // If an id occurs twice, the later use in the list replaces the earlier one.
    if (const auto* use = std::get_if<block::McpToolUse>(&block))
      mcp_index.insert_or_assign(use->id, std::pair(use->name, use->server_name));
    if (const auto* use = std::get_if<block::ServerToolUse>(&block))
      server_calls.insert_or_assign(use->id, std::string(lookup_tool_name(names, use->name)));
  }
  std::vector<Part> out;
  out.reserve(blocks.size());
  // One counter for the whole reply, handed to text citations and server tool results alike, so it
  // must not start again for each block.
  std::uint64_t sources = 0;
  for (ContentBlock& content_block : blocks) {
    std::visit(
        [&](auto& b) {
          using B = std::remove_cvref_t<decltype(b)>;
          if constexpr (std::is_same_v<B, block::Text>) {
            out.emplace_back(Part::Text{std::move(b.text), std::nullopt});
            // Each source follows the text that cites it.
            if (b.citations && b.citations->is_array())
              for (const json::Value& citation : b.citations->as_array())
                out.emplace_back(citation_source(citation, sources));
          } else if constexpr (std::is_same_v<B, block::Thinking>) {
            // A missing signature becomes null, so the metadata has a "signature" key either way.
            json::Value signature = b.signature ? json::Value(*b.signature) : json::Value();
            out.emplace_back(Part::Reasoning{
                std::move(b.thinking), anthropic_metadata("signature", std::move(signature))});
          } else if constexpr (std::is_same_v<B, block::RedactedThinking>) {
            // The reasoning text is empty; the redacted data is carried in the metadata instead.
            out.emplace_back(Part::Reasoning{
                std::string(), anthropic_metadata("redactedData", std::move(b.data))});
          } else if constexpr (std::is_same_v<B, block::ToolUse>) {
            Part::ToolCall call;
            call.tool_call_id = std::move(b.id);
            call.tool_name = std::move(b.name);
            call.input = std::move(b.input);
            out.emplace_back(std::move(call));
          } else if constexpr (std::is_same_v<B, block::ServerToolUse>) {
            append_server_tool_use(b, names, out);
          } else if constexpr (std::is_same_v<B, block::ServerToolResult>) {
            append_server_tool_result(b, names, server_calls, sources, out);
          } else if constexpr (std::is_same_v<B, block::McpToolUse>) {
            // The call takes an index argument, but mcp_index is already complete from the first
            // pass, so a throwaway one is given.
            McpToolIndex unused;
            append_mcp_tool_use(b, unused, out);
          } else if constexpr (std::is_same_v<B, block::McpToolResult>) {
            append_mcp_tool_result(b, mcp_index, out);
          }
        },
        content_block);
  }
  return out;
}

}  // namespace qelvo::providers::anthropic
