/*
 * Finds which provider made the signatures a prompt part carries, and gathers those a request
 * leaves out into one warning. `signature_origin` looks first at the part's own provider options
 * and then, for a bare signature, at the options of the whole message. `LeftOutSignatures` records
 * its verdicts as parts are converted, through `admits` or `note_part`, and `warning` sums them
 * up, so it belongs after the last part. The two free functions at the end run that noting over
 * the assistant messages of a prompt.
 */
#include "provider_utils/adapter/part_signature.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace qelvo::adapter {

namespace {

// The members a reply reader files a signature under: Anthropic's and Bedrock's "signature" and
// "redactedData", Google's "thoughtSignature".
constexpr std::string_view kSignatureMembers[] = {"signature", "thoughtSignature", "redactedData"};

// The member must be a JSON string to count; an entry that is no object holds no signature.
bool holds_signature(const json::Value& entry) {
  return entry.is_object() && std::ranges::any_of(kSignatureMembers, [&](std::string_view key) {
           return entry.find_string(key) != nullptr;
         });
}

// The provider options of a part, and whether it has a signature member of its own.
struct PartSignatures {
  // Points into the part that was inspected, so it must not outlive that part.
  const std::optional<json::Value>* options;
  bool bare;
};

PartSignatures signatures_of(const core::ContentPart& part) {
  return std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        bool bare = false;
        // The compile-time branches keep each field access to the kind that has the field; for
        // other kinds `bare` stays false.
        if constexpr (std::is_same_v<P, core::ContentPart::Reasoning>)
          bare = p.signature.has_value();
        else if constexpr (std::is_same_v<P, core::ContentPart::ToolCall>)
          bare = p.thought_signature.has_value();
        return PartSignatures{&p.provider_options, bare};
      },
      static_cast<const core::ContentPart::variant_type&>(part));
}

// The members of these provider options that hold a signature, in order.
std::vector<std::string_view> makers_in(const std::optional<json::Value>& options) {
  // The returned names are views of the keys inside `options` and are valid only as long as it is.
  std::vector<std::string_view> out;
  if (!options || !options->is_object()) return out;
  for (const json::Member& member : options->as_object())
    if (holds_signature(member.value)) out.push_back(member.key);
  return out;
}

// `makers` must not be empty, because `front` is read when none matches. One match is enough for
// Own: makers "anthropic" and "google" are Own to a family with "google", and Foreign with maker
// "anthropic" to a family with neither.
SignatureOrigin origin_of(std::span<const std::string_view> makers, const SignatureFamily& family) {
  for (std::string_view maker : makers)
    if (std::ranges::find(family.members, maker) != family.members.end())
      return SignatureOrigin{SignatureOrigin::Kind::Own, {}};
  return SignatureOrigin{SignatureOrigin::Kind::Foreign, std::string(makers.front())};
}

// "1", "1 and 3", "1, 3 and 5".
std::string listed(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For three items the second is preceded by ", " and the last by " and ".
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Keeps the order in which items were first added.
void add_once(std::vector<std::string>& items, std::string item) {
  if (std::ranges::find(items, item) == items.end()) items.push_back(std::move(item));
}

}  // namespace

SignatureOrigin signature_origin(const core::ContentPart& part,
                                 std::span<const core::ContentPart> message,
                                 const SignatureFamily& family) {
  const PartSignatures own = signatures_of(part);
  const std::vector<std::string_view> named = makers_in(*own.options);
  // The part's own options outrank the rest of the message, even when the part has a bare
  // signature as well.
  if (!named.empty()) return origin_of(named, family);
  if (!own.bare) return SignatureOrigin{};
  // A bare signature is the maker's that the message's parts name: one answer may file its
  // metadata under more than one member (Bedrock's "bedrock" and "amazonBedrock"), so the
  // members must all be the family's or all another's; parts that name both leave it unknown.
  bool own_named = false;
  std::optional<std::string_view> foreign;
  // The part itself is usually among these, which does no harm: its options named no maker, or the
  // function would have returned already.
  for (const core::ContentPart& other : message)
    for (std::string_view maker : makers_in(*signatures_of(other).options)) {
      if (std::ranges::find(family.members, maker) != family.members.end())
        own_named = true;
      else if (!foreign)
        foreign = maker;
    }
  // The two sides are equal when both kinds of maker were named or when neither was, and both
  // cases leave the maker unknown. Past this line exactly one holds, so `*foreign` below is set
  // whenever `own_named` is false.
  if (own_named == foreign.has_value()) return SignatureOrigin{SignatureOrigin::Kind::Unmarked, {}};
  if (own_named) return SignatureOrigin{SignatureOrigin::Kind::Own, {}};
  return SignatureOrigin{SignatureOrigin::Kind::Foreign, std::string(*foreign)};
}

