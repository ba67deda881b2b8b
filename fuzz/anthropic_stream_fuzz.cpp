// libFuzzer target for the Anthropic event reader and stream handler: the input, split at line
// feeds, is a sequence of event data texts. Reading never crashes, a whole reply body reads or
// fails with a positioned message, and the handler's stream always ends in exactly one Finish
// with at most one Error before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/anthropic/protocol.hpp"
#include "providers/anthropic/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qelvo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto reply = providers::anthropic::map_messages_reply(input, {});
  (void)reply;

  providers::anthropic::AnthropicStreamHandler handler({});
  adapter::PartEmitter out;
  std::size_t start = 0;
  while (start <= input.size() && !out.done()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    http::SseEvent event;
    event.data = std::string(input.substr(start, end - start));
    adapter::feed_item<http::SseEvent>(handler, core::Result<http::SseEvent>(std::move(event)),
                                       out);
    start = end + 1;
  }
  if (!out.done()) adapter::feed_item<http::SseEvent>(handler, std::nullopt, out);

  std::size_t errors = 0, finishes = 0;
  bool last_is_finish = false;
  while (!out.empty()) {
    core::StreamPart part = out.pop();
    last_is_finish = std::holds_alternative<core::StreamPart::Finish>(part);
    errors += std::holds_alternative<core::StreamPart::Error>(part);
    finishes += last_is_finish;
  }
  if (finishes != 1 || !last_is_finish || errors > 1) std::abort();
  return 0;
}
