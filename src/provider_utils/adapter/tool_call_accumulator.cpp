/*
 * Collects tool calls that arrive in pieces and emits each piece as it comes. `delta` finds or
 * starts the call of an index and passes its fragment to `append`, which both stores and emits it;
 * `flush` then closes the calls from the stored text. `emit_whole_tool_call` gives the same
 * sequence without touching any stored state.
 */
#include "provider_utils/adapter/tool_call_accumulator.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/tool_input.hpp"

namespace qelvo::adapter {

using core::StreamPart;

ToolCallAccumulator::Call* ToolCallAccumulator::find(const ToolCallIndex& index) {
  for (Call& call : calls_) {
    if (call.index == index) return &call;
  }
  return nullptr;
}

// The returned reference points into `calls_`, so starting another call may invalidate it. For an
// index already present, the new id, name and flag are ignored and nothing is emitted.
ToolCallAccumulator::Call& ToolCallAccumulator::start(PartEmitter& out, const ToolCallIndex& index,
                                                      std::string id, std::string name,
                                                      std::optional<bool> provider_executed) {
  if (Call* existing = find(index)) return *existing;
  Call& call = calls_.emplace_back();
  call.index = index;
  call.id = std::move(id);
  call.name = std::move(name);
  call.provider_executed = provider_executed;
  out.emit(StreamPart::ToolInputStart{call.id, call.name, provider_executed, std::nullopt,
                                      std::nullopt, std::nullopt});
  return call;
}

void ToolCallAccumulator::append(PartEmitter& out, Call& call, std::string_view fragment) {
  call.arguments += fragment;
  out.emit(StreamPart::ToolInputDelta{call.id, std::string(fragment), std::nullopt});
}

ToolCallAccumulator::Call& ToolCallAccumulator::delta(PartEmitter& out, const ToolCallIndex& index,
                                                      std::string_view id, std::string_view name,
                                                      std::optional<std::string_view> fragment) {
  Call* call = find(index);
  // Noted before `start` fills in the pointer, because the fragment test needs to know which case
  // this was. An empty fragment is dropped in the opening delta, but in a later one it still goes
  // out as an empty ToolInputDelta.
  const bool started = call == nullptr;
  if (started) call = &start(out, index, std::string(id), std::string(name));
  if (fragment && (!started || !fragment->empty())) append(out, *call, *fragment);
  return *call;
}

void ToolCallAccumulator::flush(PartEmitter& out, const InputOf& input_of) {
  // Taking the list first leaves the accumulator empty, so a second flush emits nothing and an
  // index seen again starts a new call. References from `start` or `delta` do not outlive this.
  std::vector<Call> calls = std::move(calls_);
  calls_.clear();
  for (Call& entry : calls) {
    out.emit(StreamPart::ToolInputEnd{entry.id, std::nullopt});
    // The stream failed before the provider ended the call: what arrived of its arguments is the
    // call only when it is whole JSON; anything else was cut inside them.
    if (out.errored() && !json::parse(entry.arguments).has_value()) continue;
    StreamPart::ToolCall call;
    // Has to run before the moves below, as `input_of` receives the entry with its id and name
    // intact.
    call.input = input_of(entry);
    call.tool_call_id = std::move(entry.id);
    call.tool_name = std::move(entry.name);
    call.provider_executed = entry.provider_executed;
    out.emit(std::move(call));
  }
}

void ToolCallAccumulator::flush(PartEmitter& out) {
  flush(out, [](const Call& call) { return tool_input_from_arguments(call.arguments); });
}

// The call is moved only in the last step, since the parts before it copy its id and name.
void emit_whole_tool_call(PartEmitter& out, StreamPart::ToolCall call,
                          std::string_view input_text) {
  out.emit(StreamPart::ToolInputStart{call.tool_call_id, call.tool_name, call.provider_executed,
                                      std::nullopt, std::nullopt, std::nullopt});
  if (!input_text.empty())
    out.emit(StreamPart::ToolInputDelta{call.tool_call_id, std::string(input_text), std::nullopt});
  out.emit(StreamPart::ToolInputEnd{call.tool_call_id, std::nullopt});
  out.emit(std::move(call));
}

}  // namespace qelvo::adapter
