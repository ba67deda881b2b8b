#pragma once

// Drives a stream handler over scripted event data the way the part stream does (without the
// StreamStart), and renders the parts as labels (testing/part_label.hpp).

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "testing/part_label.hpp"

namespace qelvo::testing {

// The labels of the parts an emitter holds, taken out of it in order.
inline std::vector<std::string> drain_labels(adapter::PartEmitter& out,
                                             const PartLabelStyle& style = {}) {
  std::vector<std::string> labels;
  while (!out.empty())
    labels.push_back(part_label(out.pop(), style));
  return labels;
}

}  // namespace qelvo::testing

namespace qelvo::providers::testing {

using qelvo::testing::part_label;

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
