/*
 * Checks the chat-completions request text character for character, for OpenAI models and for
 * endpoints whose ProviderProfile switches parts of the dialect. Most tests turn a JSON prompt and
 * JSON options into call options, build the request for a model, a stream flag and a profile, and
 * compare the body, key order included, and the warnings joined into one string. Tests that expect
 * a refusal or look at single warnings call build_chat_completions_request directly, since they
 * need its result. The tests share constants and one helper but no mutable state, so they can run
 * in any order.
 */
#include "providers/chat_completions/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::chat_completions {
namespace {

using openai::testing::build;
using openai::testing::call_options;
using openai::testing::profile_of;

// The quotes belong to the value: the prompt is given as JSON, and a bare JSON string stands for
// one user message.
constexpr std::string_view kHi = R"("Hi")";
// This is what kHi turns into, so the two have to change together or the tests built on body_with
// fail.
constexpr std::string_view kHiMessages = R"("messages":[{"role":"user","content":"Hi"}])";

// The rest is spliced between the messages and the closing brace, so it must be empty or start
// with a comma. With model "m" and ,"user":"a" the result is
// {"model":"m","messages":[...],"user":"a"}.
std::string body_with(std::string_view model, std::string_view rest) {
  std::string out = R"({"model":")" + std::string(model) + R"(",)" + std::string(kHiMessages);
  out += rest;
  out += "}";
  return out;
}

// A setting that was not given must leave no key at all, not a null or a default value.
TEST(ChatRequest, PlainCallSendsOnlyModelAndMessages) {
  const auto built = build("gpt-4o", call_options(kHi));
  EXPECT_EQ(built.body, R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}]})");
  EXPECT_EQ(built.warnings, "");
}

// The instructions become a developer message ahead of the user's, the limit moves to
// max_completion_tokens, and each of the four sampling settings is dropped with its own warning.
// The joined string fixes the order of those warnings.
TEST(ChatRequest, ReasoningModelMovesInstructionsAndDropsSamplingWithWarningsInOrder) {
  const auto built =
      build("gpt-5", call_options(kHi, R"({"instructions":"Be brief","max_output_tokens":100,
        "temperature":0.5,"top_p":0.9,"frequency_penalty":0.1,"presence_penalty":0.2})"));
  EXPECT_EQ(built.body, R"({"model":"gpt-5","messages":[{"role":"developer","content":"Be brief"},)"
                        R"({"role":"user","content":"Hi"}],"max_completion_tokens":100})");
  EXPECT_EQ(built.warnings,
            "temperature: temperature is not supported for reasoning models | "
            "topP: topP is not supported for reasoning models | "
            "frequencyPenalty: frequencyPenalty is not supported for reasoning models | "
            "presencePenalty: presencePenalty is not supported for reasoning models");
}

TEST(ChatRequest, EffortNoneKeepsTemperatureAndTopPOnModelsThatAllowIt) {
  const auto built =
      build("gpt-5.1", call_options(kHi, R"({"reasoning":"none","temperature":0.5,"top_p":0.9,
        "presence_penalty":0.2})"));
  // The options name the reasoning first, but the body has its own order and puts reasoning_effort
  // behind the sampling settings.
  EXPECT_EQ(built.body,
            body_with("gpt-5.1", R"(,"temperature":0.5,"top_p":0.9,"reasoning_effort":"none")"));
  // Effort "none" lets temperature and top_p through, but not the penalties.
  EXPECT_EQ(built.warnings,
            "presencePenalty: presencePenalty is not supported for reasoning models");
  // gpt-5 has no such trait: the same call loses both.
  EXPECT_EQ(build("gpt-5", call_options(kHi, R"({"reasoning":"none","temperature":0.5})")).body,
            body_with("gpt-5", R"(,"reasoning_effort":"none")"));
}

