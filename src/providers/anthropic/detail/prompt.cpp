/*
 * Turns a prompt into the system blocks and the message list of an Anthropic request.
 * `convert_prompt_to_messages` first checks provider options and part placement, then walks the
 * prompt once, gathering blocks in a `Walk` whose `flush` closes a turn when the role changes.
 * Neighbouring messages of one turn therefore merge into a single message, and `origins` records
 * the prompt index each one begins with. What the conversion drops or moves is collected in the
 * shared state during the walk and reported as warnings after it.
 */
#include "providers/anthropic/detail/prompt.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/json/error.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/part_placement.hpp"
#include "providers/anthropic/detail/message_part.hpp"
#include "providers/anthropic/detail/option_members.hpp"
#include "providers/anthropic/detail/provider_results.hpp"

namespace qelvo::providers::anthropic {

namespace {

using core::MessageRole;

// The role a group of blocks is sent under. Tool messages count as User, and None means no turn is
// open.
enum class Turn { None, User, Assistant };

// A tool result's output may carry provider options of its own (the form of a result given back
// as a list of content): their "anthropic" member holds a cache breakpoint, as a message's does.
std::optional<core::CoreError> check_output_members(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::vector<core::Warning>& warnings) {
  for (std::size_t m = 0; m < prompt.size(); ++m) {
    for (std::size_t p = 0; p < prompt[m].content.size(); ++p) {
      const auto* result = std::get_if<core::ContentPart::ToolResult>(&prompt[m].content[p]);
      if (result == nullptr) continue;
      std::string place;
      // `place` first receives the path below the result and is then extended to the full one, for
      // example "prompt[2].content[0].result.value[1].providerOptions", so that a refusal names
      // the exact spot.
      const json::Value* options = find_output_provider_options(result->result, &place);
      if (options == nullptr || options->is_null()) continue;
      place = fmt::format("prompt[{}].content[{}].result{}", m, p, place);
      if (!options->is_object())
        return core::CoreError::invalid_argument(
            json::wrong_type_text(place, *options, "an object"));
      const json::Value* member = options->find(kAnthropicMember);
      if (member == nullptr || member->is_null()) continue;
      if (std::optional<core::CoreError> refused =
              adapter::check_member(*member, kAnthropicMessageKeys,
                                    fmt::format("{}.{}", place, kAnthropicMember), warnings))
        return refused;
    }
  }
  return std::nullopt;
}

// The running state of one conversion. `blocks` belongs to the `pending` turn until `flush` moves
// it into `messages`. `messages` and `origins` must grow together, since entry i of one describes
// entry i of the other.
struct Walk {
  PromptConversionState state;
  Turn pending = Turn::None;
  std::size_t pending_index = 0;  // the prompt index the pending turn begins with
  json::Array blocks;
  bool started = false;
  json::Array system;
  json::Array messages;
  std::vector<std::size_t> origins;  // the prompt index each of `messages` begins with

