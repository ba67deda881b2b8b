#pragma once
// Tool calls that arrive as deltas keyed by an index: the first delta of an index opens the call
// (ToolInputStart), argument fragments follow as ToolInputDelta, and a flush ends every call in
// the order its index was first seen with ToolInputEnd and the complete ToolCall. A flush of a
// stream that failed hands out only the calls whose arguments are whole JSON: the others were
// cut inside them. A call that arrives whole goes out as the same parts at once
// (`emit_whole_tool_call`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "provider_utils/adapter/part_emitter.hpp"

namespace qelvo::adapter {

// The index a provider gives the pieces of one call: any integer (one sends -1 for every piece of
// its one call). Nearly every index fits `value`; one beyond the signed 64-bit range is keyed by
// its decimal digits in `wide` instead, so that it groups its pieces like any other.
struct ToolCallIndex {
  std::int64_t value = 0;
  std::string wide;

  ToolCallIndex() = default;
  ToolCallIndex(std::int64_t index) : value(index) {}  // NOLINT: an index is a number
  static ToolCallIndex beyond_i64(std::string digits) {
    ToolCallIndex index;
    index.wide = std::move(digits);
    return index;
  }
  friend bool operator==(const ToolCallIndex&, const ToolCallIndex&) = default;
};

class ToolCallAccumulator {
 public:
  struct Call {
    ToolCallIndex index;
    std::string id;
    std::string name;
    std::string arguments;
    std::optional<bool> provider_executed;
  };

  // The call of `index`, or nullptr when none was started.
  Call* find(const ToolCallIndex& index);
  // Starts the call of `index` and writes its ToolInputStart; an index already started is
  // returned as it is.
  Call& start(PartEmitter& out, const ToolCallIndex& index, std::string id, std::string name,
              std::optional<bool> provider_executed = std::nullopt);
  // Appends a fragment of the call's input and writes it as a ToolInputDelta.
  void append(PartEmitter& out, Call& call, std::string_view fragment);
  // One delta as the chat-completions protocols stream them: the first delta of `index` starts
  // its call with `id` and `name` (later ones never rename it), and `fragment` is appended,
  // except an empty one in the delta that starts the call, which is no input yet.
  Call& delta(PartEmitter& out, const ToolCallIndex& index, std::string_view id,
              std::string_view name, std::optional<std::string_view> fragment);

  // The call's input as a JSON value from its accumulated text: the provider's rule.
  using InputOf = std::function<json::Value(const Call&)>;
  // Ends every call, in first-seen order, and forgets them. Once `out` has failed (the stream was
  // cut, or the provider reported an error) a call that is still open never got its end from the
  // provider: it gets its ToolInputEnd, and its ToolCall only when its arguments are whole JSON
  // (no arguments at all are none).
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