// The options are listed in another order than the body, so the expected text can come only from
// the builder's own order. Values that look empty must survive: temperature 0.0, an empty stop
// list and store false are settings the caller made. The camel-case provider options come out
// under their snake-case names, and textVerbosity as plain verbosity.
TEST(ChatRequest, SettingsKeyOrderOutsideReasoningMode) {
  const auto built =
      build("gpt-4o", call_options(kHi, R"({"seed":7,"stop_sequences":[],"presence_penalty":0.2,
        "frequency_penalty":0.1,"top_p":0.9,"temperature":0.0,"max_output_tokens":5,"top_k":40,
        "provider_options":{"openai":{"topLogprobs":2,"logitBias":{"1":-1},"user":"u",
        "textVerbosity":"low","promptCacheKey":"k","store":false}}})"),
            true);
  EXPECT_EQ(
      built.body,
      body_with("gpt-4o", R"(,"stream":true,"stream_options":{"include_usage":true},"top_k":40,)"
                          R"("max_tokens":5,"temperature":0.0,"top_p":0.9,"frequency_penalty":0.1,)"
                          R"("presence_penalty":0.2,"stop":[],"seed":7,"logit_bias":{"1":-1},)"
                          R"("user":"u","verbosity":"low","store":false,"prompt_cache_key":"k",)"
                          R"("top_logprobs":2)"));
  EXPECT_EQ(built.warnings, "");
}

