#pragma once
// How a recorded call ended, as its record stores it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// "pending" until the call has a result; "incomplete" for a stream that ended without finishing;
// "cancelled" for a stream its consumer dropped first.
enum class OutcomeStatus : std::uint8_t { Pending, Success, Error, Incomplete, Cancelled };

struct OutcomeRecord {
  OutcomeStatus status = OutcomeStatus::Pending;
  std::optional<std::string> finish_reason;  // "stop", "length", ... on success
  std::optional<std::string> error;          // the error's display text
  std::optional<json::Value> usage;          // the Usage JSON on success

  friend bool operator==(const OutcomeRecord&, const OutcomeRecord&) = default;
};

// What a successful call reports, as the result gave it: its record is made of these where it is
// needed, and a recorder that writes text writes the usage from them without making its value.
struct SuccessParts {
  FinishReason reason;
  Usage usage;
};

[[nodiscard]] OutcomeRecord success_outcome(const FinishReason& reason, const Usage& usage);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::OutcomeStatus> {
  static constexpr std::array<std::string_view, 5> names{"pending", "success", "error",
                                                         "incomplete", "cancelled"};
};

template <>
struct Record<core::OutcomeRecord> {
  static constexpr std::string_view name = "OutcomeRecord";
  using T = core::OutcomeRecord;
  static constexpr auto fields =
      std::tuple{field("status", &T::status), field("finish_reason", &T::finish_reason),
                 field("error", &T::error), field("usage", &T::usage)};
};

}  // namespace qelvo::json
