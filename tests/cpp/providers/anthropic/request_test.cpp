// Golden Messages request bodies: key order, thinking and effort rules, the model table,
// sampling, tools, MCP servers, containers, cache control and body overrides.
#include <gtest/gtest.h>

#include "providers/anthropic/fixture.hpp"

namespace qelvo::providers::anthropic {
namespace {

using testing::build;
using testing::build_error;
using testing::call_options;

// One short user message serves every golden body, so that the options under test are the only
// thing that varies.
constexpr std::string_view kHi = R"([{"role":"user","content":"Hi"}])";
// The wire form of `kHi`: the string content becomes a list with one text block. It has to be
// changed together with the prompt above.
constexpr std::string_view kHiMessages =
    R"("messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}])";

// One call and all that must come of it. `opts` holds the call options as JSON, while `stream` is
// kept apart because the builder takes it as an argument of its own. `warnings` is the text of the
// warnings joined by ` | `, and `betas` is the comma-joined list; an empty string in either means
// that there must be none.
struct BodyCase {
  std::string_view name;
  std::string_view model;
  std::string_view opts;
  bool stream;
  std::string body;  // without the leading {"model":...,"messages":[...], part
  std::string_view warnings;
  std::string_view betas;
};

// Ends with a comma after the messages, so the `body` of a case starts with its next member and
// brings the brace that closes the object.
std::string head(std::string_view model) {
  return "{\"model\":\"" + std::string(model) + "\"," + std::string(kHiMessages) + ",";
}