// The profile's key decides first, if it is one of the two known names. Otherwise forceReasoning
// decides if given, and the model's family after that. So gpt-5 uses max_completion_tokens, but
// max_tokens under a profile that asks for it, and the unknown "maxTokens" falls back to the
// model's choice.
TEST(ChatRequest, OutputTokenLimitKeys) {
  struct Case {
    const char* model;
    const char* opts;
    // Left empty, the profile has no say and the model or forceReasoning picks the key.
    std::optional<std::string> profile_key;
    const char* rest;
  };
  // The maxCompletionTokens option has three outcomes. On gpt-4o it stands beside max_tokens, on
  // gpt-5 its 500 replaces the 100 under the same key, and under a profile fixed to max_tokens it
  // is not sent at all.
  const std::vector<Case> cases = {
      {"gpt-4o", R"({"max_output_tokens":100})", {}, R"(,"max_tokens":100)"},
      {"gpt-5", R"({"max_output_tokens":100})", {}, R"(,"max_completion_tokens":100)"},
      {"gpt-4o",
       R"({"max_output_tokens":100,"provider_options":{"openai":{"forceReasoning":true}}})",
       {},
       R"(,"max_completion_tokens":100)"},
      {"gpt-5",
       R"({"max_output_tokens":100,"provider_options":{"openai":{"forceReasoning":false}}})",
       {},
       R"(,"max_tokens":100)"},
      {"gpt-5", R"({"max_output_tokens":100})", "max_tokens", R"(,"max_tokens":100)"},
      {"gpt-4o", R"({"max_output_tokens":100})", "max_completion_tokens",
       R"(,"max_completion_tokens":100)"},
      {"gpt-5", R"({"max_output_tokens":100})", "maxTokens", R"(,"max_completion_tokens":100)"},
      // The option adds a second key beside max_tokens, or replaces the value in place.
      {"gpt-4o",
       R"({"max_output_tokens":100,"provider_options":{"openai":{"maxCompletionTokens":500}}})",
       {},
       R"(,"max_tokens":100,"max_completion_tokens":500)"},
      {"gpt-5",
       R"({"max_output_tokens":100,"temperature":1,"provider_options":{"openai":{"maxCompletionTokens":500}}})",
       {},
       R"(,"max_completion_tokens":500)"},
      {"gpt-4o",
       R"({"max_output_tokens":100,"provider_options":{"openai":{"maxCompletionTokens":500}}})",
       "max_tokens", R"(,"max_tokens":100)"},
      // Beyond 32 bits the limit saturates rather than wrapping to its low bits (here 705032704).
      {"gpt-4o",
       R"({"provider_options":{"openai":{"maxCompletionTokens":5000000000}}})",
       {},
       R"(,"max_completion_tokens":4294967295)"},
      {"gpt-4o",
       R"({"provider_options":{"openai":{"maxCompletionTokens":18446744073709551615}}})",
       {},
       R"(,"max_completion_tokens":4294967295)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.opts);
    // A fresh profile for each row keeps the key of one case from reaching the next.
    ProviderProfile profile;
    profile.max_tokens_key = c.profile_key;
    const auto built = build(c.model, call_options(kHi, c.opts), false, profile);
    EXPECT_EQ(built.body, body_with(c.model, c.rest));
  }
}

// The value "provider-default" means that no key is sent. Any other effort is passed on even for
// gpt-4o, which is no reasoning model, so the model family does not filter this setting.
TEST(ChatRequest, ReasoningEffortText) {
  struct Case {
    const char* model;
    const char* opts;
    const char* rest;
  };
  const std::vector<Case> cases = {
      {"gpt-4o", R"({"reasoning":"provider-default"})", ""},
      {"gpt-4o", R"({"reasoning":"low"})", R"(,"reasoning_effort":"low")"},
      {"gpt-5", R"({"reasoning":"xhigh"})", R"(,"reasoning_effort":"xhigh")"},
      // The option wins.
      {"gpt-5", R"({"reasoning":"low","provider_options":{"openai":{"reasoningEffort":"high"}}})",
       R"(,"reasoning_effort":"high")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    EXPECT_EQ(build(c.model, call_options(kHi, c.opts)).body, body_with(c.model, c.rest));
  }
}

// An explicit mode beats the one the model implies: gpt-4o can be given developer messages and o3
// plain system ones. A JSON null counts as no choice, so o3 stays with developer.
TEST(ChatRequest, SystemMessageMode) {
  constexpr std::string_view prompt =
      R"([{"role":"system","content":"S"},{"role":"user","content":"Hi"}])";
  struct Case {
    const char* model;
    // The text is raw JSON with its own quotes, which lets the table tell a JSON null from a null
    // pointer, where the option is left out altogether.
    const char* option;  // the value of "systemMessageMode", or null
    // The trailing comma is part of the value, so that a removed message leaves no stray comma
    // before the user's one.
    const char* system;  // the expected first message, or "" when removed
  };
  const std::vector<Case> cases = {
      {"gpt-4o", nullptr, R"({"role":"system","content":"S"},)"},
      {"o3", nullptr, R"({"role":"developer","content":"S"},)"},
      {"gpt-4o", R"("developer")", R"({"role":"developer","content":"S"},)"},
      {"gpt-4o", R"("remove")", ""},
      {"o3", R"("system")", R"({"role":"system","content":"S"},)"},
      {"o3", "null", R"({"role":"developer","content":"S"},)"},
  };
  for (const Case& c : cases) {
    // A null option is replaced first, because appending a null pointer to a string is undefined
    // behaviour.
    SCOPED_TRACE(std::string(c.model) + " " + (c.option ? c.option : "none"));
    std::string opts = "{}";
    if (c.option)
      opts =
          std::string(R"({"provider_options":{"openai":{"systemMessageMode":)") + c.option + "}}}";
    EXPECT_EQ(build(c.model, call_options(prompt, opts)).body,
              std::string(R"({"model":")") + c.model + R"(","messages":[)" + c.system +
                  R"({"role":"user","content":"Hi"}]})");
  }
  // Forced reasoning on a chat model sends developer messages too.
  EXPECT_EQ(
      build("gpt-4o",
            call_options(prompt, R"({"provider_options":{"openai":{"forceReasoning":true}}})"))
          .body,
      R"({"model":"gpt-4o","messages":[{"role":"developer","content":"S"},)"
      R"({"role":"user","content":"Hi"}]})");
}

TEST(ChatRequest, SearchPreviewModelsLoseOnlyTheTemperature) {
  // The dated name shows that the model is recognised with a suffix behind "search-preview".
  const auto built = build("gpt-4o-search-preview-2025-03-11",
                           call_options(kHi, R"({"temperature":0.3,"top_p":0.5})"));
  EXPECT_EQ(built.body, body_with("gpt-4o-search-preview-2025-03-11", R"(,"top_p":0.5)"));
  EXPECT_EQ(built.warnings,
            "temperature: temperature is not supported for the search preview models and has "
            "been removed.");
  // The mini model must give the very same warning as the full one; its text is spelled out just
  // above.
  EXPECT_EQ(
      build("gpt-4o-mini-search-preview", call_options(kHi, R"({"temperature":0.3})"), false, {})
          .warnings,
      build("gpt-4o-search-preview", call_options(kHi, R"({"temperature":0.3})")).warnings);
}

// A tier the model cannot use is dropped with a warning, and the request still goes out. The
// checks concern "flex" and "priority": "auto" passes even for gpt-3.5-turbo, which supports
// neither of the two.
TEST(ChatRequest, ServiceTier) {
  struct Case {
    const char* model;
    const char* tier;
    // This selects the profile. The option itself is always written under "openai", which the groq
    // profile reads too.
    const char* provider;
    const char* rest;
    const char* warnings;
  };
  const char* flex =
      "serviceTier: flex processing is only available for o3, o4-mini, and gpt-5 models";
  const char* priority =
      "serviceTier: priority processing is only available for supported models (gpt-4, gpt-5, "
      "gpt-5-mini, o3, o4-mini) and requires Enterprise access. gpt-5-nano is not supported";
  const std::vector<Case> cases = {
      {"gpt-4o", R"("flex")", "openai", "", flex},
      {"o3", R"("flex")", "openai", R"(,"service_tier":"flex")", ""},
      {"gpt-5-nano", R"("priority")", "openai", "", priority},
      {"gpt-4o", R"("priority")", "openai", R"(,"service_tier":"priority")", ""},
      {"gpt-3.5-turbo", R"("auto")", "openai", R"(,"service_tier":"auto")", ""},
      // Groq passes the tier through, without the model checks.
      {"gpt-4o", R"("flex")", "groq", R"(,"service_tier":"flex")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.tier + " " + c.provider);
    const auto built =
        build(c.model,
              call_options(kHi, std::string(R"({"provider_options":{"openai":{"serviceTier":)") +
                                    c.tier + "}}}"),
              false, profile_of(c.provider));
    EXPECT_EQ(built.body, body_with(c.model, c.rest));
    EXPECT_EQ(built.warnings, c.warnings);
  }
}

// An endpoint without top_k loses the setting with a warning, while the default profile sends it.
TEST(ChatRequest, TopKFollowsTheProfile) {
  ProviderProfile no_top_k;
  no_top_k.supports_top_k = false;
  auto built = build("gpt-4o", call_options(kHi, R"({"top_k":3})"), false, no_top_k);
  EXPECT_EQ(built.body, body_with("gpt-4o", ""));
  EXPECT_EQ(built.warnings,
            "topK: openai's chat-completions API has no top_k, so topK is not sent");
  // Kept in reasoning mode, where the other sampling settings go, as the whole count the
  // services that take it declare; a fraction has no such form.
  EXPECT_EQ(build("o3", call_options(kHi, R"({"top_k":3})")).body,
            body_with("o3", R"(,"top_k":3)"));
  built = build("gpt-4o", call_options(kHi, R"({"top_k":3.5})"));
  EXPECT_EQ(built.body, body_with("gpt-4o", ""));
  // The fraction is dropped and not rounded to 3 or 4, so the caller learns that the setting had
  // no effect.
  EXPECT_EQ(built.warnings, "topK: openai takes a whole number for topK, not 3.5");
}

TEST(ChatRequest, BodyOverridesAreMergedLast) {
  // Before the merge the members are model, messages, temperature, top_p, stop and seed. The null
  // takes temperature out while seed is still the last member, so seed moves to third place;
  // "extra" is appended after that and stays at the end.
  const auto built =
      build("gpt-4o", call_options(kHi, R"({"temperature":0.7,"top_p":0.9,"stop_sequences":["x"],
        "seed":7,"body_overrides":{"temperature":null,"extra":{"a":1,"b":null},"top_p":0.5,
        "messages":[]}})"));
  // The removed key's place goes to the last member (seed); new keys follow, nulls inside them
  // stay; existing keys are replaced in place.
  EXPECT_EQ(built.body, R"({"model":"gpt-4o","messages":[],"seed":7,"top_p":0.5,"stop":["x"],)"
                        R"("extra":{"a":1,"b":null}})");
}

TEST(ChatRequest, GroqDialect) {
  // Several switches are on at once here; the table in the next test takes them one at a time.
  const ProviderProfile groq = profile_of("groq");  // the registry's groq row
  const auto built = build("openai/gpt-oss-120b",
                           call_options(
                               R"([{"role":"system","content":"S"},{"role":"user","content":"Q"},
          {"role":"assistant","content":[{"type":"reasoning","text":"think"},
            {"type":"tool_call","tool_call_id":"c1","tool_name":"lookup","input":null}]},
          {"role":"tool","content":[{"type":"tool_result","tool_call_id":"c1","result":{"a":1}}]}])",
                               R"({"top_k":40,"max_output_tokens":100,"tool_choice":"none",
          "tools":[{"type":"provider","id":"groq.browser_search","name":"browser_search","args":{}},
                   {"type":"function","name":"lookup","input_schema":{"type":"object"}}],
          "provider_options":{"groq":{"maxCompletionTokens":200,"reasoningFormat":"parsed",
            "serviceTier":"on_demand"},"openai":{"user":"u1","maxCompletionTokens":1}}})"),
                           true, groq);
  // The stream flag comes without stream_options. The limit is 200, from the groq member, which
  // beats both the general 100 and the 1 under "openai", while the user is found only under
  // "openai". The past reasoning returns as "reasoning", a null tool input becomes the text "{}",
  // and the tool result is sent as JSON text. The browser search was listed first but follows the
  // function tool.
  EXPECT_EQ(
      built.body,
      R"({"model":"openai/gpt-oss-120b","messages":[{"role":"system","content":"S"},)"
      R"({"role":"user","content":"Q"},{"role":"assistant","content":"","reasoning":"think",)"
      R"("tool_calls":[{"type":"function","id":"c1","function":{"name":"lookup","arguments":"{}"}}]},)"
      R"({"role":"tool","content":"{\"a\":1}","tool_call_id":"c1"}],"stream":true,)"
      R"("max_completion_tokens":200,"user":"u1","reasoning_format":"parsed",)"
      R"("service_tier":"on_demand","tools":[{"type":"function","function":{"name":"lookup",)"
      R"("parameters":{"type":"object"}}},{"type":"browser_search"}],"tool_choice":"none"})");
  // The text still names openai although the profile is groq's, so the name in a warning does not
  // follow from the profile. No other setting in this call gives a warning.
  EXPECT_EQ(built.warnings,
            "topK: openai's chat-completions API has no top_k, so topK is not sent");
  // "reasoningFormat" means nothing to other providers.
  EXPECT_EQ(build("gpt-4o", call_options(kHi, R"({"provider_options":{"openai":{
                                   "reasoningFormat":"parsed"}}})"))
                .body,
            body_with("gpt-4o", ""));
}

