// Prints, as one JSON array, the provider members each chat protocol declares: one row per
// protocol, level (call, message, part, tool) and member read there, with the member's keys as
// its table declares them (adapter::member_keys_json). The generated member test
// (tests/python/test_provider_members.py) builds its cases from it. An endpoint's own member of
// the chat-completions protocol is named "<own>".

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/anthropic/detail/option_members.hpp"
#include "providers/bedrock/detail/option_members.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"
#include "providers/cohere/detail/option_members.hpp"
#include "providers/google/detail/option_members.hpp"
#include "providers/mistral/detail/option_members.hpp"
#include "providers/xai/detail/option_members.hpp"

namespace {

using qelvo::adapter::MemberKeys;
using qelvo::adapter::MemberSource;
namespace json = qelvo::json;
namespace pv = qelvo::providers;

// Filled by the add calls in the order main makes them, which is the order of the printed array;
// main moves it out at the end.
json::Array rows;

// Gives one row per source, so an empty span adds nothing and a list of three members adds three
// rows under the same protocol and level.
void add(std::string_view protocol, std::string_view level, std::span<const MemberSource> sources) {
  for (const MemberSource& source : sources) {
    json::Object row;
    row.push_back("protocol", json::Value(protocol));
    row.push_back("level", json::Value(level));
    row.push_back("member", json::Value(source.name));
    row.push_back("keys", qelvo::adapter::member_keys_json(source.keys));
    rows.push_back(json::Value(std::move(row)));
  }
}

// For a level described by a single member and its key table. The span points at a local, which is
// enough because the other overload finishes with it before returning.
void add(std::string_view protocol, std::string_view level, std::string_view member,
         MemberKeys keys) {
  const MemberSource source{member, keys};
  add(protocol, level, std::span(&source, 1));
}

}  // namespace

int main() {
  namespace an = pv::anthropic;
  add("anthropic", "call", an::kAnthropicMember, an::kAnthropicCallKeys);
  add("anthropic", "message", an::kAnthropicMessageMembers);
  add("anthropic", "part", an::kAnthropicPartMembers);
  add("anthropic", "tool", an::kAnthropicMember, an::kAnthropicToolKeys);

  namespace cc = pv::chat_completions;
  constexpr std::string_view kOwn = "<own>";
  // Each call adds two rows for the level, the endpoint's own member first and then the OpenAI
  // one. The tables are passed separately because they differ for calls and parts, while messages
  // and tools use one table for both.
  const auto both = [&](std::string_view level, MemberKeys own, MemberKeys openai) {
    add("chat_completions", level, kOwn, own);
    add("chat_completions", level, cc::kOpenAIOptionsMember, openai);
  };
  both("call", cc::kEndpointCallKeys, cc::kChatCallKeys);
  both("message", cc::kChatMessageKeys, cc::kChatMessageKeys);
  both("part", cc::kEndpointPartKeys, cc::kChatPartKeys);
  both("tool", cc::kChatToolKeys, cc::kChatToolKeys);

  add("xai", "call", pv::xai::kXaiMember, pv::xai::kXaiCallKeys);
  add("xai", "message", pv::xai::kXaiMessageMembers);
  add("xai", "part", pv::xai::kXaiPartMembers);
  add("xai", "tool", pv::xai::kXaiToolMembers);

  // One list serves all four levels here, so a member added to it appears in the output at every
  // level.
  for (std::string_view level : {"call", "message", "part", "tool"})
    add("mistral", level, pv::mistral::kMistralMembers);

  namespace br = pv::bedrock::detail;
  add("bedrock", "call", br::kBedrockMember, br::kBedrockCallKeys);
  add("bedrock", "message", br::kBedrockMessageMembers);
  add("bedrock", "part", br::kBedrockPartMembers);
  add("bedrock", "tool", br::kBedrockToolMembers);

  namespace co = pv::cohere;
  add("cohere", "call", co::kCohereMember, co::kCohereChatKeys);
  for (std::string_view level : {"message", "tool"})
    add("cohere", level, co::kCohereNoMembers);
  add("cohere", "part", co::kCoherePartMembers);

  namespace go = pv::google::detail;
  // Both protocols get the same Gemini lists, with parts taking a list of their own.
  for (std::string_view protocol : {"gemini", "vertex"}) {
    for (std::string_view level : {"call", "message", "tool"})
      add(protocol, level, go::kGeminiMembers);
    add(protocol, "part", go::kGeminiPartMembers);
  }
  // These rows come on top of the Gemini ones above, so "vertex" has two groups of rows at each
  // level. A reader of the output has to gather rows by protocol and level rather than expect them
  // side by side.
  for (std::string_view level : {"call", "message", "part", "tool"})
    add("vertex", level, go::kVertexMembers);

  // Moving leaves `rows` unspecified, so any further add call belongs above this line.
  const std::string out = json::write(json::Value(std::move(rows))) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
