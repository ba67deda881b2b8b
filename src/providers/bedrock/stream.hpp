#pragma once
// ConverseStream events to stream parts: a plain handler fed one event-stream message at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "providers/bedrock/detail/unicode.hpp"

namespace qelvo::providers::bedrock {

class ConverseStreamHandler final : public adapter::StreamHandler<aws::EventStreamMessage> {
 public:
  ConverseStreamHandler(std::string model_id, std::optional<std::string> response_id,
                        std::optional<std::string> response_date,
                        detail::DeclaredToolNames tool_names = {})
      : model_id_(std::move(model_id)),
        response_id_(std::move(response_id)),
        response_date_(std::move(response_date)),
        tool_names_(std::move(tool_names)) {}

  void on_frame(aws::EventStreamMessage& message, adapter::PartEmitter& out) override;
  // A stream cut before its messageStop is no complete answer.
  void on_body_end(adapter::PartEmitter& out) override;
  void on_source_error(core::CoreError error, adapter::PartEmitter& out) override;
  void close_blocks(adapter::PartEmitter& out) override;
  core::StreamPart::Finish finish(bool errored) override;

 private:
  struct ToolUseBlock {
    std::string id;
    std::string name;
    std::string input;
    bool server = false;  // a system tool's call, run by Bedrock
  };
  // A system tool's result: its blocks, text pieces joined as they arrive.
  struct ToolResultBlock {
    std::string id;
    std::optional<std::string> type;
    std::optional<std::string> status;
    json::Array content;
  };

  void start(adapter::PartEmitter& out);
  void block_start(const json::Value& event, adapter::PartEmitter& out);
  void block_delta(const json::Value& event, adapter::PartEmitter& out);
  // A text, reasoning or tool-input delta of block `index`; empty text is none.
  void text_delta(std::uint64_t index, std::string text, adapter::PartEmitter& out);
  void reasoning_delta(std::uint64_t index, std::string text, adapter::PartEmitter& out);
  void tool_input_delta(std::uint64_t index, std::string input, adapter::PartEmitter& out);
  void tool_result_start(std::uint64_t index, const json::Value& start);
  void tool_result_delta(std::uint64_t index, const json::Value& pieces);
  void block_stop(const json::Value& event, adapter::PartEmitter& out);
  void message_stop(const json::Value& event, adapter::PartEmitter& out);
  void metadata(const json::Value& event);
  void open_text(std::string id, adapter::PartEmitter& out);
  void end_text(adapter::PartEmitter& out);
  void end_reasoning(adapter::PartEmitter& out);

  std::string model_id_;
  std::optional<std::string> response_id_;
  std::optional<std::string> response_date_;
  detail::DeclaredToolNames tool_names_;
  bool started_ = false;
  bool stopped_ = false;  // messageStop seen
  std::optional<std::string> open_text_;
  std::optional<std::string> open_reasoning_;
  std::optional<std::string> signature_;
  std::uint64_t next_block_index_ = 0;
  std::uint64_t citations_ = 0;  // the sources made of citation deltas so far
  std::map<std::uint64_t, ToolUseBlock> tool_uses_;
  std::map<std::uint64_t, ToolResultBlock> tool_results_;
  // The names of the system tools called so far, by call id: a result takes its call's name.
  std::map<std::string, std::string, std::less<>> server_calls_;
  std::optional<core::FinishReason> finish_reason_;
  core::Usage usage_;
  std::optional<std::string> stop_sequence_;
  json::Object metadata_;
};

}  // namespace qelvo::providers::bedrock