// Each row starts from a default profile and sets what one switch needs, under the neutral model
// name "m". This shows that a behaviour hangs on its switch and not on the endpoint being Groq.
TEST(ChatRequest, EachDialectSwitchWorksOnItsOwnForAnyEndpoint) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(ProviderProfile&);
    std::string_view prompt;
    const char* opts;
    bool stream;
    const char* rest;  // what follows "messages" in the body
    const char* warnings;
  };
  const Case cases[] = {
      {"own options member", [](ProviderProfile& p) { p.provider_options_key = "acme"; }, kHi,
       R"({"provider_options":{"acme":{"user":"a"},"openai":{"user":"o","store":true}}})", false,
       R"(,"user":"a","store":true)", ""},
      {"own options member only",
       [](ProviderProfile& p) {
         // With the fallback off, the "openai" member is ignored as a whole: its store is not
         // sent, and its misspelt "stor" brings no warning.
         p.provider_options_key = "acme";
         p.reads_openai_options = false;
       },
       kHi, R"({"provider_options":{"acme":{"user":"a"},"openai":{"store":true,"stor":1}}})", false,
       R"(,"user":"a")", ""},
      {"no stream options", [](ProviderProfile& p) { p.supports_stream_options = false; }, kHi,
       "{}", true, R"(,"stream":true)", ""},
      {"reasoning format", [](ProviderProfile& p) { p.reasoning_format_option = true; }, kHi,
       R"({"provider_options":{"openai":{"reasoningFormat":"hidden"}}})", false,
       R"(,"reasoning_format":"hidden")", ""},
      {"service tier as given",
       [](ProviderProfile& p) {
         // The tier "on_demand" then passes without a model check. The options key is set as well
         // because this row puts the tier under "acme".
         p.service_tier_as_given = true;
         p.provider_options_key = "acme";
       },
       kHi, R"({"provider_options":{"acme":{"serviceTier":"on_demand"}}})", false,
       R"(,"service_tier":"on_demand")", ""},
      {"structured outputs switched off",
       [](ProviderProfile& p) { p.structured_output_options = true; }, kHi,
       R"({"response_format":{"Json":{"schema":{}}},
           "provider_options":{"openai":{"structuredOutputs":false}}})",
       false, R"(,"response_format":{"type":"json_object"})",
       "responseFormat: JSON response format schema is only supported with structuredOutputs"},
      {"browser search of its own",
       [](ProviderProfile& p) {
         // Naming another tool id replaces Groq's: acme.search becomes the browser_search entry,
         // while groq.browser_search is now an unknown provider tool and gets a warning. The model
         // list names "m", the model each row is built for.
         p.browser_search_tool = "acme.search";
         p.browser_search_models = {"m"};
       },
       kHi,
       R"({"tools":[{"type":"provider","id":"acme.search","name":"s","args":{}},
                    {"type":"provider","id":"groq.browser_search","name":"b","args":{}}]})",
       false, R"(,"tools":[{"type":"browser_search"}],"tool_choice":"auto")",
       "provider-defined tool groq.browser_search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderProfile profile;
    c.set(profile);
    const auto built = build("m", call_options(c.prompt, c.opts), c.stream, profile);
    EXPECT_EQ(built.body, body_with("m", c.rest));
    EXPECT_EQ(built.warnings, c.warnings);
  }

  // The text form and the member of the reasoning are two switches.
  const core::CallOptions answered = call_options(
      R"([{"role":"assistant","content":[{"type":"text","text":"A"},{"type":"reasoning","text":"R"},
          {"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{}}]}])");
  // The empty input object is written as the text "{}", since arguments travel as a JSON string.
  constexpr std::string_view call = R"("tool_calls":[{"type":"function","id":"c",)"
                                    R"("function":{"name":"f","arguments":"{}"}}])";
  // This stops after a comma inside the open assistant message, so each check below adds the
  // remaining members and closes the brackets itself.
  const std::string content_only = R"({"model":"m","messages":[{"role":"assistant","content":"A",)";
  // With this switch the reasoning stands before the tool calls, under the default key
  // reasoning_content.
  ProviderProfile text_assistant;
  text_assistant.text_assistant_messages = true;
  EXPECT_EQ(build("m", answered, false, text_assistant).body,
            content_only + R"("reasoning_content":"R",)" + std::string(call) + "}]}");
  // Changing the key renames the member but does not move it.
  text_assistant.assistant_reasoning_key = "reasoning";
  EXPECT_EQ(build("m", answered, false, text_assistant).body,
            content_only + R"("reasoning":"R",)" + std::string(call) + "}]}");
  // Without the text form the same reasoning comes after the tool calls, so the two switches
  // differ visibly in member order.
  ProviderProfile named;
  named.assistant_reasoning_key = "reasoning";
  EXPECT_EQ(build("m", answered, false, named).body,
            content_only + std::string(call) + R"(,"reasoning":"R"}]})");
  // An empty key means that the endpoint takes no reasoning back. It is then left out with a
  // warning that names the message by its place in the prompt, counted from 0.
  ProviderProfile none;
  none.assistant_reasoning_key.reset();
  const auto left_out = build("m", answered, false, none);
  EXPECT_EQ(left_out.body, content_only + std::string(call) + "}]}");
  EXPECT_EQ(left_out.warnings,
            "reasoning: openai takes no reasoning back in assistant messages: the reasoning of the "
            "assistant message at prompt index 0 is not sent");
}