  // A turn that produced no blocks is dropped rather than sent with empty content. Assigning a
  // fresh array to `blocks` matters because a moved-from one has no guaranteed contents, and
  // callers test it for emptiness.
  void flush() {
    if (pending != Turn::None && !blocks.empty()) {
      json::Object message;
      message.push_back("role", json::Value(pending == Turn::User ? "user" : "assistant"));
      message.push_back("content", json::Value(std::move(blocks)));
      messages.push_back(json::Value(std::move(message)));
      origins.push_back(pending_index);
      blocks = json::Array();
    }
    pending = Turn::None;
  }
};

// The open turn is flushed first, so that a system message in the middle of the conversation lands
// after the turn that precedes it.
void convert_system_message(const core::LanguageModelPromptMessage& message, std::size_t index,
                            Walk& walk) {
  walk.flush();
  json::Array blocks;
  const std::size_t count = message.content.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto* text = std::get_if<core::ContentPart::Text>(&message.content[i]);
    if (!text) continue;
    std::optional<json::Value> cache =
        apply_cache_control(walk.state.cache, text->provider_options, "system message part", true);
    // The message's own cache control is a fallback for the last part only, used when that part
    // yields none itself.
    if (!cache && i + 1 == count)
      cache =
          apply_cache_control(walk.state.cache, message.provider_options, "system message", true);
    json::Object block;
    block.push_back("type", json::Value("text"));
    block.push_back("text", json::Value(text->text));
    attach_cache_control(block, std::move(cache));
    blocks.push_back(json::Value(std::move(block)));
  }
  // Until a user, tool or assistant message has been walked, system text goes to the request's
  // top-level system blocks, and several leading system messages join into one list. Later ones
  // keep their place among the messages.
  if (!walk.started) {
    for (json::Value& block : blocks)
      walk.system.push_back(std::move(block));
    return;
  }
  json::Object mid;
  mid.push_back("role", json::Value("system"));
  mid.push_back("content", json::Value(std::move(blocks)));
  walk.messages.push_back(json::Value(std::move(mid)));
  walk.origins.push_back(index);
  // A system role inside the message list is sent together with this beta, which is therefore
  // added only on this path.
  walk.state.betas.emplace("mid-conversation-system-2026-04-07");
}

// The API refuses a request whose final assistant message ends in whitespace. Only the last block
// of the last message is touched, and only if that message is the assistant's and the block is
// text; a final user turn or a closing thinking block stays as it is.
void trim_trailing_assistant_text(json::Array& messages) {
  if (messages.empty()) return;
  json::Value& last = messages.back();
  const json::Value* role = last.find("role");
  if (!role || !role->is_string() || role->as_string() != "assistant") return;
  json::Value* content = last.find("content");
  if (!content || !content->is_array() || content->as_array().empty()) return;
  json::Value& block = content->as_array().back();
  const json::Value* type = block.find("type");
  json::Value* text = block.find("text");
  if (!type || !type->is_string() || type->as_string() != "text" || !text || !text->is_string())
    return;
  *text = json::Value(trim_unicode_white_space(text->as_string()));
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  return std::string(core::trim_unicode_space(text));
}

core::Result<ConvertedPrompt> convert_prompt_to_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt, bool thinking_enabled,
    const ToolNameMapping& names) {
  // The checks run before any conversion, so a refused prompt returns its error with no partial
  // result. Their warnings are kept and come first in the final list.
  std::vector<core::Warning> option_warnings;
  if (std::optional<core::CoreError> refused = adapter::check_prompt_members(
          prompt, {kAnthropicMessageMembers, kAnthropicPartMembers}, option_warnings))
    return std::unexpected(std::move(*refused));
  if (std::optional<core::CoreError> refused = check_output_members(prompt, option_warnings))
    return std::unexpected(std::move(*refused));

  if (core::Result<void> refused = adapter::refuse_misplaced_parts(kProvider, prompt); !refused)
    return std::unexpected(std::move(refused.error()));

  // Gathered from the whole prompt before the walk, because the conversion of a result needs the
  // ids of MCP calls made elsewhere in it.
  const McpCallIds mcp_ids = collect_mcp_call_ids(prompt);
  Walk walk;
  walk.state.warnings = std::move(option_warnings);
  walk.state.thinking_enabled = thinking_enabled;
  std::vector<std::size_t> files_left_out;  // the assistant messages sent without their files

  for (std::size_t index = 0; index < prompt.size(); ++index) {
    const core::LanguageModelPromptMessage& message = prompt[index];
    if (message.role == MessageRole::System) {
      convert_system_message(message, index, walk);
      continue;
    }
    const bool assistant = message.role == MessageRole::Assistant;
    const Turn turn = assistant ? Turn::Assistant : Turn::User;
    if (walk.pending != turn) walk.flush();
    // Set only while the turn has no blocks, so a merged turn keeps its first index: a tool
    // message at 3 followed by a user message at 4 becomes one user message with origin 3. A
    // message that yielded no block passes the origin on to the next one.
    if (walk.blocks.empty()) walk.pending_index = index;
    // An assistant turn takes no file: the API answers an image there with "'image' blocks are
    // not permitted within assistant turns" (a model's image answer moved on from Gemini, say).
    std::optional<core::LanguageModelPromptMessage> without_files;
    if (assistant) without_files = adapter::without_file_parts(message);
    if (without_files) files_left_out.push_back(index);
    // Refers either to the copy held in `without_files` or to the prompt itself, so that copy has
    // to live for the whole iteration.
    const std::vector<core::ContentPart>& content =
        without_files ? without_files->content : message.content;
    PartPlace place;
    place.message_index = index;
    place.message_options = &message.provider_options;
    place.message_parts = message.content;  // the makers of its signatures, files and all
    if (assistant) {
      place.part_context = "assistant message part";
      place.message_context = "assistant message";
    } else if (message.role == MessageRole::Tool) {
      place.part_context = "tool result part";
      place.message_context = "tool result message";
    } else {
      place.part_context = "user message part";
      place.message_context = "user message";
    }
    // The results of the caller's own tools given in an assistant message: sent in the user
    // turn after it, the one place the API takes them.
    json::Array moved;
    const std::size_t count = content.size();
    for (std::size_t i = 0; i < count; ++i) {
      const core::ContentPart& part = content[i];
      // Counted over the parts actually sent. For an assistant message of text and then a file,
      // the text is the last part, and the message-level cache control can still fall on it.
      place.is_last_part = i + 1 == count;
      if (assistant) {
        // Calls the provider ran itself have their own block form and skip the general conversion;
        // the caller's own tool calls fall through to it below.
        if (const auto* call = std::get_if<core::ContentPart::ToolCall>(&part);
            call && call->provider_executed.value_or(false)) {
          walk.blocks.push_back(
              convert_provider_executed_call(*call, place.message_index, place.is_last_part,
                                             message.provider_options, names, walk.state));
          continue;
        }
        if (const auto* result = std::get_if<core::ContentPart::ToolResult>(&part)) {
          // A result that isn't the provider's belongs to the caller's tool. It is set aside in
          // `moved` with a warning, while provider results stay in the assistant turn, next to
          // their calls.
          if (!is_provider_result(*result, mcp_ids, names)) {
            walk.state.warnings.push_back(adapter::moved_tool_result(
                kProvider, *result, message.role, index, "user message", false));
            PartBlock block = convert_message_part(part, walk.state, place);
            if (!block) return std::unexpected(std::move(block.error()));
            if (*block) moved.push_back(std::move(**block));
            continue;
          }
          if (std::optional<json::Value> block = convert_provider_executed_result(
                  *result, place.is_last_part, message.provider_options, mcp_ids, names,
                  walk.state))
            walk.blocks.push_back(std::move(*block));
          continue;
        }
      }
      PartBlock block = convert_message_part(part, walk.state, place);
      if (!block) return std::unexpected(std::move(block.error()));
      if (*block) walk.blocks.push_back(std::move(**block));
    }
    walk.pending = turn;
    // Set even if the message gave no blocks, so a system message after it counts as being in
    // mid-conversation.
    walk.started = true;
    // Closes the assistant turn and opens a user turn with the moved results, leaving
    // `pending_index` alone. If message 1 is the assistant's and holds such a result, and message
    // 2 is a tool message, the output is an assistant message and one user message, both with
    // origin 1, the moved blocks ahead of those of message 2.
    if (!moved.empty()) {
      walk.flush();
      walk.pending = Turn::User;
      walk.blocks = std::move(moved);
    }
  }
  // The last turn is still open here. It must be flushed before the trim, which looks only at the
  // end of `messages`.
  walk.flush();
  trim_trailing_assistant_text(walk.messages);

  ConvertedPrompt out;
  if (!walk.system.empty()) out.system = std::move(walk.system);
  out.messages = std::move(walk.messages);
  out.origins = std::move(walk.origins);
  out.warnings = std::move(walk.state.warnings);
  if (!files_left_out.empty())
    out.warnings.push_back(adapter::unsent_assistant_files(kProvider, files_left_out));
  // Anthropic carries a signature on thinking alone.
  adapter::note_unsent_part_signatures(prompt, walk.state.signatures);
  // Asked for only after the call above has noted the signatures that were not sent; it yields
  // nothing when there is none to report.
  if (std::optional<core::Warning> left_out = walk.state.signatures.warning(
          "their parts go without them",
          "Anthropic takes back only the signatures of Claude's thinking (Anthropic's answers, "
          "direct or on AWS, and Amazon Bedrock's)",
          "thinking without a Claude signature is left out"))
    out.warnings.push_back(std::move(*left_out));
  if (!walk.state.reasoning_left_out.empty())
    out.warnings.push_back(adapter::unsent_reasoning(
        "Anthropic takes reasoning back only in a call with thinking on, and this call has "
        "thinking off",
        walk.state.reasoning_left_out));
  // One index was recorded per unsigned part, and the helper groups them into one warning per
  // message: indexes 1, 1 and 4 give two warnings.
  for (core::Warning& warning : unsigned_reasoning_warnings(walk.state.reasoning_unsigned))
    out.warnings.push_back(std::move(warning));
  for (core::Warning& warning : walk.state.cache.warnings)
    out.warnings.push_back(std::move(warning));
  out.betas = std::move(walk.state.betas);
  return out;
}

}  // namespace qelvo::providers::anthropic
