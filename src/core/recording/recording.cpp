/*
 * Converts a call's record to JSON text and back through the field tables declared for its types,
 * and maps outcome statuses to their names and back. The reader of the recorded options adds type
 * checks of its own.
 */
#include "core/recording/recording.hpp"

namespace qelvo::core {

std::string serialize_recording(const Recording& recording) {
  std::string out;
  out.reserve(128);
  json::to_text(out, recording);
  return out;
}

void append_recording_line(std::string& out, const Recording& recording) {
  json::to_text(out, recording);
  out.push_back('\n');
}

json::Expected<Recording> read_recording(std::string_view text) {
  return json::from_text<Recording>(text);
}

OutcomeRecord success_outcome(const FinishReason& reason, const Usage& usage) {
  return OutcomeRecord{OutcomeStatus::Success, std::string(finish_reason_name(reason.unified)),
                       std::nullopt, usage_to_value(usage)};
}

std::string_view outcome_status_name(OutcomeStatus status) noexcept {
  // The status serves as the index, so the names must stand in the enumerators' order: Incomplete
  // is 3 and gives "incomplete".
  return json::Enum<OutcomeStatus>::names[static_cast<std::size_t>(status)];
}

std::optional<OutcomeStatus> outcome_status_from_str(std::string_view text) noexcept {
  const auto& names = json::Enum<OutcomeStatus>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Compares the whole text, case included: "error" is found at index 2 and becomes Error, while
    // "Error" ends in std::nullopt.
    if (names[i] == text) return static_cast<OutcomeStatus>(i);
  }
  return std::nullopt;
}

}  // namespace qelvo::core

namespace qelvo::json::detail {

Expected<Value> RecordedOptionsField::read(Input in) {
  Value& options = in.value();
  // Null passes here and skips the temperature test below, since find is called only on an object.
  if (!options.is_null() && !options.is_object())
    return std::unexpected(
        in.at_start(custom(wrong_type_text("input.options", options, "an object"))));
  if (Value* temperature = options.is_object() ? options.find("temperature") : nullptr;
      temperature != nullptr && !temperature->is_null() && !temperature->is_number())
    return std::unexpected(in.child(*temperature)
                               .at_end(custom(wrong_type_text("input.options.temperature",
                                                              *temperature, "a number"))));
  return in.take_value();
}

}  // namespace qelvo::json::detail