TEST(ChatRequest, ProviderOptionLookup) {
  // Groq reads its own options first, key by key, and falls back to "openai"; the name is
  // compared exactly and the key is never converted.
  const std::string opts =
      R"({"provider_options":{"groq":{"user":"g"},"openai":{"user":"o","store":true,
        "prompt_cache_key":"snake"}}})";
  // The lookup goes key by key, so one request can mix both members: the user comes from "groq"
  // and store from "openai". The snake-case prompt_cache_key is not matched and nothing is sent
  // for it.
  EXPECT_EQ(build("m", call_options(kHi, opts), false, profile_of("groq")).body,
            body_with("m", R"(,"user":"g","store":true)"));
  // The capital letter makes this a different provider, so the "groq" member is not read and the
  // user is "o".
  EXPECT_EQ(build("m", call_options(kHi, opts), false, profile_of("Groq")).body,
            body_with("m", R"(,"user":"o","store":true)"));
  // A null member or value is none, so the lookup goes on to "openai".
  EXPECT_EQ(build("m", call_options(kHi, R"({"provider_options":{"openai":null}})")).body,
            body_with("m", ""));
  EXPECT_EQ(build("m", call_options(kHi, R"({"provider_options":{"openai":{"user":null}}})")).body,
            body_with("m", ""));
  EXPECT_EQ(build("m", call_options(kHi, R"({"provider_options":{"groq":{"user":null},
                "openai":{"user":"o"}}})"),
                  false, profile_of("groq"))
                .body,
            body_with("m", R"(,"user":"o")"));
}

