/*
 * Turns filter text into a list of directives and answers, for a level and a target, whether an
 * event passes. Parsing splits at commas, trims each piece and classifies it, stopping at the
 * first bad one. Along the way it keeps the highest level seen, which lets callers reject more
 * verbose events without scanning the list.
 */
#include "provider_utils/logging/filter.hpp"

#include <algorithm>

namespace qelvo::logging {

namespace {

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && ws(s.back()))
    s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::expected<EnvFilter, std::string> EnvFilter::parse(std::string_view text) {
  EnvFilter filter;
  std::size_t pos = 0;
  // Without a further comma, pos becomes size + 1 and the loop ends. Empty text runs once, adds
  // nothing, and gives a filter that lets nothing through.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view directive = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (directive.empty()) continue;
    Directive d;
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried before targets, so "debug" or "3" is read as a level; a target of that
      // name has to be written "debug=trace".
      if (auto level = parse_level_filter(directive)) {
        d.level = *level;
      } else if (valid_target(directive)) {
        d.target.assign(directive);
        d.level = 5;
      } else {
        return std::unexpected("invalid filter directive: " + std::string(directive));
      }
    } else {
      const std::string_view target = trim(directive.substr(0, eq));
      // The split is at the first '=', so "a=b=warn" fails because "b=warn" is not a level.
      const std::string_view level_text = trim(directive.substr(eq + 1));
      const auto level = parse_level_filter(level_text);
      if (!valid_target(target) || !level) {
        return std::unexpected("invalid filter directive: " + std::string(directive));
      }
      d.target.assign(target);
      d.level = *level;
    }
    filter.max_level_ = std::max(filter.max_level_, d.level);
    filter.directives_.push_back(std::move(d));
  }
  return filter;
}

bool EnvFilter::enabled(Level level, std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // This is a plain text prefix: "qelvo_core" also matches "qelvo_core_x", and an empty target
    // matches everything.
    if (!target.starts_with(d.target)) continue;
    // With "info,qelvo::http=off", the target "qelvo::http::pool" takes the longer directive,
    // whose level 0 is below even Error (1).
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best != nullptr && static_cast<std::uint8_t>(level) <= best->level;
}

}  // namespace qelvo::logging
