#pragma once
// Tool calls that arrive as deltas keyed by an index: the first delta of an index opens the call
// (ToolInputStart), argument fragments follow as ToolInputDelta, and a flush ends every call in
// the order its index was first seen with ToolInputEnd and the complete ToolCall. A call that
// arrives whole goes out as the same parts at once (`emit_whole_tool_call`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "provider_utils/adapter/part_emitter.hpp"

namespace qelvo::adapter {

class ToolCallAccumulator {
 public:
  // An index is any integer a provider sends (one sends -1 for every piece of its one call).
  struct Call {
    std::int64_t index = 0;
    std::string id;
    std::string name;
    std::string arguments;
    std::optional<bool> provider_executed;
  };

  // The call of `index`, or nullptr when none was started.
  Call* find(std::int64_t index);
  // Starts the call of `index` and writes its ToolInputStart; an index already started is
  // returned as it is.
  Call& start(PartEmitter& out, std::int64_t index, std::string id, std::string name,
              std::optional<bool> provider_executed = std::nullopt);
  // Appends a fragment of the call's input and writes it as a ToolInputDelta.
  void append(PartEmitter& out, Call& call, std::string_view fragment);
  // One delta as the chat-completions protocols stream them: the first delta of `index` starts
  // its call with `id` and `name` (later ones never rename it), and `fragment` is appended,
  // except an empty one in the delta that starts the call, which is no input yet.
  Call& delta(PartEmitter& out, std::int64_t index, std::string_view id, std::string_view name,
              std::optional<std::string_view> fragment);

  // The call's input as a JSON value from its accumulated text: the provider's rule.
  using InputOf = std::function<json::Value(const Call&)>;
  // Ends every call, in first-seen order, and forgets them.
  void flush(PartEmitter& out, const InputOf& input_of);
  // The same for calls whose arguments are text: tool_input_from_arguments gives each input.
  void flush(PartEmitter& out);

  bool empty() const noexcept { return calls_.empty(); }

 private:
  std::vector<Call> calls_;  // in first-seen order; streams hold a handful at most
};

// A call whose input arrives in one piece: its ToolInputStart, `input_text` as one
// ToolInputDelta (none when empty), its ToolInputEnd, then the call itself.
void emit_whole_tool_call(PartEmitter& out, core::StreamPart::ToolCall call,
                          std::string_view input_text);

}  // namespace qelvo::adapter