// Each member read is checked for keys nobody reads, once even when the endpoint's own member is
// "openai"; a member it does not read is another provider's.
TEST(ChatRequest, UnknownKeysOfEachMemberReadAreWarnedOnce) {
  // Collects the feature name of each warning, which holds the full path of the unknown key. The
  // builder is called directly because the fixture would give the warnings as one joined string.
  auto features = [](const ProviderProfile& profile) {
    const auto options = call_options(
        kHi, R"({"provider_options":{"acme":{"usr":1},"openai":{"stor":1},"other":{"x":1}}})");
    auto request = build_chat_completions_request("m", options, false, profile, "openai");
    std::vector<std::string> out;
    // std::get throws if a warning is of another kind, so an unexpected sort of warning fails the
    // test as well.
    for (const core::Warning& warning : request->warnings)
      out.push_back(std::get<core::warning::Unsupported>(warning).feature);
    return out;
  };
  using Features = std::vector<std::string>;
  // The default profile reads just the "openai" member, so the unknown keys under "acme" and
  // "other" go unmentioned.
  EXPECT_EQ(features({}), Features{"provider_options.openai.stor"});
  // The endpoint's own member is reported before "openai", the same order in which options are
  // looked up.
  EXPECT_EQ(features({.provider_options_key = "acme"}),
            (Features{"provider_options.acme.usr", "provider_options.openai.stor"}));
  // Here the own member and the fallback are one and the same, and the key must not be reported
  // twice.
  EXPECT_EQ(features({.provider_options_key = "openai"}), Features{"provider_options.openai.stor"});
  EXPECT_EQ(features({.provider_options_key = "acme", .reads_openai_options = false}),
            Features{"provider_options.acme.usr"});
}

