#include "provider_utils/adapter/tool_call_ids.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <variant>

namespace qelvo::adapter {

namespace {

namespace cp = core::content_part;
using Prompt = std::vector<core::LanguageModelPromptMessage>;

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
void each_id(const Prompt& prompt, Visit&& visit) {
  for (const core::LanguageModelPromptMessage& message : prompt)
    for (const core::ContentPart& part : message.content) {
      if (const auto* call = std::get_if<cp::ToolCall>(&part))
        visit(call->tool_call_id, call->provider_executed.value_or(false));
      else if (const auto* result = std::get_if<cp::ToolResult>(&part))
        visit(result->tool_call_id, result->provider_executed.value_or(false));
    }
}

// The caller's ids that change, each with its form; empty when every id is sent as it is.
std::map<std::string, std::string> id_forms(const Prompt& prompt, const ToolCallIdRule& rule) {
  std::set<std::string> kept;       // sent as given: they fit, or a server tool's maker reads them
  std::vector<std::string> change;  // in the prompt's order, each once
  each_id(prompt, [&](const std::string& id, bool provider_executed) {
    if (provider_executed || tool_call_id_fits(id, rule)) kept.insert(id);
  });
  each_id(prompt, [&](const std::string& id, bool) {
    if (!kept.contains(id) && std::ranges::find(change, id) == change.end()) change.push_back(id);
  });
  std::map<std::string, std::string> forms;
  if (change.empty()) return forms;
  const std::size_t length = std::clamp(kMappedLength, rule.min_length, rule.max_length);
  std::set<std::string> taken = std::move(kept);
  for (const std::string& id : change) {
    std::string form;
    for (std::uint64_t attempt = 0;; ++attempt) {
      form = mapped_form(id, attempt, length);
      if (!taken.contains(form)) break;
    }
    taken.insert(form);
    forms.emplace(id, std::move(form));
  }
  return forms;
}

}  // namespace

bool tool_call_id_fits(std::string_view id, const ToolCallIdRule& rule) {
  if (id.size() < rule.min_length || id.size() > rule.max_length) return false;
  return std::ranges::all_of(id, [&rule](char c) {
    return is_alnum(c) || rule.punctuation.find(c) != std::string_view::npos;
  });
}

ConformedPrompt::ConformedPrompt(const Prompt& prompt, const ToolCallIdRule& rule)
    : original_(prompt) {
  const std::map<std::string, std::string> forms = id_forms(prompt, rule);
  if (forms.empty()) return;
  for (const auto& [given, form] : forms)
    given_.emplace(form, given);
  rewritten_ = prompt;
  const auto conform = [&forms](std::string& id) {
    if (auto form = forms.find(id); form != forms.end()) id = form->second;
  };
  for (core::LanguageModelPromptMessage& message : *rewritten_)
    for (core::ContentPart& part : message.content) {
      if (auto* call = std::get_if<cp::ToolCall>(&part))
        conform(call->tool_call_id);
      else if (auto* result = std::get_if<cp::ToolResult>(&part))
        conform(result->tool_call_id);
    }
}

void ConformedPrompt::rename(std::string& text) const {
  for (const auto& [form, given] : given_) {
    const std::string quoted = "`" + form + "`";
    for (std::size_t at = text.find(quoted); at != std::string::npos;
         at = text.find(quoted, at + given.size() + 2))
      text.replace(at, quoted.size(), "`" + given + "`");
  }
}

core::CoreError ConformedPrompt::name_given_ids(core::CoreError error) const {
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

void ConformedPrompt::name_given_ids(std::vector<core::Warning>& warnings) const {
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
