#pragma once

// Drives a stream handler over scripted event data the way the part stream does (without the
// StreamStart), and renders the parts as short labels that show their order and the fields that
// matter.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"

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
  std::vector<core::StreamPart> parts;  // the handler's parts and the Finish
  std::vector<std::string> labels;
  const core::StreamPart::Finish& finish() const {
    return std::get<core::StreamPart::Finish>(parts.back());
  }
};

// Feeds each data text as one event until the handler is done; a script that runs out first
// ends the body.
inline HandlerRun run_handler(adapter::StreamHandler<http::SseEvent>& handler,
                              const std::vector<std::string>& data) {
  adapter::PartEmitter out;
  for (const std::string& text : data) {
    http::SseEvent event;
    event.data = text;
    adapter::feed_item<http::SseEvent>(handler, core::Result<http::SseEvent>(std::move(event)),
                                       out);
    if (out.done()) break;
  }
  if (!out.done()) adapter::feed_item<http::SseEvent>(handler, std::nullopt, out);
  HandlerRun run;
  while (!out.empty())
    run.parts.push_back(out.pop());
  for (const core::StreamPart& part : run.parts)
    run.labels.push_back(part_label(part));
  return run;
}

}  // namespace qelvo::providers::testing