// A setting of the wrong type is refused naming the member it was found in, before anything is
// sent; it is neither sent as given nor read as its default.
TEST(ChatRequest, WrongTypedSettingsAreRefused) {
  // The opts text is the value of provider_options. The error is a piece of the expected message,
  // so a row may leave out the start or the end that other rows already cover.
  struct Case {
    const char* opts;
    const char* profile;
    const char* error;
  };
  // No value is converted to fit: the string "500" is not read as a number, nor 1 as a boolean.
  // The fallback member is checked too, so a groq call with a good "groq" member still fails when
  // "openai" is a string. In closed sets the spelling must match, which refuses "hihg" as well as
  // "in-memory".
  const Case cases[] = {
      {R"({"openai":{"reasoningEffort":2}})", "openai",
       "invalid type for `provider_options.openai.reasoningEffort`: integer `2`, expected a "
       "string"},
      {R"({"openai":{"forceReasoning":1}})", "openai",
       "`provider_options.openai.forceReasoning`: integer `1`, expected a boolean"},
      {R"({"openai":{"systemMessageMode":true}})", "openai",
       "`provider_options.openai.systemMessageMode`: boolean `true`, expected a string"},
      {R"({"openai":{"maxCompletionTokens":-1}})", "openai",
       "`provider_options.openai.maxCompletionTokens`: integer `-1`, expected a non-negative "
       "integer"},
      {R"({"openai":{"maxCompletionTokens":"500"}})", "openai",
       "`provider_options.openai.maxCompletionTokens`: string \"500\""},
      {R"({"openai":{"serviceTier":7}})", "openai",
       "`provider_options.openai.serviceTier`: integer `7`, expected a string"},
      {R"({"openai":{"topLogprobs":1.5}})", "openai", "`provider_options.openai.topLogprobs`"},
      {R"({"openai":{"logitBias":[1]}})", "openai", "`provider_options.openai.logitBias`"},
      {R"({"groq":{"serviceTier":7}})", "groq", "`provider_options.groq.serviceTier`"},
      {R"({"groq":{"reasoningFormat":1}})", "groq", "`provider_options.groq.reasoningFormat`"},
      // A member that is no object, and a value outside a closed set.
      {R"({"openai":5})", "openai",
       "invalid type for `provider_options.openai`: integer `5`, expected an object"},
      {R"({"groq":{"user":"u"},"openai":"x"})", "groq", "`provider_options.openai`: string"},
      {R"({"openai":{"systemMessageMode":"bogus"}})", "openai",
       "invalid value for `provider_options.openai.systemMessageMode`: string \"bogus\", "
       "expected `system`, `developer` or `remove`"},
      {R"({"groq":{"systemMessageMode":""}})", "groq",
       "invalid value for `provider_options.groq.systemMessageMode`"},
      {R"({"openai":{"reasoningEffort":"hihg"}})", "openai",
       "invalid value for `provider_options.openai.reasoningEffort`: string \"hihg\", expected "
       "`none`, `minimal`, `low`, `medium`, `high`, `xhigh` or `max`"},
      {R"({"openai":{"textVerbosity":"loud"}})", "openai",
       "invalid value for `provider_options.openai.textVerbosity`"},
      {R"({"openai":{"promptCacheRetention":"in-memory"}})", "openai",
       "invalid value for `provider_options.openai.promptCacheRetention`"},
      {R"({"openai":{"stream_options":{"include_usage":"yes"}}})", "openai",
       "`provider_options.openai.stream_options.include_usage`: string \"yes\", expected a "
       "boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    const auto options = call_options(kHi, std::string(R"({"provider_options":)") + c.opts + "}");
    auto request =
        build_chat_completions_request("m", options, false, profile_of(c.profile), "openai");
    // The check has to stop the test here, because reading the error of a request that succeeded
    // is not allowed.
    ASSERT_FALSE(request.has_value());
    EXPECT_TRUE(request.error().is(core::CoreErrorKind::InvalidArgument));
    // The actual message is printed on failure, since a failed search would otherwise show just a
    // position.
    EXPECT_NE(request.error().to_string().find(c.error), std::string::npos)
        << request.error().to_string();
  }
}

TEST(ChatRequest, ConversionErrorFailsWithoutBodyOrWarnings) {
  ProviderProfile no_top_k;
  no_top_k.supports_top_k = false;
  // The top_k would earn a warning under this profile, and the audio URL cannot be converted. When
  // both meet, the caller gets the error alone, with no partly built body and no list of warnings.
  const auto options = call_options(
      R"([{"role":"user","content":[{"type":"file_url","url":"https://x/a.mp3","media_type":"audio/mpeg"}]}])",
      R"({"top_k":1})");
  auto request = build_chat_completions_request("gpt-4o", options, false, no_top_k, "openai");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().to_string(),
            "invalid argument: openai cannot take the file_url part of media type \"audio/mpeg\": "
            "audio goes inline only, not by URL");
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
