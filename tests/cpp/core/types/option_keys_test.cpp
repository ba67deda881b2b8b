/*
 * Tests the lookup that turns a mistyped option key into the known key it most likely stands for,
 * and the checks that give callers such hints. The first tests call nearest_key directly with
 * lists of known keys. The later ones go through warn_unknown_keys and read_generate_text_options,
 * where an unknown key becomes a warning while a bad value fails the read with an error that names
 * its path. The provider id catalogue is state that outlives a single read, so the test that
 * installs it also takes it out again. The last test covers check_tool_choice, which is given
 * finished options rather than text.
 */
#include "core/types/option_keys.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {
namespace {

// The array size has to follow the list: more keys than the size do not compile, and fewer leave
// empty views at the end that would take part in the search as known keys.
constexpr std::array<std::string_view, 20> kTextOptionKeys{"max_output_tokens",
                                                           "temperature",
                                                           "stop_sequences",
                                                           "top_p",
                                                           "top_k",
                                                           "presence_penalty",
                                                           "frequency_penalty",
                                                           "response_format",
                                                           "seed",
                                                           "tools",
                                                           "tool_choice",
                                                           "headers",
                                                           "provider_options",
                                                           "reasoning",
                                                           "instructions",
                                                           "body_overrides",
                                                           "max_retries",
                                                           "timeout",
                                                           "session_id",
                                                           "include_raw_chunks"};

// An empty `nearest` demands that no hint is given; it does not mean that the row accepts any
// answer.
struct NearestCase {
  std::string_view typed;
  std::optional<std::string_view> nearest;
};

// The slips a caller makes over the text call's keys; none where two keys are equally near, and
// none for a limit of another kind, whose words differ from a key's by a word.
constexpr std::array<NearestCase, 31> kNearestCases{{
    {"max_token", "max_output_tokens"},
    {"max_tokns", "max_output_tokens"},
    {"maxtokens", "max_output_tokens"},
    {"max_tokens", "max_output_tokens"},
    {"maxTokens", "max_output_tokens"},
    {"max_completion_tokens", "max_output_tokens"},
    {"max_outptu_tokens", "max_output_tokens"},
    {"max_input_tokens", std::nullopt},
    {"max_prompt_tokens", std::nullopt},
    {"max_context_tokens", std::nullopt},
    {"maxInputTokens", std::nullopt},
    {"maxinputtokens", std::nullopt},
    {"min_output_tokens", std::nullopt},
    {"maxOutputTokens", "max_output_tokens"},
    {"MAX_OUTPUT_TOKENS", "max_output_tokens"},
    {"max_retry", "max_retries"},
    {"temp", "temperature"},
    {"temprature", "temperature"},
    {"stop", "stop_sequences"},
    {"thinkingConfig", "reasoning"},
    {"reasoning_effort", "reasoning"},
    {"system", "instructions"},
    {"topP", "top_p"},
    {"top_kk", "top_k"},
    {"tool_choise", "tool_choice"},
    {"provider_option", "provider_options"},
    {"extra_body", "body_overrides"},
    {"max", std::nullopt},  // max_output_tokens or max_retries
    {"top", std::nullopt},  // top_p or top_k
    {"model", std::nullopt},
    {"x", std::nullopt},
}};

// The rows mix several ways of missing a key: another letter case (`maxOutputTokens`), a lost
// letter (`temprature`), a shortened key (`temp`) and another word altogether (`system` for
// `instructions`). Closeness of spelling cannot explain the last kind, so a change to how distance
// is measured must leave those pairs working.
TEST(NearestKey, FindsTheKeyACallerMeant) {
  for (const NearestCase& c : kNearestCases)
    EXPECT_EQ(nearest_key(c.typed, kTextOptionKeys), c.nearest) << c.typed;
}

// A key with a word or two more than a known key still finds it; one far longer than every known
// key finds none, however it begins.
TEST(NearestKey, AKeyFarLongerThanEveryKnownKeyHasNoNearKey) {
  // The 17 characters of the known key are followed by 14 more, and the key is still found.
  EXPECT_EQ(nearest_key("max_output_tokens_of_the_answer", kTextOptionKeys), "max_output_tokens");
  // The text is 12 + 65536 = 65548 characters long and starts with a complete known key, so a
  // match on the beginning alone would wrongly answer `temperature`.
  const std::string long_key = "temperature_" + std::string(64 * 1024, 'x');
  EXPECT_EQ(nearest_key(long_key, kTextOptionKeys), std::nullopt);
  // Being the only candidate does not make a key near: forty letters against the four of `seed`
  // give no hint.
  EXPECT_EQ(nearest_key(std::string(40, 'x'), std::array<std::string_view, 1>{"seed"}),
            std::nullopt);
}

// Each row brings its own known keys, so the result depends on the list as much as on the typed
// text: `cacheControll` finds nothing in one record and `cacheControl` in another. `htp_url` shows
// the nearer key winning without a tie, being one letter short of `http_url` and two short of
// `https_url`.
TEST(NearestKey, ASlipInAnyRecordFindsItsKey) {
  struct Case {
    std::string_view typed;
    std::vector<std::string_view> known;
    std::optional<std::string_view> nearest;
  };
  const std::vector<Case> cases{
      {"descripton", {"name", "description", "input_schema", "strict"}, "description"},
      {"dimension", {"dimensions", "user", "encoding_format"}, "dimensions"},
      {"vioce", {"voice", "speed", "instructions"}, "voice"},
      {"langauge", {"language", "prompt"}, "language"},
      {"speeed", {"voice", "speed"}, "speed"},
      {"fallbak", {"router", "weights", "fallback"}, "fallback"},
      {"htp_url", {"http_url", "https_url", "no_proxy"}, "http_url"},
      {"opnai", {"openai", "anthropic", "azure"}, "openai"},
      {"inputTyp", {"inputType", "truncate"}, "inputType"},
      {"cacheControll", {"text", "provider_options", "type"}, std::nullopt},
      {"thinking_budget", {"thinking", "effort", "container"}, "thinking"},
      {"reasoning_config", {"reasoningConfig", "guardrailConfig"}, "reasoningConfig"},
      // Two spellings of one key are no tie.
      {"cacheControll", {"cacheControl", "cache_control", "signature"}, "cacheControl"},
  };
  // The known keys come as a vector here and as an array in the tests above, so the parameter of
  // nearest_key has to accept both.
  for (const Case& c : cases)
    EXPECT_EQ(nearest_key(c.typed, c.known), c.nearest) << c.typed;
}

// Another API's name is pointed to the key it means where the record has that key, and to no
// key that merely shares a short word with it.
TEST(NearestKey, AHintNamesTheKeyMeantOrNone) {
  // Copied into a vector because the rows below refer to their known keys through a reference to
  // one vector type.
  const std::vector<std::string_view> text(kTextOptionKeys.begin(), kTextOptionKeys.end());
  const std::vector<std::string_view> anthropic{
      "thinking", "effort", "disableParallelToolUse", "toolStreaming", "mcpServers", "container"};
  const std::vector<std::string_view> openai{
      "reasoningEffort", "maxCompletionTokens", "user", "parallelToolCalls", "store",
      "logprobs",        "topLogprobs"};
  struct Case {
    std::string_view typed;
    // A reference, so the three lists above must be declared before `cases` and live as long as it
    // does.
    const std::vector<std::string_view>& known;
    std::optional<std::string_view> nearest;
  };
  // The same typed name is tried against several records. `max_tokens_to_sample` leads to
  // `max_output_tokens` in the text options, but to nothing in the `openai` list, although
  // `maxCompletionTokens` is there. `to` begins `top_p`, `top_k` and `tools` and still finds none,
  // and `the_user_of_the_call` holds the whole key `user` without being pointed to it.
  const Case cases[] = {
      {"parallel_tool_calls", text, std::nullopt},
      {"parallel_tool_calls", openai, "parallelToolCalls"},
      {"parallel_tool_call", openai, "parallelToolCalls"},
      {"max_tokens_to_sample", text, "max_output_tokens"},
      {"max_tokens_to_sample", anthropic, std::nullopt},
      {"max_tokens_to_sample", openai, std::nullopt},
      {"stream_tools", anthropic, std::nullopt},
      {"to", text, std::nullopt},
      {"top_logprob", openai, "topLogprobs"},
      {"tool_streaming", anthropic, "toolStreaming"},
      {"disable_parallel_tool_use", anthropic, "disableParallelToolUse"},
      {"thinking_budget_tokens", anthropic, "thinking"},
      {"mcp_servers_list", anthropic, "mcpServers"},
      {"max_completion_tokens_limit", openai, "maxCompletionTokens"},
      {"the_user_of_the_call", openai, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_key(c.typed, c.known), c.nearest) << c.typed;
}

// The three members take the three possible outcomes in turn: a slip in one of the record's own
// keys, a name that belongs to a call option, and a name with no hint at all.
TEST(UnknownKeys, TheHintNamesTheKeyAndAForeignNameIsPointedToTheOption) {
  const std::array<std::string_view, 2> google_keys{"thinkingBudget", "safetySettings"};
  json::Value member = json::Value(json::Object());
  member.as_object().push_back("safetySetings", json::Value(1));
  member.as_object().push_back("thinkingConfig", json::Value(1));
  member.as_object().push_back("zzz", json::Value(1));
  std::vector<Warning> warnings;
  // The prefix ends with its own dot, as the expected texts show the key directly after it.
  warn_unknown_keys(member, google_keys, "provider_options.google.", warnings);
  // The lambda below indexes the vector unchecked, so a wrong count has to end the test here.
  ASSERT_EQ(warnings.size(), 3u);
  // std::get throws if the warning is of another kind, which fails the test as well.
  auto details = [&](std::size_t i) {
    return *std::get<Warning::Unsupported>(warnings[i]).details;
  };
  EXPECT_EQ(details(0),
            "unknown option `provider_options.google.safetySetings`; did you mean "
            "`safetySettings`?");
  // `thinkingBudget` is a known key here and shares its first word with the typed name, yet the
  // hint goes to the call option, and its wording says so.
  EXPECT_EQ(details(1),
            "unknown option `provider_options.google.thinkingConfig`; did you mean the call "
            "option `reasoning`?");
  // With no near key the text simply ends after the path, without a question.
  EXPECT_EQ(details(2), "unknown option `provider_options.google.zzz`");
}

// Every record of the options is checked with its path, not only the top level.
TEST(CallerRecordKeys, ReportsUnknownKeysOfNestedRecordsByPath) {
  auto read = read_generate_text_options(
      R"({"tools":[{"type":"function","name":"f","input_schema":{},"descripton":"d"}],)"
      R"("tool_choice":{"type":"tool","toolName":"f","tol":1},)"
      R"("response_format":{"Json":{"schema":null,"nme":"x"}},)"
      R"("timeout":{"total":5},"provider_options":{"openai":{}}})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  std::vector<std::string> features;
  for (const Warning& w : read->warnings)
    features.push_back(std::get<Warning::Unsupported>(w).feature);
  // The warnings come in the order of the text: `tools` stands before `response_format` in the
  // input, although the list of options at the top has them the other way round.
  EXPECT_EQ(features, (std::vector<std::string>{"tools[0].descripton", "tool_choice.tol",
                                                "response_format.Json.nme", "timeout.total"}));
  EXPECT_EQ(*std::get<Warning::Unsupported>(read->warnings[0]).details,
            "unknown option `tools[0].descripton`; did you mean `description`?");
}

TEST(CallerRecordKeys, ProviderMembersAreCheckedAgainstTheInstalledIds) {
  // The catalogue is registered by address, so it needs static storage. Its lambdas capture
  // nothing, which lets them serve as plain function pointers.
  static constexpr ProviderIdCatalogue kIds{
      [](std::string_view id) { return id == "openai" || id == "xai"; },
      [] {
        return std::vector<std::string>{"openai", "xai"};
      }};
  // Has to be in place before the read, which is when the provider ids are checked.
  set_provider_id_catalogue(&kIds);
  auto read = read_generate_text_options(
      R"({"provider_options":{"opnai":{},"xai":{}},)"
      R"("tools":[{"type":"function","name":"f","input_schema":{},"provider_options":{"qq":1}}]})");
  // Taken out before the first assertion, because a failing ASSERT leaves the test at once and the
  // catalogue would stay installed for the tests that follow.
  set_provider_id_catalogue(nullptr);
  ASSERT_TRUE(read.has_value());
  // Only two, since `xai` is an installed id. `opnai` stands at the top level and `qq` inside a
  // tool, so both places are checked.
  ASSERT_EQ(read->warnings.size(), 2u);
  const auto& first = std::get<Warning::Unsupported>(read->warnings[0]);
  EXPECT_EQ(first.feature, "provider_options.opnai");
  EXPECT_EQ(*first.details,
            "unknown provider `opnai` in `provider_options`; did you mean `openai`?");
  EXPECT_EQ(*std::get<Warning::Unsupported>(read->warnings[1]).details,
            "unknown provider `qq` in `tools[0].provider_options`");
}

TEST(CallerRecordKeys, AWrongTypeOrAValueOutsideItsSetNamesThePath) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The first three rows have the wrong JSON type and read `invalid type`. The last has the right
  // type but a text outside the set, so it reads `invalid value` and lists the accepted texts.
  const std::array<Case, 4> cases{{
      {R"({"max_output_tokens":"77"})",
       "invalid type for `max_output_tokens`: string \"77\", expected a non-negative integer"},
      {R"({"timeout":{"total_ms":1.5}})",
       "invalid type for `timeout.total_ms`: floating point `1.5`, expected a non-negative "
       "integer"},
      {R"({"stop_sequences":"x"})",
       "invalid type for `stop_sequences`: string \"x\", expected an array"},
      {R"({"reasoning":"hgih"})",
       "invalid value for `reasoning`: string \"hgih\", expected `provider-default`, `none`, "
       "`minimal`, `low`, `medium`, `high` or `xhigh`"},
  }};
  for (const Case& c : cases) {
    auto read = read_generate_text_options(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message);
  }
  // Outside a caller's record the reader's own texts stay.
  auto plain = json::from_text<TimeoutConfiguration>(R"({"total_ms":"x"})");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "invalid type: string \"x\", expected u64");
}

// check_tool_choice returns an optional error, so an empty result means that the choice is
// accepted.
TEST(ToolChoiceCheck, RefusesAForcedChoiceWithNothingToCall) {
  // Builds options with a single tool named `lookup`, or with `tools` left unset.
  auto with = [](std::optional<ToolChoice> choice, bool tools) {
    GenerateTextOptions options;
    options.tool_choice = std::move(choice);
    if (tools)
      options.tools = std::vector<Tool>{FunctionTool{"lookup", {}, json::Value(), {}, {}, {}}};
    return check_tool_choice(options);
  };
  // These two choices force no call, so they stand even without tools, as does an absent choice
  // further down.
  EXPECT_FALSE(with(ToolChoice::automatic(), false));
  EXPECT_FALSE(with(ToolChoice::none(), false));
  EXPECT_FALSE(with(ToolChoice::required(), true));
  EXPECT_FALSE(with(ToolChoice::tool("lookup"), true));
  EXPECT_FALSE(with(std::nullopt, false));
  // Tools exist but none has the wanted name; the message has to give both the name asked for and
  // the name on offer.
  auto refused = with(ToolChoice::tool("search"), true);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is(CoreErrorKind::InvalidArgument));
  EXPECT_NE(refused->text()->find("`search`"), std::string::npos);
  EXPECT_NE(refused->text()->find("`lookup`"), std::string::npos);
  ASSERT_TRUE(with(ToolChoice::required(), false));
  ASSERT_TRUE(with(ToolChoice::tool("search"), false));
  // The same choice without tools gets a different text, so a caller can tell a missing list from
  // a wrong name.
  EXPECT_NE(with(ToolChoice::tool("search"), false)->text()->find("no tools were given"),
            std::string::npos);
}

}  // namespace
}  // namespace qelvo::core