// A thinking budget is added to the output limit: 1000 and 5000 give 6000, a missing budget counts
// as 1024 and gives 2024, and 0 leaves 1000. Reasoning `high` takes 60 percent of the model's
// 64000, which is 38400, and with the 2000 asked for gives 40400. Without a limit from the caller
// the model's own is sent, 64000 or 128000 in these cases. An unknown id gets 4096 and a warning;
// `claude-next` has no warning because its call sets 500 itself.
TEST(AnthropicRequest, GoldenBodies) {
  // What the caller sets outright wins over what `reasoning` would derive. An explicit effort of
  // `medium` is sent alone, without a derived budget, and disabled thinking takes the derived
  // effort away. An explicit effort of `max` beside disabled thinking is not dropped but lowered
  // to `high`. A null `thinking` counts as not given and lets the reasoning decide, while an
  // object without a `type` does not: neither thinking nor effort is sent.
  const std::vector<BodyCase>
      cases =
          {
              {"thinking budget is added to max_tokens, which keeps its place", "claude-sonnet-4-5",
               R"({"max_output_tokens":1000,"provider_options":{"anthropic":{"thinking":{"type":"enabled","budgetTokens":5000}}}})",
               false,
               R"("max_tokens":6000,"stream":false,"thinking":{"type":"enabled","budget_tokens":5000}})",
               "", ""},
              {"thinking without a budget takes 1024 with a warning", "claude-sonnet-4-5",
               R"({"max_output_tokens":1000,"temperature":0.5,"provider_options":{"anthropic":{"thinking":{"type":"enabled"}}}})",
               false,
               R"("max_tokens":2024,"stream":false,"thinking":{"type":"enabled","budget_tokens":1024}})",
               R"({"Compatibility":{"feature":"extended thinking","details":"thinking budget is required when thinking is enabled. using default budget of 1024 tokens."}} | {"Unsupported":{"feature":"temperature","details":"temperature is not supported when thinking is enabled"}})",
               ""},
              {"budget 0 leaves max_tokens", "claude-sonnet-4-5",
               R"({"max_output_tokens":1000,"provider_options":{"anthropic":{"thinking":{"type":"enabled","budgetTokens":0}}}})",
               false,
               R"("max_tokens":1000,"stream":false,"thinking":{"type":"enabled","budget_tokens":0}})",
               "", ""},
              {"snake_case budget counts as none, with a word", "claude-sonnet-4-5",
               R"({"max_output_tokens":1000,"provider_options":{"anthropic":{"thinking":{"type":"enabled","budget_tokens":5000}}}})",
               false,
               R"("max_tokens":2024,"stream":false,"thinking":{"type":"enabled","budget_tokens":1024}})",
               R"({"Unsupported":{"feature":"provider_options.anthropic.thinking.budget_tokens","details":"unknown option `provider_options.anthropic.thinking.budget_tokens`; did you mean `budgetTokens`?"}} | {"Compatibility":{"feature":"extended thinking","details":"thinking budget is required when thinking is enabled. using default budget of 1024 tokens."}})",
               ""},
              {"reasoning high on a 64000-token model", "claude-sonnet-4-5-20250929",
               R"({"max_output_tokens":2000,"reasoning":"high"})", false,
               R"("max_tokens":40400,"stream":false,"thinking":{"type":"enabled","budget_tokens":38400}})",
               "", ""},
              {"reasoning xhigh on an adaptive model without xhigh", "claude-sonnet-4-6",
               R"({"reasoning":"xhigh"})", false,
               R"("max_tokens":128000,"stream":false,"thinking":{"type":"adaptive"},"output_config":{"effort":"max"}})",
               R"({"Compatibility":{"feature":"reasoning","details":"reasoning \"xhigh\" is not directly supported by this model. mapped to effort \"max\"."}})",
               ""},
              {"an effort string wins over the reasoning effort", "claude-sonnet-4-5",
               R"({"reasoning":"high","provider_options":{"anthropic":{"effort":"medium"}}})",
               false, R"("max_tokens":64000,"stream":false,"output_config":{"effort":"medium"}})",
               "", ""},
              {"disabled thinking drops the derived effort", "claude-sonnet-4-6",
               R"({"reasoning":"high","provider_options":{"anthropic":{"thinking":{"type":"disabled"}}}})",
               false, R"("max_tokens":128000,"stream":false,"thinking":{"type":"disabled"}})", "",
               ""},
              {"null thinking is none: the reasoning decides", "claude-sonnet-4-6",
               R"({"reasoning":"high","provider_options":{"anthropic":{"thinking":null}}})", false,
               R"("max_tokens":128000,"stream":false,"thinking":{"type":"adaptive"},"output_config":{"effort":"high"}})",
               "", ""},
              {"thinking without a type sends none, with a word", "claude-sonnet-4-5",
               R"({"reasoning":"high","provider_options":{"anthropic":{"thinking":{"budgetTokens":5000}}}})",
               false, R"("max_tokens":64000,"stream":false})",
               R"({"Unsupported":{"feature":"provider_options.anthropic.thinking.type","details":"`provider_options.anthropic.thinking` gives no `type`: no thinking is sent"}})",
               ""},
              {"top efforts without thinking are lowered", "claude-opus-5",
               R"({"provider_options":{"anthropic":{"effort":"max","thinking":{"type":"disabled"}}}})",
               false,
               R"("max_tokens":128000,"stream":false,"thinking":{"type":"disabled"},"output_config":{"effort":"high"}})",
               R"({"Unsupported":{"feature":"providerOptions.anthropic.effort","details":"effort 'max' is not supported by claude-opus-5 when thinking is disabled. The effort has been lowered to 'high'."}})",
               ""},
              {"adaptive thinking copies display", "claude-sonnet-4-6",
               R"({"provider_options":{"anthropic":{"thinking":{"type":"adaptive","display":"omitted"}}}})",
               false,
               R"("max_tokens":128000,"stream":false,"thinking":{"type":"adaptive","display":"omitted"}})",
               "", ""},
              {"enabled thinking copies display", "claude-sonnet-4-5",
               R"({"max_output_tokens":1000,"provider_options":{"anthropic":{"thinking":{"type":"enabled","budgetTokens":2000,"display":"summarized"}}}})",
               false,
               R"("max_tokens":3000,"stream":false,"thinking":{"type":"enabled","budget_tokens":2000,"display":"summarized"}})",
               "", ""},
              {"sampling dropped on a model without it", "claude-opus-5",
               R"({"temperature":0.5,"top_p":0.9})", false,
               R"("max_tokens":128000,"stream":false})",
               R"({"Unsupported":{"feature":"temperature","details":"temperature is not supported by claude-opus-5 and will be ignored"}} | {"Unsupported":{"feature":"topP","details":"topP is not supported by claude-opus-5 and will be ignored"}})",
               ""},
              {"unknown model: 4096, a warning, sampling in order, top_k as the whole count the "
               "API declares",
               "gpt-x", R"({"temperature":0.5,"top_k":40,"top_p":0.9,"stop_sequences":[]})", false,
               R"("max_tokens":4096,"stream":false,"temperature":0.5,"top_p":0.9,"top_k":40,"stop_sequences":[]})",
               R"({"Compatibility":{"feature":"maxOutputTokens","details":"The model \"gpt-x\" is unknown. The max output tokens have been limited to 4096. Set maxOutputTokens explicitly to override this limit."}})",
               ""},
              {"legacy ids are unknown rows", "claude-3-5-haiku-latest", "{}", false,
               R"("max_tokens":4096,"stream":false})",
               R"({"Compatibility":{"feature":"maxOutputTokens","details":"The model \"claude-3-5-haiku-latest\" is unknown. The max output tokens have been limited to 4096. Set maxOutputTokens explicitly to override this limit."}})",
               ""},
              {"an unmatched claude id falls to the catch-all row", "claude-next",
               R"({"max_output_tokens":500})", false, R"("max_tokens":500,"stream":false})", "",
               ""},
              {"function and provider-defined tools with their betas", "claude-sonnet-4-5", R"({"tools":[{"type":"function","name":"f","description":"d","input_schema":{"type":"object"},"strict":false},{"type":"provider","id":"anthropic.computer_20250124","name":"screen","args":{"displayWidthPx":1024,"displayHeightPx":768}},{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{"maxUses":3}},{"type":"provider","id":"anthropic.Bash_20250124","name":"x","args":{}}],"tool_choice":{"type":"tool","toolName":"f"},"provider_options":{"anthropic":{"disableParallelToolUse":true}}})", true,
               R"("max_tokens":64000,"stream":true,"tools":[{"name":"f","input_schema":{"type":"object"},"description":"d","eager_input_streaming":true,"strict":false},{"name":"computer","type":"computer_20250124","display_width_px":1024,"display_height_px":768},{"type":"web_search_20250305","name":"web_search","max_uses":3}],"tool_choice":{"type":"tool","name":"f","disable_parallel_tool_use":true}})",
               R"({"Unsupported":{"feature":"provider-defined tool anthropic.Bash_20250124","details":null}})",
               "computer-use-2025-01-24,structured-outputs-2025-11-13"},
              {"strict on a model without structured outputs", "claude-sonnet-4-20250514",
               R"({"tools":[{"type":"function","name":"f","input_schema":{},"strict":true,"input_examples":[{"input":{"a":1},"x":2},{"b":1},"s"],"provider_options":{"anthropic":{"eagerInputStreaming":true,"deferLoading":null,"allowedCallers":null}}}],"tool_choice":"required"})",
               false,
               R"("max_tokens":64000,"stream":false,"tools":[{"name":"f","input_schema":{},"eager_input_streaming":true,"input_examples":[{"a":1},{"b":1},"s"]}],"tool_choice":{"type":"any"}})",
               R"({"Unsupported":{"feature":"strict","details":"Tool 'f' has strict: true, but strict mode is not supported by this provider. The strict property will be ignored."}})",
               "advanced-tool-use-2025-11-20"},
              {"tool choice none keeps the tools beside Anthropic's none, which takes no parallel "
               "flag",
               "claude-sonnet-4-5",
               R"({"tools":[{"type":"provider","id":"anthropic.computer_20250124","name":"c","args":null}],"tool_choice":"none","provider_options":{"anthropic":{"disableParallelToolUse":true}}})",
               false,
               R"("max_tokens":64000,"stream":false,"tools":[{"name":"computer","type":"computer_20250124"}],"tool_choice":{"type":"none"}})",
               "", "computer-use-2025-01-24"},
              {"MCP servers renamed key by key", "claude-sonnet-4-5",
               R"({"provider_options":{"anthropic":{"mcpServers":[{"toolConfiguration":{"enabled":true,"allowedTools":["a"]},"authorizationToken":"tok","url":"https://m","name":"s","type":"url"},{"url":"u","authorization_token":"x","name":"n","type":"url"}]}}})",
               false,
               R"("max_tokens":64000,"stream":false,"mcp_servers":[{"type":"url","name":"s","url":"https://m","authorization_token":"tok","tool_configuration":{"allowed_tools":["a"],"enabled":true}},{"type":"url","name":"n","url":"u"}]})",
               R"({"Unsupported":{"feature":"provider_options.anthropic.mcpServers[1].authorization_token","details":"unknown option `provider_options.anthropic.mcpServers[1].authorization_token`; did you mean `authorizationToken`?"}})",
               "mcp-client-2025-04-04"},
              {"empty MCP list is left out", "claude-sonnet-4-5",
               R"({"provider_options":{"anthropic":{"mcpServers":[]}}})", false,
               R"("max_tokens":64000,"stream":false})", "", ""},
              {"container id", "claude-sonnet-4-5",
               R"({"provider_options":{"anthropic":{"container":{"id":"c1","skills":[]}}}})", false,
               R"("max_tokens":64000,"stream":false,"container":"c1"})", "", ""},
              {"container skills without code execution", "claude-sonnet-4-5",
               R"({"provider_options":{"anthropic":{"container":{"skills":[{"type":"anthropic","skillId":"pdf"},{"type":"custom","providerReference":{"anthropic":"sk_1"},"version":"2"}]}}}})",
               false,
               R"("max_tokens":64000,"stream":false,"container":{"skills":[{"type":"anthropic","skill_id":"pdf"},{"type":"custom","skill_id":"sk_1","version":"2"}]}})",
               R"({"Other":{"message":"code execution tool is required when using skills"}})",
               "code-execution-2025-08-25,files-api-2025-04-14,skills-2025-10-02"},
              {"body overrides merge last", "claude-sonnet-4-5",
               R"({"body_overrides":{"max_tokens":10,"stream":null,"metadata":{"user_id":"u"}}})",
               false, R"("max_tokens":10,"metadata":{"user_id":"u"}})", "", ""},
          };
  // The tool cases show that a provider tool goes out under Anthropic's name, `screen` becoming
  // `computer`, and that its id is matched with its case, so `Bash_20250124` is warned about and
  // left out. An unsupported `strict` is removed, but its tool stays. An input example wrapped in
  // `input` is unwrapped and loses its other keys, so `{"input":{"a":1},"x":2}` becomes `{"a":1}`,
  // whereas `{"b":1}` and `"s"` pass as they are.
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The overrides are applied to the finished body: a value replaces the member where it stands,
    // as with `max_tokens`, a null removes it, as with `stream`, and a new key such as `metadata`
    // goes to the end. No warning tells of it.
    auto built = build(c.model, call_options(kHi, c.opts), c.stream);
    // The comparison is byte for byte, so the order of the keys counts as much as their values.
    // The MCP case gives its keys in another order than the one expected, to show that the
    // builder's order holds and not the caller's. The same member can also take two forms: a
    // container with an id and no skills is a plain string, one with skills an object.
    EXPECT_EQ(built.body, head(c.model) + c.body);
    // The order of the warnings is part of the expectation: the misspelt budget is reported before
    // the default budget that follows from it. The misspelt option is not used in place of the
    // right one, neither for the budget nor for an MCP token.
    EXPECT_EQ(built.warnings, c.warnings);
    // Betas follow from what is really sent. The empty MCP list leaves no member and asks for no
    // beta, and the `strict` that was removed does not ask for structured outputs, while a
    // `strict` of false that is sent does. Skills bring three betas at once, even when the call
    // lacks the code execution tool and is warned about it.
    EXPECT_EQ(built.betas, c.betas);
  }
}

