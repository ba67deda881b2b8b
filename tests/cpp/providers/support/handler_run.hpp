#pragma once

// Drives a stream handler over scripted event data the way the part stream does, and renders the
// parts as short labels that show their order and the fields that matter.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/detail/part_emitter.hpp"

namespace qelvo::providers::testing {

inline std::string part_label(const core::StreamPart& part) {
  using P = core::StreamPart;
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        const std::string name(T::tag);
        if constexpr (std::is_same_v<T, P::TextStart> || std::is_same_v<T, P::TextEnd> ||
                      std::is_same_v<T, P::ReasoningStart> || std::is_same_v<T, P::ReasoningEnd> ||
                      std::is_same_v<T, P::ToolInputEnd>)
          return name + " " + p.id;
        else if constexpr (std::is_same_v<T, P::TextDelta> ||
                           std::is_same_v<T, P::ReasoningDelta> ||
                           std::is_same_v<T, P::ToolInputDelta>)
          return name + " " + p.id + " " + p.delta;
        else if constexpr (std::is_same_v<T, P::ToolInputStart>)
          return name + " " + p.id + " " + p.tool_name;
        else if constexpr (std::is_same_v<T, P::ToolCall>)
          return name + " " + p.tool_call_id + " " + p.tool_name + " " + json::write(p.input);
        else if constexpr (std::is_same_v<T, P::Source>)
          return name + " " + p.source_type + " " + p.url.value_or("-");
        else if constexpr (std::is_same_v<T, P::Finish>)
          return name + " " + std::string(core::finish_reason_name(p.finish_reason.unified)) + " " +
                 p.finish_reason.raw.value_or("-");
        else if constexpr (std::is_same_v<T, P::Error>)
          return name + " " + std::string(p.error.kind()) + " " + p.error.to_string();
        else
          return core::stream_part_to_json(core::StreamPart(p));
      },
      static_cast<const P::variant_type&>(part));
}

struct HandlerRun {
  std::vector<core::StreamPart> parts;  // the handler's parts and the Finish, without StreamStart
  std::vector<std::string> labels;
  const core::StreamPart::Finish& finish() const {
    return std::get<core::StreamPart::Finish>(parts.back());
  }
};

// Feeds each data text as one event until the handler completes or fails; a script that runs
// out first ends the body.
template <class Handler>
HandlerRun run_handler(Handler& handler, const std::vector<std::string>& data) {
  detail::PartEmitter out;
  for (const std::string& text : data) {
    http::SseEvent event;
    event.data = text;
    handler.on_frame(event, out);
    if (out.closed()) break;
  }
  if (!out.closed()) handler.on_body_end(out);
  handler.close_blocks(out);
  out.parts.emplace_back(handler.finish(out.errored()));
  HandlerRun run;
  run.parts = std::move(out.parts);
  for (const core::StreamPart& part : run.parts)
    run.labels.push_back(part_label(part));
  return run;
}

}  // namespace qelvo::providers::testing
