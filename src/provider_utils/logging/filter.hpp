#pragma once
// The filter-directive language: comma-separated directives, each a bare level ("warn"), a bare
// target ("qelvo_core", every level), or "target=level". A target directive matches every target
// that begins with it; the most specific (longest) matching directive decides, a later one winning
// a tie; a target no directive matches is off.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "provider_utils/logging/log.hpp"

namespace qelvo::logging {

class EnvFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    std::uint8_t level;  // 0 = off … 5 = trace
  };

  // Parses strictly: any invalid directive fails the whole text, with a reason.
  static std::expected<EnvFilter, std::string> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const noexcept;
  std::uint8_t max_level() const noexcept { return max_level_; }
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  std::vector<Directive> directives_;
  std::uint8_t max_level_ = 0;
};

}  // namespace qelvo::logging
