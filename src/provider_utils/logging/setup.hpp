#pragma once
// The module's logging set-up, run at most once per process: explicitly by Python's init_logging,
// or on the first request when QELVO_LOG or QELVO_LOG_LEVEL is present in the environment.

#include <optional>
#include <string>
#include <string_view>

#include "provider_utils/logging/filter.hpp"

namespace qelvo::logging {

// Runs the set-up with `level` (used exactly as given) unless it has already run.
void init_logging_with_level(std::string_view level);

// Called at the start of every text call (before its span opens) and of every request: runs the
// set-up without a level when the environment asks for logging and nothing is installed yet.
// After the set-up has run it costs one atomic load.
void auto_init_logging();

// The filter text the set-up chooses: QELVO_LOG when it is valid text and not blank; otherwise
// "qelvo=" followed by QELVO_LOG_LEVEL (valid and not blank), else `level`, else "warn".
// Arguments are the raw environment values (std::nullopt when unset).
std::string choose_filter_text(std::optional<std::string_view> qelvo_log,
                               std::optional<std::string_view> qelvo_log_level,
                               std::optional<std::string_view> level);

// The filter of a filter text, or the single directive "warn" when the text does not parse.
EnvFilter filter_or_fallback(std::string_view text);

// Whether log lines carry ANSI colours: when the log stream is a terminal, unless NO_COLOR is set
// to something, or when FORCE_COLOR is set to something; NO_COLOR wins over FORCE_COLOR. Arguments
// are the raw environment values (std::nullopt when unset); an empty value counts as unset.
bool colour_wanted(std::optional<std::string_view> no_color,
                   std::optional<std::string_view> force_color, bool stream_is_terminal);

namespace testing {
// Removes the process-wide subscriber and lets the set-up run again. Tests only.
void reset_logging_for_tests();
}  // namespace testing

}  // namespace qelvo::logging
