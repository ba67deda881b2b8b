#include "provider_utils/adapter/tool_call_ids.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace qelvo::adapter {

namespace {

namespace cp = core::content_part;

constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The length of a mapped id where the rule allows a range: long enough that two ids of one
// request drawing the same form is not a case that comes up, short enough for every rule here.
constexpr std::size_t kMappedLength = 24;

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// SplitMix64's finaliser: spreads every input bit over the whole word.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// FNV-1a over the id's bytes from a seed of its own, so that two ids one seed maps alike part on
// the next one. Fixed arithmetic: the same id gives the same form on every machine and run.
std::uint64_t hash(std::string_view id, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (const char c : id) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix(h);
}

// The `attempt`-th form of `id`: `length` letters and digits, ten from each hashed word.
std::string mapped_form(std::string_view id, std::uint64_t attempt, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::uint64_t word = 0; out.size() < length; ++word) {
    std::uint64_t bits = hash(id, (attempt << 8) | word);
    for (int i = 0; i < 10 && out.size() < length; ++i) {
      out.push_back(kDigits[bits % kDigits.size()]);
      bits /= kDigits.size();
    }
  }
  return out;
}

template <class Visit>
void each_id(const std::vector<core::LanguageModelPromptMessage>& prompt, Visit&& visit) {
  for (std::size_t m = 0; m < prompt.size(); ++m)
    for (const core::ContentPart& part : prompt[m].content) {
      if (const auto* call = std::get_if<cp::ToolCall>(&part))
        visit(m, call->tool_call_id, true, call->provider_executed.value_or(false));
      else if (const auto* result = std::get_if<cp::ToolResult>(&part))
        visit(m, result->tool_call_id, false, result->provider_executed.value_or(false));
    }
}

// What the walk over the prompt knows of one of the caller's ids.
struct IdState {
  std::uint64_t attempt = 0;              // the next hash to draw a form of this id from
  std::optional<std::string_view> first;  // the form of its first call, once drawn or known
  bool called = false;                    // a call of the caller's own had this id
  // The latest calls of this id, those of one message, with their forms, and how many of them
  // a result answered.
  std::size_t message = std::numeric_limits<std::size_t>::max();
  std::vector<std::string_view> calls;
  std::size_t answered = 0;
};

}  // namespace

bool tool_call_id_fits(std::string_view id, const ToolCallIdRule& rule) {
  if (id.size() < rule.min_length || id.size() > rule.max_length) return false;
  return rule.any_character || std::ranges::all_of(id, [&rule](char c) {
           return is_alnum(c) || rule.punctuation.find(c) != std::string_view::npos;
         });
}

ToolCallIdForms::ToolCallIdForms(const Prompt& prompt, const ToolCallIdRule& rule) {
  // Sent as given wherever they stand: the ids that fit, and a server tool's, whose maker reads
  // them. No drawn form may equal one of them.
  std::unordered_set<std::string_view> taken;
  std::unordered_set<std::string_view> makers;
  std::size_t parts = 0;
  each_id(prompt, [&](std::size_t, const std::string& id, bool, bool provider_executed) {
    ++parts;
    if (provider_executed) makers.insert(id);
    if (provider_executed || tool_call_id_fits(id, rule)) taken.insert(id);
  });
  if (parts == 0) return;
  // Sized once: a long history grows no table step by step.
  taken.reserve(parts);
  std::unordered_map<std::string_view, IdState> states;
  states.reserve(parts);
  const std::size_t length = std::clamp(kMappedLength, rule.min_length, rule.max_length);
  const auto draw = [&](std::string_view id, IdState& state) {
    std::string form;
    do {
      form = mapped_form(id, state.attempt++, length);
    } while (taken.contains(form));
    const std::string_view kept = drawn_.emplace_back(std::move(form));
    taken.insert(kept);
    given_.emplace(kept, std::string(id));
    return kept;
  };
  const auto first_form = [&](std::string_view id, IdState& state) {
    if (!state.first) state.first = tool_call_id_fits(id, rule) ? id : draw(id, state);
    return *state.first;
  };
  std::size_t place = 0;
  each_id(prompt,
          [&](std::size_t message, const std::string& id, bool is_call, bool provider_executed) {
            const std::size_t at = place++;
            IdState& state = states[id];
            std::string_view form = id;
            if (is_call) {
              if (!provider_executed) {
                const bool again = state.called || makers.contains(id);
                state.called = true;
                form = again ? draw(id, state) : first_form(id, state);
              }
              if (state.message != message) {
                state.message = message;
                state.calls.clear();
                state.answered = 0;
              }
              state.calls.push_back(form);
            } else if (!provider_executed) {
              if (!state.calls.empty())
                form = state.answered < state.calls.size() ? state.calls[state.answered++]
                                                           : state.calls.back();
              else if (!makers.contains(id))
                form = first_form(id, state);
            }
            if (form != id) changes_.emplace_back(at, form);
          });
}

void ToolCallIdForms::rewrite(Prompt& prompt) const {
  auto change = changes_.begin();
  std::size_t place = 0;
  for (core::LanguageModelPromptMessage& message : prompt)
    for (core::ContentPart& part : message.content) {
      if (change == changes_.end()) return;
      std::string* id = nullptr;
      if (auto* call = std::get_if<cp::ToolCall>(&part))
        id = &call->tool_call_id;
      else if (auto* result = std::get_if<cp::ToolResult>(&part))
        id = &result->tool_call_id;
      if (id == nullptr) continue;
      if (change->first == place++) {
        *id = std::string(change->second);
        ++change;
      }
    }
}

// Each backquoted text is looked up once: linear in the text, however many ids were drawn.
void ToolCallIdForms::rename(std::string& text) const {
  std::size_t open = text.find('`');
  if (open == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  while (open != std::string::npos) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    const auto given = given_.find(std::string_view(text).substr(open + 1, close - open - 1));
    if (given == given_.end()) {
      open = close;  // the closing quote may open the next quoted text
      continue;
    }
    out.append(text, copied, open + 1 - copied);
    out += given->second;
    copied = close;
    open = text.find('`', close + 1);
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

core::CoreError ToolCallIdForms::name_given_ids(core::CoreError error) const {
  if (given_.empty() || error.text() == nullptr) return error;
  std::string text = *error.text();
  rename(text);
  switch (error.tag()) {
    case core::CoreErrorKind::InvalidArgument:
      return core::CoreError::invalid_argument(std::move(text));
    case core::CoreErrorKind::InvalidPrompt:
      return core::CoreError::invalid_prompt(std::move(text));
    case core::CoreErrorKind::UnsupportedFunctionality:
      return core::CoreError::unsupported_functionality(std::move(text));
    default:
      return error;
  }
}

void ToolCallIdForms::name_given_ids(std::vector<core::Warning>& warnings) const {
  if (given_.empty()) return;
  const auto rename = [this](std::string& text) { this->rename(text); };
  for (core::Warning& warning : warnings)
    std::visit(
        [&rename](auto& w) {
          if constexpr (requires { w.details; }) {
            if (w.details) rename(*w.details);
          } else {
            rename(w.message);
          }
        },
        static_cast<core::Warning::variant_type&>(warning));
}

}  // namespace qelvo::adapter
