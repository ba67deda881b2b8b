#include "core/types/option_keys.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/ascii_case.hpp"
#include "core/types/warnings_bound.hpp"

namespace qelvo::core {

namespace {

bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}

bool is_separator(char c) noexcept {
  return c == '_' || c == '-' || c == '.';
}

std::vector<std::string> words_of(std::string_view key) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (is_separator(c)) {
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
// Three rows of the table are all it needs.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// Whether every word of the known key (of three letters or more) keeps more than half of its
// letters when `typed` is turned into it by the fewest edits: letters slipped, not a word put in
// the place of another ("input" for "output", "min" for "max"), which means another key.
bool keeps_every_word(std::string_view typed, std::string_view known,
                      const std::vector<std::string>& words) {
  const std::size_t n = typed.size();
  const std::size_t m = known.size();
  std::vector<std::size_t> table((n + 1) * (m + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = 0; i <= n; ++i)
    at(i, 0) = i;
  for (std::size_t j = 0; j <= m; ++j)
    at(0, j) = j;
  auto swapped = [&](std::size_t i, std::size_t j) {
    return i > 1 && j > 1 && typed[i - 1] == known[j - 2] && typed[i - 2] == known[j - 1];
  };
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = typed[i - 1] == known[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (swapped(i, j)) at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  // One alignment of the fewest edits, taken back from the end; a letter swapped with its
  // neighbour is kept.
  std::vector<bool> kept(m, false);
  std::size_t i = n;
  std::size_t j = m;
  while (i > 0 && j > 0) {
    if (typed[i - 1] == known[j - 1] && at(i, j) == at(i - 1, j - 1)) {
      kept[--j] = true;
      --i;
    } else if (swapped(i, j) && at(i, j) == at(i - 2, j - 2) + 1) {
      kept[j - 1] = kept[j - 2] = true;
      i -= 2;
      j -= 2;
    } else if (at(i, j) == at(i - 1, j - 1) + 1) {
      --i;
      --j;
    } else if (at(i, j) == at(i - 1, j) + 1) {
      --i;
    } else {
      --j;
    }
  }
  std::size_t start = 0;
  for (const std::string& word : words) {
    const auto letters =
        std::ranges::count(kept.begin() + static_cast<std::ptrdiff_t>(start),
                           kept.begin() + static_cast<std::ptrdiff_t>(start + word.size()), true);
    if (word.size() >= 3 && 2 * static_cast<std::size_t>(letters) <= word.size()) return false;
    start += word.size();
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Whether a word of the key stands for a word of a known key: the same, cut short to three
// letters or more ("token", "temp": "to" is a word of its own, not "tools"), a letter dropped or
// swapped, or the same stem ("retry", "retries").
bool word_matches(std::string_view typed, std::string_view known) {
  if (typed == known) return true;
  const std::size_t shorter = std::min(typed.size(), known.size());
  if (shorter >= 3 && (starts_with(known, typed) || starts_with(typed, known))) return true;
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

// The call options of a text call: such a name points to its option from anywhere, a provider's
// member included ("thinkingConfig" under `provider_options.google` means the `reasoning`
// option).
constexpr auto kCallOptionNames = std::to_array<ForeignName>({
    {"temp", "temperature"},
    {"maxtokens", "max_output_tokens"},
    {"maxcompletiontokens", "max_output_tokens"},
    {"maxnewtokens", "max_output_tokens"},
    {"maxoutputtoken", "max_output_tokens"},
    {"maxtokenstosample", "max_output_tokens"},  // Anthropic's text completions
    {"numpredict", "max_output_tokens"},
    {"stop", "stop_sequences"},
    {"stopsequence", "stop_sequences"},
    {"p", "top_p"},          // Cohere
    {"k", "top_k"},          // Cohere
    {"randomseed", "seed"},  // Mistral
    {"thinkingconfig", "reasoning"},
    {"thinking", "reasoning"},
    {"thinkingbudget", "reasoning"},
    {"reasoningeffort", "reasoning"},
    {"reasoningconfig", "reasoning"},
    {"system", "instructions"},
    {"systemprompt", "instructions"},
    {"systeminstruction", "instructions"},
    {"preamble", "instructions"},  // Cohere
    {"extrabody", "body_overrides"},
    {"extraheaders", "headers"},
    {"defaultheaders", "headers"},
    {"retries", "max_retries"},
    {"maxretry", "max_retries"},
    {"responseschema", "response_format"},
    {"responsejsonschema", "response_format"},  // Gemini
    {"responsemimetype", "response_format"},    // Gemini
    {"toolschoice", "tool_choice"},
    {"toolconfig", "tool_choice"},      // Gemini
    {"functioncall", "tool_choice"},    // OpenAI's older form
    {"functions", "tools"},             // OpenAI's older form
    {"functiondeclarations", "tools"},  // Gemini
    {"requesttimeout", "timeout"},
});

// The keys of other records: a name points to its key only inside a record that reads it, since
// one name means different keys in different records ("input" is a speech call's `text` and an
// embedding call's `values`).
constexpr auto kRecordKeyNames = std::to_array<ForeignName>({
    // `timeout`
    {"firsttokenms", "first_chunk_ms"},
    {"firstbytems", "first_chunk_ms"},
    {"ttftms", "first_chunk_ms"},
    {"readms", "chunk_ms"},
    {"read", "chunk_ms"},
    // tools, tool calls and results
    {"parameters", "input_schema"},            // OpenAI, Gemini, Mistral, Cohere
    {"parameterdefinitions", "input_schema"},  // Cohere's older form
    {"tooluseid", "tool_call_id"},             // Anthropic
    {"arguments", "input"},                    // OpenAI
    {"args", "input"},                         // Gemini
    {"content", "result"},                     // Anthropic
    // messages and parts
    {"parts", "content"},        // Gemini
    {"mimetype", "media_type"},  // Gemini
    {"contenttype", "media_type"},
    {"fileuri", "url"},  // Gemini
    // speech
    {"input", "text"},                    // OpenAI
    {"responseformat", "output_format"},  // OpenAI
    {"speakingrate", "speed"},            // Google
    // transcription
    {"file", "audio"},  // OpenAI
    // images and videos
    {"image", "files"},  // OpenAI's image edit
    {"images", "files"},
    {"seconds", "duration"},  // OpenAI
    {"size", "resolution"},   // OpenAI's video
    // embeddings and reranking
    {"input", "values"},     // OpenAI, Mistral
    {"texts", "values"},     // Cohere
    {"contents", "values"},  // Gemini
    {"topk", "top_n"},
    // the proxy
    {"http", "http_url"},
    {"https", "https_url"},
    {"httpproxy", "http_url"},
    {"httpsproxy", "https_url"},
    {"allproxy", "all_url"},
    {"proxy", "all_url"},
    // a provider's configuration
    {"apibase", "base_url"},
    {"apikeyenv", "env_var"},
});

// The ids of `provider_options` members: another name of a provider.
constexpr auto kProviderNames = std::to_array<ForeignName>({
    {"gemini", "google"},
    {"vertexai", "vertex"},
    {"claude", "anthropic"},
    {"azureopenai", "azure"},
    {"aws", "bedrock"},
    {"mistralai", "mistral"},
});

std::optional<std::string_view> call_option_name(std::string_view plain) {
  for (const ForeignName& name : kCallOptionNames)
    if (name.foreign == plain) return name.key;
  return std::nullopt;
}

// The key of `known` that another API's name `plain` stands for, or none.
std::optional<std::string_view> foreign_key(std::string_view plain,
                                            std::span<const std::string_view> known) {
  for (const auto& table : {std::span<const ForeignName>(kCallOptionNames),
                            std::span<const ForeignName>(kRecordKeyNames),
                            std::span<const ForeignName>(kProviderNames)}) {
    for (const ForeignName& name : table) {
      if (name.foreign != plain) continue;
      if (auto found = std::ranges::find(known, name.key); found != known.end()) return *found;
    }
  }
  return std::nullopt;
}

// The number of letters a key has once its separators are left out.
std::size_t plain_length(std::string_view key) {
  return key.size() - static_cast<std::size_t>(std::ranges::count_if(key, is_separator));
}

}  // namespace

std::optional<std::string_view> nearest_key(std::string_view key,
                                            std::span<const std::string_view> known) {
  // A key far longer than every known key stands for none of them; it is turned away before
  // anything is measured, so a key of any length costs one pass over it.
  std::size_t longest = 0;
  for (std::string_view candidate : known)
    longest = std::max(longest, plain_length(candidate));
  const std::size_t length = plain_length(key);
  if (length == 0 || length > 2 * longest) return std::nullopt;
  const std::vector<std::string> words = words_of(key);
  const std::string plain = joined(words);
  struct Candidate {
    std::string_view key;
    std::vector<std::string> words;
    std::string plain;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(known.size());
  for (std::string_view candidate : known) {
    std::vector<std::string> candidate_words = words_of(candidate);
    std::string candidate_plain = joined(candidate_words);
    // The same key written in another case or with other separators.
    if (candidate_plain == plain) return candidate;
    candidates.push_back({candidate, std::move(candidate_words), std::move(candidate_plain)});
  }
  if (std::optional<std::string_view> foreign = foreign_key(plain, known)) return foreign;
  // The kinds of slip, from the surest: a key cut short; a letter or two wrong (no word of the key
  // lost to another word); the words of the key, each cut short or misspelt; the words of a key
  // with more of the caller's; the letters of the key in order. The first kind that finds exactly
  // one best key names it; a tie between two keys names none, since a wrong hint misleads more
  // than none.
  constexpr std::size_t kKinds = 5;
  // Two spellings of one key that a reader takes alike ("cacheControl", "cache_control") are one
  // candidate, not a tie: the first of them is named.
  struct Best {
    const Candidate* candidate = nullptr;
    std::size_t score = 0;
    bool tied = false;
  };
  std::array<Best, kKinds> best{};
  for (const Candidate& candidate : candidates) {
    auto offer = [&](std::size_t kind, std::size_t score) {
      Best& b = best[kind];
      if (b.candidate == nullptr || score < b.score) {
        b = Best{&candidate, score, false};
      } else if (score == b.score && b.candidate->plain != candidate.plain) {
        b.tied = true;
      }
    };
    const std::string& candidate_plain = candidate.plain;
    const std::size_t distance = edit_distance(plain, candidate_plain);
    // A key cut short that starts two keys stands for neither.
    if (plain.size() >= 3 && starts_with(candidate_plain, plain)) offer(0, 0);
    const std::size_t shorter = std::min(plain.size(), candidate_plain.size());
    // One edit cannot take more than half of a word of three letters.
    if (distance <= std::max<std::size_t>(1, shorter / 3) &&
        (distance < 2 || keeps_every_word(plain, candidate_plain, candidate.words)))
      offer(1, distance);
    if (words.size() > 1) {
      if (std::optional<std::size_t> left = words_left_over(words, candidate.words))
        offer(2, *left * 100 + distance);
      // A known key with more of the caller's words after it ("thinking_budget" for
      // "thinking"): a word added qualifies the key it follows. A known key's word found inside
      // the caller's is no hint ("tools" is not what "parallel_tool_calls" means).
      if (!candidate.words.empty() && word_matches(candidate.words.front(), words.front()))
        if (std::optional<std::size_t> more = words_left_over(candidate.words, words))
          offer(3, *more * 100 + distance);
    }
    if (plain.size() >= 4 && plain.front() == candidate_plain.front() &&
        is_subsequence(plain, candidate_plain))
      offer(4, distance);
  }
  for (const Best& b : best) {
    if (b.candidate == nullptr) continue;
    if (b.tied) return std::nullopt;
    return b.candidate->key;
  }
  return std::nullopt;
}

std::optional<std::string_view> foreign_option_key(std::string_view key) {
  // Longer than every name of the table, a key is none of them: it is not split into words.
  constexpr std::size_t kLongest =
      std::ranges::max(kCallOptionNames | std::views::transform([](const ForeignName& n) {
                         return n.foreign.size();
                       }));
  if (plain_length(key) > kLongest) return std::nullopt;
  return call_option_name(joined(words_of(key)));
}

Warning unknown_key_warning(std::string_view path, std::optional<std::string_view> nearest) {
  std::string details = fmt::format("{}{}`", kUnknownOptionDetails, path);
  if (nearest) details += fmt::format("; did you mean `{}`?", *nearest);
  return Warning::unsupported(std::string(path), std::move(details));
}

void warn_unknown_keys(const json::Value& object, std::span<const std::string_view> known,
                       std::string_view prefix, std::vector<Warning>& out) {
  if (!object.is_object()) return;
  std::size_t unknown = 0;
  for (const json::Member& member : object.as_object()) {
    if (std::ranges::find(known, std::string_view(member.key)) != known.end()) continue;
    // Past the bound a key is only counted: no hint is looked for, no path made.
    if (unknown++ >= kWarningsListedPerKind) continue;
    const std::string path = fmt::format("{}{}", prefix, member.key);
    if (std::optional<std::string_view> nearest = nearest_key(member.key, known)) {
      out.push_back(unknown_key_warning(path, nearest));
    } else if (std::optional<std::string_view> option = foreign_option_key(member.key)) {
      // A provider's own name of a setting the call options carry: pointed to the option.
      out.push_back(
          Warning::unsupported(path, fmt::format("{}{}`; did you mean the call option `{}`?",
                                                 kUnknownOptionDetails, path, *option)));
    } else {
      out.push_back(unknown_key_warning(path, std::nullopt));
    }
  }
  if (unknown > kWarningsListedPerKind)
    out.push_back(more_unknown_options(unknown - kWarningsListedPerKind));
}

// ---- the keys of a caller's records --------------------------------------------------------

namespace {

std::atomic<const ProviderIdCatalogue*> g_catalogue{nullptr};

}  // namespace

void set_provider_id_catalogue(const ProviderIdCatalogue* catalogue) {
  g_catalogue.store(catalogue, std::memory_order_release);
}

Warning unknown_provider_warning(std::string_view path, std::string_view id,
                                 std::optional<std::string_view> nearest) {
  std::string details = fmt::format("{}{}` in `{}`", kUnknownProviderDetails, id, path);
  if (nearest) details += fmt::format("; did you mean `{}`?", *nearest);
  return Warning::unsupported(fmt::format("{}.{}", path, id), std::move(details));
}

CallerRecordKeys::CallerRecordKeys(std::string root)
    : watch_(std::move(root), kWarningsListedPerKind) {}

std::vector<Warning> CallerRecordKeys::warnings() const {
  std::vector<Warning> out;
  for (const json::SkippedKey& skipped : watch_.skipped)
    out.push_back(unknown_key_warning(skipped.path, nearest_key(skipped.key, skipped.known)));
  if (watch_.skipped_count > watch_.skipped.size())
    out.push_back(more_unknown_options(watch_.skipped_count - watch_.skipped.size()));
  if (watch_.provider_members.empty()) return out;
  const ProviderIdCatalogue* catalogue = g_catalogue.load(std::memory_order_acquire);
  if (catalogue == nullptr || catalogue->known == nullptr) return out;
  // Every member is looked up; the nearest id is looked for only for those listed.
  std::size_t unknown = 0;
  std::vector<std::string> listed;
  std::vector<std::string_view> ids;
  for (const json::ProviderMemberKey& member : watch_.provider_members) {
    if (catalogue->known(member.id)) continue;
    if (unknown++ >= kWarningsListedPerKind) continue;
    if (unknown == 1 && catalogue->listed) {
      listed = catalogue->listed();
      ids.assign(listed.begin(), listed.end());
    }
    out.push_back(unknown_provider_warning(member.path, member.id, nearest_key(member.id, ids)));
  }
  if (unknown > kWarningsListedPerKind)
    out.push_back(more_unknown_providers(unknown - kWarningsListedPerKind));
  return out;
}

}  // namespace qelvo::core
