#pragma once
// A signature belongs to the provider that made it. A reasoning part's `signature`, a tool call's
// `thought_signature` and the signatures in a part's provider options are opaque tokens that only
// their maker can check: Gemini answers another provider's as "Corrupted thought signature.".
// The maker is known by the member of the part's provider options that its answer filed the
// signature under (`{"anthropic": {"signature": ...}}`, `{"google": {"thoughtSignature": ...}}`),
// as every reply and stream reader writes them into `response_messages`. A part's own member (a
// reasoning's `signature`, a call's `thought_signature`) is the maker's its options name, else
// the maker's its message's other parts name: a message of `response_messages` is one answer of
// one provider, whose tool calls carry their signature without metadata. A signature of no
// known maker (a caller's bare `signature` in a message that names none) is the caller's to vouch
// for: it goes wherever it went before.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

// The members of a part's provider options whose signatures a provider takes as its own: the one
// its answers file them under, and those of the hosts whose signatures it reads, on evidence.
struct SignatureFamily {
  std::string_view provider;                  // as warnings name it
  std::span<const std::string_view> members;  // may be empty: the provider takes no signatures
};

// Who made a part's signatures.
struct SignatureOrigin {
  enum class Kind {
    None,      // the part carries no signature
    Unmarked,  // no maker is known: the caller's
    Own,       // one of the family's
    Foreign,   // another provider's
  };
  Kind kind = Kind::None;
  std::string maker;  // the maker's member, when it is another's
};

// The maker of the signatures of `part`, one of the parts of its message `message`, for a
// provider of `family`.
[[nodiscard]] SignatureOrigin signature_origin(const core::ContentPart& part,
                                               std::span<const core::ContentPart> message,
                                               const SignatureFamily& family);

// The signatures a request leaves out, noted while its parts are converted and warned about once
// for the call.
class LeftOutSignatures {
 public:
  explicit LeftOutSignatures(const SignatureFamily& family) : family_(family) {}

  // Whether the signatures of `part` (of the message at `message_index`, whose parts are
  // `message`) go with it: the family's and those of no known maker do; another maker's are
  // noted and do not.
  [[nodiscard]] bool admits(const core::ContentPart& part,
                            std::span<const core::ContentPart> message, std::size_t message_index);
  // Notes the signatures `part` carries, whoever made them, for a request that has no place for
  // them.
  void note_part(const core::ContentPart& part, std::span<const core::ContentPart> message,
                 std::size_t message_index);

  // The Unsupported "signature" warning for what was noted, or nothing: `<why>: the signatures
  // anthropic made in the assistant message at prompt index 1 are not sent; <outcome>`. `why` is
  // by default that the provider takes back only its own answers' signatures. `outcome` says what
  // became of the parts other than reasoning, `reasoning_outcome` (when given) what became of
  // reasoning: each is said only where such a part was noted, joined by ", and".
  [[nodiscard]] std::optional<core::Warning> warning(std::string_view outcome,
                                                     std::string_view why = {},
                                                     std::string_view reasoning_outcome = {}) const;

 private:
  struct LeftOut {
    std::size_t message_index;
    std::string maker;
    bool reasoning;
  };
  void note(const core::ContentPart& part, std::size_t message_index, std::string maker);

  SignatureFamily family_;
  std::vector<LeftOut> left_out_;
};

// Notes the signatures of the assistant messages' parts other than reasoning (a call's
// `thought_signature`, a signature in a part's provider options), whoever made them, for a
// request that carries signatures on none of those parts. Reasoning is the converter's to judge:
// it may go, without its signature or not at all, each warned about its own way.
void note_unsent_part_signatures(std::span<const core::LanguageModelPromptMessage> prompt,
                                 LeftOutSignatures& signatures);

// For a request that carries no signatures at all (the chat-completions bodies, Cohere's): the
// Unsupported "signature" warning for every signature of the assistant messages, or nothing,
// leaving out the reasoning of the messages `reasoning_left_out`, whose reasoning is not sent
// and is warned about as such.
[[nodiscard]] std::optional<core::Warning> unsent_signatures(
    std::span<const core::LanguageModelPromptMessage> prompt, std::string_view provider,
    std::span<const std::size_t> reasoning_left_out = {});

}  // namespace qelvo::adapter
