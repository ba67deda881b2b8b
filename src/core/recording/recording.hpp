#pragma once
// The record of one recorded call, as one line of recordings.jsonl holds it: what was asked, which
// model answered, every HTTP attempt and how the call ended. Plain values; writing a record and
// reading its line back gives an equal record (except that an optional JSON value holding null
// reads back as absent).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/recording/outcome.hpp"
#include "core/recording/records.hpp"
#include "core/types/prompt.hpp"
#include "core/types/provider_record.hpp"

namespace qelvo::core {

// What the model was asked.
struct InputRecord {
  std::vector<LanguageModelPromptMessage> prompt;  // as handed to the model, not redacted
  json::Value options;  // the call options' JSON form, credentials redacted; null when unknown

  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

inline constexpr std::uint32_t kRecordingSchema = 1;

struct Recording {
  std::uint32_t schema = kRecordingSchema;
  std::string call_id;
  std::string recorded_at;  // when the recorder created the record, UTC
  InputRecord input;
  ProviderRecord provider;
  std::vector<HttpExchange> exchanges;  // in the order each attempt was first reported
  OutcomeRecord outcome;
  bool complete = false;                  // handed on as finished
  bool transport_closed = false;          // close_transport was reported
  std::optional<std::string> session_id;  // set together with `step`
  std::optional<std::uint32_t> step;

  friend bool operator==(const Recording&, const Recording&) = default;
};

// One compact JSON line, without the line feed.
[[nodiscard]] std::string serialize_recording(const Recording& recording);
// Appends the line and a line feed to `out`.
void append_recording_line(std::string& out, const Recording& recording);

// Reads one line (JSON white space around the object allowed). Failures end with
// " at line L column C".
[[nodiscard]] json::Expected<Recording> read_recording(std::string_view text);

[[nodiscard]] std::string_view outcome_status_name(OutcomeStatus status) noexcept;
[[nodiscard]] std::optional<OutcomeStatus> outcome_status_from_str(std::string_view text) noexcept;

}  // namespace qelvo::core

namespace qelvo::json {

namespace detail {
// The recorded options: an object or null, whose temperature (which a replay matches on) is a
// number or null. Anything else is no recording qelvo wrote, and would replay as if it were.
struct RecordedOptionsField {
  static Expected<Value> read(Input in);
};
}  // namespace detail

template <>
struct Record<core::InputRecord> {
  using R = core::InputRecord;
  static constexpr std::string_view name = "InputRecord";
  static constexpr auto fields =
      std::tuple{field("prompt", &R::prompt),
                 field_with<detail::RecordedOptionsField>("options", &R::options)};
};

template <>
struct Record<core::Recording> {
  using R = core::Recording;
  static constexpr std::string_view name = "Recording";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema),
      field("call_id", &R::call_id),
      field("recorded_at", &R::recorded_at),
      field("input", &R::input),
      field("provider", &R::provider),
      field("exchanges", &R::exchanges),
      field("outcome", &R::outcome),
      field("complete", &R::complete, defaulted),
      field("transport_closed", &R::transport_closed, defaulted),
      field("session_id", &R::session_id, omit_if_none),
      field("step", &R::step, omit_if_none),
  };
};

}  // namespace qelvo::json