// A skill or an MCP server without what names it is refused before sending, by its path, and a
// key one kind of skill needs only in a skill of that kind.
TEST(AnthropicRequest, SkillsAndMcpServersLackingWhatTheyNeedAreRefused) {
  // `member` is the whole value of the `anthropic` options, braces included, and `error` is the
  // full display text of the refusal.
  struct Case {
    std::string_view member;
    std::string_view error;
  };
  // The index in a path is that of the faulty entry, so a good first entry moves the report to
  // `[1]`. A null `skillId` counts as missing. Which key is needed depends on the kind: a `custom`
  // skill with a `skillId` still lacks its `providerReference`. A reference that is there but has
  // no `anthropic` entry is another kind of error, unsupported functionality, and quotes the skill
  // as it was given.
  const Case cases[] = {
      {R"({"container":{"skills":[{}]}})",
       "invalid argument: missing field `type` in "
       "`provider_options.anthropic.container.skills[0]`"},
      {R"({"container":{"skills":[{"type":"anthropic","skillId":"pdf"},{"type":"anthropic"}]}})",
       "invalid argument: missing field `skillId` in "
       "`provider_options.anthropic.container.skills[1]`, which a `type` of `anthropic` needs"},
      {R"({"container":{"skills":[{"type":"anthropic","skillId":null,"version":"1"}]}})",
       "invalid argument: missing field `skillId` in "
       "`provider_options.anthropic.container.skills[0]`, which a `type` of `anthropic` needs"},
      {R"({"container":{"skills":[{"type":"custom","skillId":"pdf"}]}})",
       "invalid argument: missing field `providerReference` in "
       "`provider_options.anthropic.container.skills[0]`, which a `type` of `custom` needs"},
      {R"({"container":{"skills":[{"type":"custom","providerReference":{"openai":"x"}}]}})",
       "unsupported functionality: skill provider reference is missing the 'anthropic' key: "
       R"({"type":"custom","providerReference":{"openai":"x"}})"},
      {R"({"mcpServers":[{"url":"https://m","name":"s"}]})",
       "invalid argument: missing field `type` in `provider_options.anthropic.mcpServers[0]`"},
      {R"({"mcpServers":[{"type":"url","name":"s","url":"https://m"},{"type":"url","url":"u"}]})",
       "invalid argument: missing field `name` in `provider_options.anthropic.mcpServers[1]`"},
      {R"({"mcpServers":[{"type":"url","name":"s","authorizationToken":"tok"}]})",
       "invalid argument: missing field `url` in `provider_options.anthropic.mcpServers[0]`"},
      // A wrong type is told before what is missing beside it.
      {R"({"mcpServers":[{"type":"url","name":5}]})",
       "invalid argument: invalid type for `provider_options.anthropic.mcpServers[0].name`: "
       "integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // The two braces close `provider_options` and the options object; `member` brings its own.
    const std::string opts = R"({"provider_options":{"anthropic":)" + std::string(c.member) + "}}";
    // `build_error` also expects the builder to fail, so a case that is accepted after all is
    // reported twice: once there, and once here, where an empty string is compared.
    EXPECT_EQ(build_error("claude-sonnet-4-5", call_options(kHi, opts)), c.error);
  }
}

TEST(AnthropicRequest, CacheBreakpointsBeyondFourAreRefused) {
  // Five text parts, `p0` to `p4`, that each ask for a cache breakpoint: one more than the limit
  // of four.
  std::string parts;
  for (int i = 0; i < 5; ++i) {
    if (i) parts += ",";
    parts += R"({"type":"text","text":"p)" + std::to_string(i) +
             R"(","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}})";
  }
  // A thinking block cannot carry one and does not count.
  const std::string prompt =
      R"([{"role":"assistant","content":[{"type":"reasoning","text":"t","signature":"s","provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}}]},{"role":"user","content":[)" +
      parts + "]}]";
  // Thinking has to be on here. With it off the reasoning part would be left out of the body, and
  // the warning about its breakpoint could not be tested.
  auto built =
      build("claude-sonnet-4-5",
            call_options(prompt,
                         R"({"provider_options":{"anthropic":{"thinking":{"type":"adaptive"}}}})"));
  // The expected blocks are built by a loop of the same shape as the input, so the two counts of
  // five have to be changed together.
  std::string blocks;
  for (int i = 0; i < 5; ++i) {
    if (i) blocks += ",";
    blocks += R"({"type":"text","text":"p)" + std::to_string(i) + "\"";
    // The first four, `p0` to `p3`, keep their breakpoint. The fifth loses only the marker, and
    // its text is still sent.
    if (i < 4) blocks += R"(,"cache_control":{"type":"ephemeral"})";
    blocks += "}";
  }
  // The thinking block goes out with its text and signature but without `cache_control`, and the
  // call as a whole is not refused.
  EXPECT_EQ(
      built.body,
      R"({"model":"claude-sonnet-4-5","messages":[{"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"}]},{"role":"user","content":[)" +
          blocks + R"(]}],"max_tokens":64000,"stream":false,"thinking":{"type":"adaptive"}})");
  // The warnings come in prompt order, the thinking block before the fifth text. `found 5` counts
  // the text parts alone; with the thinking block it would have been 6.
  EXPECT_EQ(
      built.warnings,
      R"({"Unsupported":{"feature":"cache_control on non-cacheable context","details":"cache_control cannot be set on thinking block. It will be ignored."}} | {"Unsupported":{"feature":"cacheControl breakpoint limit","details":"Maximum 4 cache breakpoints exceeded (found 5). This breakpoint will be ignored."}})");
}

}  // namespace
}  // namespace qelvo::providers::anthropic
