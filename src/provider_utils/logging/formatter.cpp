/*
 * Renders an event as one line of text and hands it to a sink. format_event builds the line from
 * left to right in a local string, sharing no state between calls, and the same code serves
 * coloured and plain output, with each escape sequence guarded by the ansi flag. FmtSubscriber
 * ties the parts together: the filter decides what is wanted, and on_event formats and passes the
 * line on.
 */
#include "provider_utils/logging/formatter.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/types/utc_time.hpp"
#include "provider_utils/logging/line_queue.hpp"

namespace qelvo::logging {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

// Text from outside (bodies, server messages) must not break the one-line layout or smuggle
// terminal escape sequences, so control characters are written escaped.
void append_clean(std::string& out, std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative; the cast lets UTF-8 text
    // through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
    } else if (c == '\t') {
      out.push_back('\t');
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      // An escape byte comes out as the four visible characters \x1b.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", b);
    }
  }
}

void append_timestamp(std::string& out) {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::int64_t secs = micros / 1000000;
  std::int64_t frac = micros % 1000000;
  // Division truncates towards zero, so a clock before 1970 gives a negative remainder. One
  // microsecond before the epoch starts as secs 0, frac -1 and becomes secs -1, frac 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  core::append_iso8601(out, core::utc_date_time(secs));
  out.push_back('.');
  core::append_padded(out, static_cast<std::uint64_t>(frac), 6);
  out.push_back('Z');
}

// Only the value is cleaned; the name is written as it is and must already be plain text.
void append_field(std::string& out, std::string_view name, std::string_view value, bool ansi) {
  if (ansi) {
    out.append(kItalic).append(name).append(kReset).append(kDim).append("=").append(kReset);
  } else {
    out.append(name).push_back('=');
  }
  append_clean(out, value);
}

}  // namespace

std::string format_event(const EventRecord& event, bool ansi) {
  std::string out;
  out.reserve(160);
  if (ansi) out.append(kDim);
  append_timestamp(out);
  if (ansi) out.append(kReset);
  out.push_back(' ');
  const std::string_view level = level_name(event.level);
  if (ansi) out.append(level_colour(event.level));
  // Right-aligns the level in five columns, so "WARN" gets one leading space. A name longer than
  // five characters would make the unsigned subtraction wrap.
  out.append(5 - level.size(), ' ').append(level);
  if (ansi) out.append(kReset);
  out.push_back(' ');

  // Enclosing spans, outermost first.
  std::vector<const Span*> chain;
  // The walk goes from the innermost span outwards, hence the reversed loop below. parent()
  // already skips disabled spans, but the starting span may itself be disabled, so each is
  // checked.
  for (const Span* s = event.span; s != nullptr; s = s->parent()) {
    if (s->is_enabled()) chain.push_back(s);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Span& span = **it;
    if (ansi) out.append(kBold);
    out.append(span.name());
    if (!span.fields().empty()) {
      out.push_back('{');
      if (ansi) out.append(kReset);
      bool first = true;
      for (const auto& [name, value] : span.fields()) {
        if (!first) out.push_back(' ');
        first = false;
        append_field(out, name, value, ansi);
      }
      if (ansi) out.append(kBold);
      out.push_back('}');
    }
    if (ansi) out.append(kReset).append(kDim);
    out.push_back(':');
    if (ansi) out.append(kReset);
  }
  // Each span ends in a colon and only the last is followed by a space, as in "outer:inner{a=1}:
  // target: message".
  if (!chain.empty()) out.push_back(' ');

  if (ansi) out.append(kDim);
  out.append(event.target).push_back(':');
  if (ansi) out.append(kReset);
  out.push_back(' ');
  append_clean(out, event.message);
  std::string value;
  for (const Field& f : event.fields) {
    out.push_back(' ');
    value.clear();
    f.value.append_to(value);
    append_field(out, f.name, value, ansi);
  }
  out.push_back('\n');
  return out;
}

LineSink stderr_sink() {
  // Queued, never written here: see line_queue.hpp.
  return [](std::string_view line) { stderr_queue().push(line); };
}

FmtSubscriber::FmtSubscriber(EnvFilter filter, bool ansi, LineSink sink)
    : filter_(std::move(filter)), ansi_(ansi), sink_(std::move(sink)) {}

bool FmtSubscriber::enabled(Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

// The filter is not asked again, since logging::event has done so before dispatching. No lock is
// taken here, so several threads may call the sink at once, and a sink given in place of the
// default has to cope with that.
void FmtSubscriber::on_event(const EventRecord& event) {
  const std::string line = format_event(event, ansi_);
  sink_(line);
}

}  // namespace qelvo::logging
