#include "core/types/option_keys.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/ascii_case.hpp"

namespace qelvo::core {

namespace {

bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}

std::vector<std::string> words_of(std::string_view key) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '-' || c == '.') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (is_upper(c) && i > 0 && !is_upper(key[i - 1]) && !words.back().empty())
      words.emplace_back();
    words.back().push_back(encoding::lower_ascii(c));
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words)
    out += word;
  return out;
}

// The optimal-string-alignment distance: a swapped pair of letters counts once, as typing slips.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Whether a word of the key stands for a word of a known key: the same, cut short ("token",
// "temp"), a letter dropped or swapped, or the same stem ("retry", "retries").
bool word_matches(std::string_view typed, std::string_view known) {
  if (typed == known || starts_with(known, typed) || starts_with(typed, known)) return true;
  const std::size_t shorter = std::min(typed.size(), known.size());
  if (shorter >= 3 && edit_distance(typed, known) <= 1) return true;
  std::size_t common = 0;
  while (common < shorter && typed[common] == known[common])
    ++common;
  return common >= 4 && common + 1 >= shorter;
}

// The known words left over when each typed word stands, in order, for one of them; none when
// some typed word stands for none.
std::optional<std::size_t> words_left_over(const std::vector<std::string>& typed,
                                           const std::vector<std::string>& known) {
  std::size_t next = 0;
  for (const std::string& word : typed) {
    while (next < known.size() && !word_matches(word, known[next]))
      ++next;
    if (next == known.size()) return std::nullopt;
    ++next;
  }
  return known.size() - typed.size();
}

bool is_subsequence(std::string_view typed, std::string_view known) {
  std::size_t at = 0;
  for (char c : known)
    if (at < typed.size() && typed[at] == c) ++at;
  return at == typed.size();
}

// Names other libraries and the providers' own APIs use for a setting that has a key of its own
// here, compared without case and separators.
struct ForeignName {
  std::string_view foreign;
  std::string_view key;
};
constexpr std::array<ForeignName, 22> kForeignNames{{
    {"temp", "temperature"},
    {"maxtokens", "max_output_tokens"},
    {"maxcompletiontokens", "max_output_tokens"},
    {"maxnewtokens", "max_output_tokens"},
    {"maxoutputtoken", "max_output_tokens"},
    {"numpredict", "max_output_tokens"},
    {"stop", "stop_sequences"},
    {"stopsequence", "stop_sequences"},
    {"thinkingconfig", "reasoning"},
    {"thinking", "reasoning"},
    {"thinkingbudget", "reasoning"},
    {"reasoningeffort", "reasoning"},
    {"reasoningconfig", "reasoning"},
    {"system", "instructions"},
    {"systemprompt", "instructions"},
    {"systeminstruction", "instructions"},
    {"extrabody", "body_overrides"},
    {"extraheaders", "headers"},
    {"retries", "max_retries"},
    {"maxretry", "max_retries"},
    {"responseschema", "response_format"},
    {"toolschoice", "tool_choice"},
}};

