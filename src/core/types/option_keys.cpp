#include "core/types/option_keys.hpp"

#include <algorithm>
#include <cstddef>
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

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t shared_words(const std::vector<std::string>& key, std::vector<std::string> known) {
  std::size_t shared = 0;
  for (const std::string& word : key) {
    auto hit = std::ranges::find(known, word);
    if (hit == known.end()) continue;
    known.erase(hit);
    ++shared;
  }
  return shared;
}

}  // namespace

std::optional<std::string_view> nearest_key(std::string_view key,
                                            std::span<const std::string_view> known) {
  const std::vector<std::string> words = words_of(key);
  const std::string plain = joined(words);
  std::optional<std::string_view> best;
  std::size_t best_shared = 0;
  std::size_t best_distance = 0;
  for (std::string_view candidate : known) {
    const std::vector<std::string> candidate_words = words_of(candidate);
    const std::string candidate_plain = joined(candidate_words);
    if (candidate_plain == plain) return candidate;
    const std::size_t shared = shared_words(words, candidate_words);
    const std::size_t distance = edit_distance(plain, candidate_plain);
    if (shared == 0) {
      // Only a slip of a letter or so: a third of the shorter key at most.
      const std::size_t shorter = std::min(plain.size(), candidate_plain.size());
      if (distance > std::max<std::size_t>(1, shorter / 3)) continue;
    }
    if (!best || shared > best_shared || (shared == best_shared && distance < best_distance)) {
      best = candidate;
      best_shared = shared;
      best_distance = distance;
    }
  }
  return best;
}

Warning unknown_key_warning(std::string_view path, std::optional<std::string_view> nearest_path) {
  std::string details = fmt::format("unknown option `{}`", path);
  if (nearest_path) details += fmt::format("; did you mean `{}`?", *nearest_path);
  return Warning::unsupported(std::string(path), std::move(details));
}

void warn_unknown_keys(const json::Value& object, std::span<const std::string_view> known,
                       std::string_view prefix, std::vector<Warning>& out) {
  if (!object.is_object()) return;
  for (const json::Member& member : object.as_object()) {
    if (std::ranges::find(known, std::string_view(member.key)) != known.end()) continue;
    const std::optional<std::string_view> nearest = nearest_key(member.key, known);
    std::optional<std::string> nearest_path;
    if (nearest) nearest_path = fmt::format("{}{}", prefix, *nearest);
    out.push_back(unknown_key_warning(fmt::format("{}{}", prefix, member.key), nearest_path));
  }
}

}  // namespace qelvo::core
