/*
 * Turns a call's reported usage into the record's 64-bit form, keeping absent counts absent, and
 * appends a record's JSON to a caller's buffer.
 */
#include "core/wrappers/trace/record.hpp"

namespace qelvo::core {
namespace {

std::optional<std::uint64_t> widen(std::optional<std::uint32_t> count) {
  if (!count) return std::nullopt;
  return static_cast<std::uint64_t>(*count);
}

}  // namespace

TraceUsage trace_usage_from(const Usage& usage) {
  // Filled by position: the seven counts share one type, so a swapped pair would compile and
  // mislabel them.
  return TraceUsage{widen(usage.input_tokens.total),      widen(usage.input_tokens.no_cache),
                    widen(usage.input_tokens.cache_read), widen(usage.input_tokens.cache_write),
                    widen(usage.output_tokens.total),     widen(usage.output_tokens.text),
                    widen(usage.output_tokens.reasoning), usage.raw};
}

void write_trace_record(std::string& out, const TraceRecord& record) {
  json::to_text(out, record);
}

}  // namespace qelvo::core
