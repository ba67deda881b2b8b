#include "core/types/warnings_bound.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qelvo::core {

namespace {

constexpr std::string_view kUnknownOptions = "unknown options";
constexpr std::string_view kUnknownProviders = "unknown providers";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What counting_text writes after the kind.
const std::string kNotListedSuffix =
    fmt::format(" not listed (only the first {} are)", kWarningsListedPerKind);

// "99990 more unknown options not listed (only the first 10 are)".
std::string counting_text(std::size_t count, std::string_view kind) {
  return fmt::format("{} more {} not listed (only the first {} are)", count, kind,
                     kWarningsListedPerKind);
}

// The count and the kind of a text counting_text wrote; none for any other text.
std::optional<std::pair<std::size_t, std::string_view>> counted(std::string_view text) {
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  constexpr std::string_view kMore = " more ";
  if (!starts_with(text, kMore)) return std::nullopt;
  text.remove_prefix(kMore.size());
  if (text.size() <= kNotListedSuffix.size() || !text.ends_with(kNotListedSuffix))
    return std::nullopt;
  return std::pair{count, text.substr(0, text.size() - kNotListedSuffix.size())};
}

// What a warning says (details, message), and what it is about (feature, setting; none for
// Other).
struct Said {
  std::string_view subject;
  std::string_view text;
};

Said said(const Warning& warning) {
  return std::visit(
      [](const auto& w) -> Said {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, Warning::Other>) {
          return {{}, w.message};
        } else if constexpr (std::is_same_v<W, Warning::Deprecated>) {
          return {w.setting, w.message};
        } else {
          return {w.feature, w.details ? std::string_view(*w.details) : std::string_view()};
        }
      },
      static_cast<const Warning::variant_type&>(warning));
}

// A warning's kind, as its counting warning names it, and the count it carries when it is one.
struct Kind {
  std::string name;
  std::size_t count = 0;  // 0: a warning of its own
};

Kind kind_of(const Warning& warning) {
  const Said s = said(warning);
  if (std::optional<std::pair<std::size_t, std::string_view>> count = counted(s.text))
    return {std::string(count->second), count->first};
  if (std::holds_alternative<Warning::Unsupported>(warning)) {
    if (starts_with(s.text, kUnknownOptionDetails)) return {std::string(kUnknownOptions)};
    if (starts_with(s.text, kUnknownProviderDetails)) return {std::string(kUnknownProviders)};
  }
  if (std::holds_alternative<Warning::Other>(warning))
    return {fmt::format("warnings `{}`", s.text)};
  return {fmt::format("warnings about `{}`", s.subject)};
}

// The warning counting `count` warnings of the kind `kind`, of the variant of `sample` (one of
// them) and about what it is about.
Warning counting_warning(const Warning& sample, std::string_view kind, std::size_t count) {
  std::string text = counting_text(count, kind);
  return std::visit(
      [&](const auto& w) -> Warning {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, Warning::Other>) {
          return Warning::other(std::move(text));
        } else if constexpr (std::is_same_v<W, Warning::Deprecated>) {
          return Warning::deprecated(w.setting, std::move(text));
        } else {
          // The keys left out are many: the warning is about them all, not the first one's path.
          std::string feature =
              kind == kUnknownOptions || kind == kUnknownProviders ? std::string(kind) : w.feature;
          return Warning(W{std::move(feature), std::move(text)});
        }
      },
      static_cast<const Warning::variant_type&>(sample));
}

}  // namespace

void bound_warnings(std::vector<Warning>& warnings) {
  struct Seen {
    std::size_t listed = 0;
    std::size_t more = 0;
    std::size_t at = kNone;  // where the counting warning goes
  };
  // Keyed by the variant and the kind's name: an Unsupported and a Deprecated warning about the
  // same setting are two kinds.
  std::unordered_map<std::string, Seen> kinds;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    Kind kind = kind_of(warnings[i]);
    kind.name.insert(kind.name.begin(), static_cast<char>('0' + warnings[i].index()));
    Seen& seen = kinds[kind.name];
    if (kind.count == 0 && seen.listed < kWarningsListedPerKind) {
      ++seen.listed;
    } else {
      seen.more += kind.count == 0 ? 1 : kind.count;
      if (seen.at != kNone) continue;
      seen.at = kept;
    }
    if (kept != i) warnings[kept] = std::move(warnings[i]);
    ++kept;
  }
  warnings.resize(kept);
  for (const auto& [name, seen] : kinds) {
    if (seen.at == kNone) continue;
    Warning& at = warnings[seen.at];
    at = counting_warning(at, std::string_view(name).substr(1), seen.more);
  }
}

Warning more_unknown_options(std::size_t count) {
  return Warning::unsupported(std::string(kUnknownOptions), counting_text(count, kUnknownOptions));
}

Warning more_unknown_providers(std::size_t count) {
  return Warning::unsupported(std::string(kUnknownProviders),
                              counting_text(count, kUnknownProviders));
}

}  // namespace qelvo::core
