// Who made a part's signature: by the member of its provider options that holds one, else (for a
// bare signature) by the makers its message's other parts name.

#include "provider_utils/adapter/part_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/call_options.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

constexpr std::string_view kClaude[] = {"anthropic", "bedrock", "amazonBedrock"};
constexpr SignatureFamily kAnthropic{"Anthropic", kClaude};

struct OriginCase {
  const char* name;
  const char* message;  // the parts of one assistant message; the first is judged
  SignatureOrigin::Kind kind;
  const char* maker;
};

class Origin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(Origin, OfTheFirstPart) {
  const OriginCase& c = GetParam();
  const core::CallOptions options = qelvo::testing::call_options(
      std::string(R"([{"role":"assistant","content":)") + c.message + "}]");
  const std::vector<core::ContentPart>& parts = options.prompt.at(0).content;
  const SignatureOrigin origin = signature_origin(parts.front(), parts, kAnthropic);
  EXPECT_EQ(origin.kind, c.kind);
  EXPECT_EQ(origin.maker, c.maker);
}

using Kind = SignatureOrigin::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, Origin,
    ::testing::Values(
        OriginCase{"NoSignature", R"([{"type":"text","text":"a"}])", Kind::None, ""},
        // Options without a signature member name no maker.
        OriginCase{"OptionsWithoutSignature",
                   R"([{"type":"text","text":"a","provider_options":{"google":{"x":"y"}}}])",
                   Kind::None, ""},
        OriginCase{"OwnMember",
                   R"([{"type":"reasoning","text":"t","signature":"s",
                        "provider_options":{"bedrock":{"signature":"s"}}}])",
                   Kind::Own, ""},
        OriginCase{"ForeignMember",
                   R"([{"type":"reasoning","text":"t","signature":null,
                        "provider_options":{"google":{"thoughtSignature":"s"}}}])",
                   Kind::Foreign, "google"},
        // A part naming its family beside another is the family's.
        OriginCase{"OwnBesideForeign",
                   R"([{"type":"reasoning","text":"t","signature":null,"provider_options":{
                        "google":{"thoughtSignature":"g"},"anthropic":{"redactedData":"r"}}}])",
                   Kind::Own, ""},
        OriginCase{"BareInAnUnmarkedMessage",
                   R"([{"type":"reasoning","text":"t","signature":"s"}])", Kind::Unmarked, ""},
        // A call's bare signature is its message's maker's.
        OriginCase{"BareCallInAForeignMessage",
                   R"([{"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{},
                        "thought_signature":"s"},
                       {"type":"text","text":"a",
                        "provider_options":{"googleVertex":{"thoughtSignature":"v"}}}])",
                   Kind::Foreign, "googleVertex"},
        // One answer's aliases are one maker.
        OriginCase{"BareInAMessageOfAliases",
                   R"([{"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{},
                        "thought_signature":"s"},
                       {"type":"reasoning","text":"t","signature":null,"provider_options":{
                        "amazonBedrock":{"signature":"b"},"bedrock":{"signature":"b"}}}])",
                   Kind::Own, ""},
        // A message naming the family and another leaves a bare signature the caller's.
        OriginCase{"BareInAMixedMessage",
                   R"([{"type":"reasoning","text":"t","signature":"s"},
                       {"type":"text","text":"a",
                        "provider_options":{"google":{"thoughtSignature":"g"}}},
                       {"type":"text","text":"b",
                        "provider_options":{"anthropic":{"signature":"a"}}}])",
                   Kind::Unmarked, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LeftOutSignatures, OneWarningListsTheMakersAndMessagesOnce) {
  const core::CallOptions options = qelvo::testing::call_options(
      R"([{"role":"user","content":"q"},
          {"role":"assistant","content":[
            {"type":"text","text":"a","provider_options":{"google":{"thoughtSignature":"g"}}},
            {"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{},
             "thought_signature":"s"}]},
          {"role":"assistant","content":[
            {"type":"reasoning","text":"t","signature":"x"}]},
          {"role":"assistant","content":[
            {"type":"text","text":"b","provider_options":{"openai":{"signature":"o"}}}]}])");
  LeftOutSignatures signatures(kAnthropic);
  EXPECT_FALSE(signatures.warning("gone").has_value());
  note_unsent_part_signatures(options.prompt, signatures);
  EXPECT_EQ(qelvo::testing::warnings_text({*signatures.warning("gone")}),
            "signature: Anthropic takes back only the signatures its own answers gave: the "
            "signatures google and openai made in the assistant messages at prompt index 1 and 3 "
            "are not sent; gone");
  // Reasoning is left to the converter; a request without signatures notes it too, unless its
  // message's reasoning is not sent at all.
  const std::size_t reasoning_left_out[] = {2};
  EXPECT_EQ(qelvo::testing::warnings_text(
                {*unsent_signatures(options.prompt, "Chat", reasoning_left_out)}),
            "signature: Chat requests carry no signatures: the signatures google and openai made "
            "in the assistant messages at prompt index 1 and 3 are not sent; their parts go "
            "without them");
  EXPECT_NE(qelvo::testing::warnings_text({*unsent_signatures(options.prompt, "Chat")})
                .find("prompt index 1, 2 and 3"),
            std::string::npos);
}

// What became of reasoning is said only where reasoning was left out, what became of the other
// parts only where one of them was.
TEST(LeftOutSignatures, SaysWhatBecameOfEachKindOfPartLeftOut) {
  const core::CallOptions options = qelvo::testing::call_options(
      R"([{"role":"assistant","content":[
            {"type":"reasoning","text":"t","signature":null,
             "provider_options":{"google":{"thoughtSignature":"g"}}},
            {"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{},
             "provider_options":{"google":{"thoughtSignature":"s"}}}]}])");
  const std::vector<core::ContentPart>& parts = options.prompt.at(0).content;
  const struct {
    std::vector<std::size_t> noted;  // the parts left out
    const char* said;
  } cases[] = {
      {{0}, "thinking goes"},
      {{1}, "parts go"},
      {{0, 1}, "parts go, and thinking goes"},
  };
  for (const auto& c : cases) {
    LeftOutSignatures signatures(kAnthropic);
    for (std::size_t part : c.noted)
      EXPECT_FALSE(signatures.admits(parts[part], parts, 0));
    EXPECT_EQ(qelvo::testing::warnings_text({*signatures.warning("parts go", {}, "thinking goes")}),
              std::string("signature: Anthropic takes back only the signatures its own answers "
                          "gave: the signatures google made in the assistant message at prompt "
                          "index 0 are not sent; ") +
                  c.said);
  }
}

}  // namespace
}  // namespace qelvo::adapter