void LeftOutSignatures::note(const core::ContentPart& part, std::size_t message_index,
                             std::string maker) {
  // `maker` is empty for a signature of unknown origin; `warning` relies on that to leave it out
  // of the names.
  left_out_.push_back(LeftOut{message_index, std::move(maker),
                              std::holds_alternative<core::ContentPart::Reasoning>(part)});
}

bool LeftOutSignatures::admits(const core::ContentPart& part,
                               std::span<const core::ContentPart> message,
                               std::size_t message_index) {
  SignatureOrigin origin = signature_origin(part, message, family_);
  // True also covers a part with no signature at all, so it does not mean that there is one to
  // send.
  if (origin.kind != SignatureOrigin::Kind::Foreign) return true;
  note(part, message_index, std::move(origin.maker));
  return false;
}

void LeftOutSignatures::note_part(const core::ContentPart& part,
                                  std::span<const core::ContentPart> message,
                                  std::size_t message_index) {
  // With an empty family no maker can be Own, so every named maker comes back as Foreign with its
  // name, and a bare signature of unknown origin as Unmarked. Both are noted.
  static constexpr SignatureFamily kNone{};
  SignatureOrigin origin = signature_origin(part, message, kNone);
  if (origin.kind != SignatureOrigin::Kind::None)
    note(part, message_index, std::move(origin.maker));
}

std::optional<core::Warning> LeftOutSignatures::warning(std::string_view outcome,
                                                        std::string_view why,
                                                        std::string_view reasoning_outcome) const {
  if (left_out_.empty()) return std::nullopt;
  std::vector<std::string> makers;
  std::vector<std::size_t> indexes;
  bool reasoning = false;
  bool others = false;
  for (const LeftOut& one : left_out_) {
    if (!one.maker.empty()) add_once(makers, one.maker);
    // Several parts of one message give its index once.
    if (std::ranges::find(indexes, one.message_index) == indexes.end())
      indexes.push_back(one.message_index);
    (one.reasoning ? reasoning : others) = true;
  }
  std::string said;
  // Without a `reasoning_outcome`, `outcome` speaks for reasoning too, so the sentence never ends
  // up without its result when only reasoning was noted.
  if (others || reasoning_outcome.empty()) said = outcome;
  if (reasoning && !reasoning_outcome.empty())
    said += fmt::format("{}{}", said.empty() ? "" : ", and ", reasoning_outcome);
  // Sorted as numbers, before the conversion to text, so that 2 comes ahead of 10.
  std::ranges::sort(indexes);
  std::vector<std::string> places;
  for (std::size_t index : indexes)
    places.push_back(std::to_string(index));
  const std::string reason =
      why.empty()
          ? fmt::format("{} takes back only the signatures its own answers gave", family_.provider)
          : std::string(why);
  // With maker "anthropic" and indexes 1 and 3 the middle reads "the signatures anthropic made in
  // the assistant messages at prompt index 1 and 3 are not sent"; with no known maker, the name
  // and "made" drop out.
  return core::Warning::unsupported(
      "signature",
      fmt::format("{}: the signatures {}in the assistant message{} at prompt index {} are not "
                  "sent; {}",
                  reason, makers.empty() ? "" : listed(makers) + " made ",
                  indexes.size() > 1 ? "s" : "", listed(places), said));
}

void note_unsent_part_signatures(std::span<const core::LanguageModelPromptMessage> prompt,
                                 LeftOutSignatures& signatures) {
  for (std::size_t index = 0; index < prompt.size(); ++index) {
    if (prompt[index].role != core::MessageRole::Assistant) continue;
    // Reasoning is not noted, but it stays in the message passed along, where its options can
    // still name the maker of a tool call's bare signature.
    for (const core::ContentPart& part : prompt[index].content)
      if (!std::holds_alternative<core::ContentPart::Reasoning>(part))
        signatures.note_part(part, prompt[index].content, index);
  }
}

std::optional<core::Warning> unsent_signatures(
    std::span<const core::LanguageModelPromptMessage> prompt, std::string_view provider,
    std::span<const std::size_t> reasoning_left_out) {
  // The family has no members because nothing is taken back; only its provider name would be used.
  LeftOutSignatures signatures(SignatureFamily{provider, {}});
  for (std::size_t index = 0; index < prompt.size(); ++index) {
    if (prompt[index].role != core::MessageRole::Assistant) continue;
    // An index in `reasoning_left_out` silences only that message's reasoning; its other parts are
    // still noted below.
    const bool reasoning_sent =
        std::ranges::find(reasoning_left_out, index) == reasoning_left_out.end();
    for (const core::ContentPart& part : prompt[index].content)
      if (reasoning_sent || !std::holds_alternative<core::ContentPart::Reasoning>(part))
        signatures.note_part(part, prompt[index].content, index);
  }
  return signatures.warning("their parts go without them",
                            fmt::format("{} requests carry no signatures", provider));
}

}  // namespace qelvo::adapter