// The keys of the text call's options that a foreign name points to from anywhere, a
// provider's member included: "thinkingConfig" under `provider_options.google` means the
// `reasoning` option.
std::optional<std::string_view> foreign_name(std::string_view plain) {
  for (const ForeignName& name : kForeignNames)
    if (name.foreign == plain) return name.key;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> nearest_key(std::string_view key,
                                            std::span<const std::string_view> known) {
  const std::vector<std::string> words = words_of(key);
  const std::string plain = joined(words);
  if (plain.empty()) return std::nullopt;
  if (std::optional<std::string_view> foreign = foreign_name(plain)) {
    for (std::string_view candidate : known)
      if (candidate == *foreign) return candidate;
  }
  // The kinds of slip, from the surest: the same key written in another case or with other
  // separators; a key cut short; a letter or two wrong; the words of the key, each cut short or
  // misspelt; the words of a key with one more of the caller's; the letters of the key in order.
  // The first kind that finds exactly one best key names it; a tie between two keys names none,
  // since a wrong hint misleads more than none.
  constexpr std::size_t kKinds = 5;
  // Two spellings of one key that a reader takes alike ("cacheControl", "cache_control") are one
  // candidate, not a tie: the first of them is named.
  struct Best {
    std::optional<std::string_view> key;
    std::string plain;
    std::size_t score = 0;
    bool tied = false;
  };
  std::array<Best, kKinds> best{};
  std::string candidate_plain;
  auto offer = [&](std::size_t kind, std::string_view candidate, std::size_t score) {
    Best& b = best[kind];
    if (!b.key || score < b.score) {
      b = Best{candidate, candidate_plain, score, false};
    } else if (score == b.score && b.plain != candidate_plain) {
      b.tied = true;
    }
  };
  for (std::string_view candidate : known) {
    const std::vector<std::string> candidate_words = words_of(candidate);
    candidate_plain = joined(candidate_words);
    if (candidate_plain == plain) return candidate;
    const std::size_t distance = edit_distance(plain, candidate_plain);
    // A key cut short that starts two keys stands for neither.
    if (plain.size() >= 3 && starts_with(candidate_plain, plain)) offer(0, candidate, 0);
    const std::size_t shorter = std::min(plain.size(), candidate_plain.size());
    if (distance <= std::max<std::size_t>(1, shorter / 3)) offer(1, candidate, distance);
    if (words.size() > 1) {
      if (std::optional<std::size_t> left = words_left_over(words, candidate_words))
        offer(2, candidate, *left * 100 + distance);
      // A known key with a word more ("thinking_budget" for "thinking").
      if (std::optional<std::size_t> more = words_left_over(candidate_words, words))
        offer(3, candidate, *more * 100 + distance);
    }
    if (plain.size() >= 4 && plain.front() == candidate_plain.front() &&
        is_subsequence(plain, candidate_plain))
      offer(4, candidate, distance);
  }
  for (const Best& b : best) {
    if (!b.key) continue;
    if (b.tied) return std::nullopt;
    return b.key;
  }
  return std::nullopt;
}

std::optional<std::string_view> foreign_option_key(std::string_view key) {
  return foreign_name(joined(words_of(key)));
}

Warning unknown_key_warning(std::string_view path, std::optional<std::string_view> nearest) {
  std::string details = fmt::format("unknown option `{}`", path);
  if (nearest) details += fmt::format("; did you mean `{}`?", *nearest);
  return Warning::unsupported(std::string(path), std::move(details));
}

void warn_unknown_keys(const json::Value& object, std::span<const std::string_view> known,
                       std::string_view prefix, std::vector<Warning>& out) {
  if (!object.is_object()) return;
  for (const json::Member& member : object.as_object()) {
    if (std::ranges::find(known, std::string_view(member.key)) != known.end()) continue;
    const std::string path = fmt::format("{}{}", prefix, member.key);
    if (std::optional<std::string_view> nearest = nearest_key(member.key, known)) {
      out.push_back(unknown_key_warning(path, nearest));
    } else if (std::optional<std::string_view> option = foreign_option_key(member.key)) {
      // A provider's own name of a setting the call options carry: pointed to the option.
      out.push_back(Warning::unsupported(
          path,
          fmt::format("unknown option `{}`; did you mean the call option `{}`?", path, *option)));
    } else {
      out.push_back(unknown_key_warning(path, std::nullopt));
    }
  }
}

// ---- the keys of a caller's records --------------------------------------------------------

namespace {

struct ProviderIdCatalogue {
  std::function<bool(std::string_view)> known;
  std::function<std::vector<std::string>()> listed;
};

std::mutex g_catalogue_mutex;
std::shared_ptr<const ProviderIdCatalogue> g_catalogue;

std::shared_ptr<const ProviderIdCatalogue> current_catalogue() {
  std::lock_guard lock(g_catalogue_mutex);
  return g_catalogue;
}

}  // namespace

void set_provider_id_catalogue(std::function<bool(std::string_view)> known,
                               std::function<std::vector<std::string>()> listed) {
  auto catalogue = known ? std::make_shared<const ProviderIdCatalogue>(
                               ProviderIdCatalogue{std::move(known), std::move(listed)})
                         : nullptr;
  std::lock_guard lock(g_catalogue_mutex);
  g_catalogue = std::move(catalogue);
}

Warning unknown_provider_warning(std::string_view path, std::string_view id,
                                 std::optional<std::string_view> nearest) {
  std::string details = fmt::format("unknown provider `{}` in `{}`", id, path);
  if (nearest) details += fmt::format("; did you mean `{}`?", *nearest);
  return Warning::unsupported(fmt::format("{}.{}", path, id), std::move(details));
}

CallerRecordKeys::CallerRecordKeys(std::string root) : watch_(std::move(root)) {}

std::vector<Warning> CallerRecordKeys::warnings() const {
  std::vector<Warning> out;
  for (const json::SkippedKey& skipped : watch_.skipped) {
    std::optional<std::string_view> nearest = nearest_key(skipped.key, skipped.known);
    out.push_back(unknown_key_warning(skipped.path, nearest));
  }
  if (watch_.provider_members.empty()) return out;
  const std::shared_ptr<const ProviderIdCatalogue> catalogue = current_catalogue();
  if (!catalogue) return out;
  std::optional<std::vector<std::string>> listed;
  for (const json::ProviderMemberKey& member : watch_.provider_members) {
    if (catalogue->known(member.id)) continue;
    if (!listed) listed = catalogue->listed ? catalogue->listed() : std::vector<std::string>{};
    std::vector<std::string_view> ids(listed->begin(), listed->end());
    out.push_back(unknown_provider_warning(member.path, member.id, nearest_key(member.id, ids)));
  }
  return out;
}

}  // namespace qelvo::core
