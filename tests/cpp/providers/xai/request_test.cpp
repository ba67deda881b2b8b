// xAI request bodies built from caller JSON, compared byte for byte, with their warnings and the
// conversion failures that stop a call before anything is sent.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"
#include "providers/xai/convert.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::xai {
namespace {

using openai::testing::call_options;
using openai::testing::warnings_text;

// One built request as text: the written body and its warnings joined into a single string. Both
// are blank after a failed build.
struct Built {
  std::string body;
  std::string warnings;
};

// Prompt and options are JSON text, so a plain string prompt needs its own quotes, as in
// R"("Hi")". A failed conversion is recorded with its error and a blank result is returned, which
// lets a loop over cases go on. Tests that expect a failure call the builder directly.
Built build(std::string_view model, std::string_view prompt, std::string_view opts = "{}",
            bool stream = false) {
  core::Result<XaiRequest> request =
      build_xai_chat_request(model, call_options(prompt, opts), stream);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().to_string());
  if (!request) return {};
  return {json::write(request->body), warnings_text(request->warnings)};
}

// What the prompt "Hi" turns into; body() puts it right after the model.
constexpr std::string_view kHiMessages = R"("messages":[{"role":"user","content":"Hi"}])";

// Assembles the expected body. No separator is added before rest, so a non-empty rest must begin
// with a comma: ,"seed":0 follows the messages directly. The model is pasted in without escaping.
std::string body(std::string_view model, std::string_view rest) {
  return R"({"model":")" + std::string(model) + R"(",)" + std::string(kHiMessages) +
         std::string(rest) + "}";
}

TEST(XaiRequest, PlainAndStreamBodies) {
  EXPECT_EQ(build("grok-4", R"("Hi")").body, body("grok-4", ""));
  // Streaming adds two members, the second asking for usage to be reported in the stream.
  EXPECT_EQ(build("grok-4", R"("Hi")", "{}", true).body,
            body("grok-4", R"(,"stream":true,"stream_options":{"include_usage":true})"));
}

TEST(XaiRequest, SettingsInKeyOrderAndUnsupportedOnesWarned) {
  // A seed of 0 and a temperature of 0.0 are sent, since zero counts as set. The empty stop list
  // is not sent but still warned about. The one tool is provider-defined, so no tools member
  // appears.
  const Built built = build("grok-4", R"("Hi")", R"({"seed":0,"top_p":0.9,"temperature":0.0,
      "max_output_tokens":5,"stop_sequences":[],"presence_penalty":0.1,"frequency_penalty":0.2,
      "top_k":3,"body_overrides":{"model":"other"},
      "tools":[{"type":"provider","id":"xai.web","name":"web","args":{}}]})");
  // The override replaces the model where it stands, so the key order does not change. The
  // warnings below still name grok-4, because support is judged by the model that was asked for.
  EXPECT_EQ(built.body,
            body("other", R"(,"max_completion_tokens":5,"temperature":0.0,"top_p":0.9,"seed":0)"));
  // The order is fixed by the converter: topK, the two penalties, stop sequences, then tools. It
  // does not follow the caller's JSON, where presence_penalty comes before frequency_penalty and
  // top_k after both.
  EXPECT_EQ(built.warnings,
            "topK: xAI's chat-completions API has no member for topK, so it is not sent | "
            "frequencyPenalty: frequencyPenalty is not supported by grok-4, a reasoning "
            "model | presencePenalty: presencePenalty is not supported by grok-4, a reasoning "
            "model | stopSequences: stopSequences is not supported by grok-4, a reasoning model | "
            "provider-defined tool xai.web");
}

// Only the reasoning models refuse the penalties and stop sequences; the others take them in
// OpenAI's key order.
TEST(XaiRequest, PenaltiesAndStopGoToTheModelsThatTakeThem) {
  // A family name does not settle the matter: grok-3-mini is here while grok-3 and grok-3-fast are
  // in the other list.
  const char* reasoning[] = {"grok-4",
                             "grok-4-0709",
                             "grok-4-latest",
                             "grok-4-fast-reasoning",
                             "grok-4-1-fast-reasoning",
                             "grok-4.20-reasoning",
                             "grok-4.20-0309-reasoning",
                             "grok-3-mini",
                             "grok-3-mini-fast",
                             "grok-code-fast-1"};
  // Several names are near misses. The "-non-reasoning" ones end in the same word as reasoning
  // models, "grok-40" begins with "grok-4" without being a dated or suffixed form of it, and
  // "Grok-4" differs in case alone.
  const char* others[] = {"grok-3",
                          "grok-3-fast",
                          "grok-2-1212",
                          "grok-2-vision-1212",
                          "grok-4-fast-non-reasoning",
                          "grok-4-1-fast-non-reasoning",
                          "grok-4.20-non-reasoning",
                          "grok-40",
                          "Grok-4"};
  // Given in the reverse of the order in which they are sent, so the expected body also proves the
  // reordering.
  constexpr std::string_view opts =
      R"({"stop_sequences":["END"],"presence_penalty":0.1,"frequency_penalty":0.2})";
  for (const char* model : reasoning) {
    SCOPED_TRACE(model);
    EXPECT_TRUE(is_reasoning_model(model));
    const Built built = build(model, R"("Hi")", opts);
    EXPECT_EQ(built.body, body(model, ""));
    // Finding the text at position 0 means the warnings start with it. The rest, from the presence
    // penalty's wording on, is not compared here.
    EXPECT_EQ(built.warnings.find("frequencyPenalty: frequencyPenalty is not supported by " +
                                  std::string(model) + ", a reasoning model | presencePenalty: "),
              0u)
        << built.warnings;
  }
  for (const char* model : others) {
    SCOPED_TRACE(model);
    EXPECT_FALSE(is_reasoning_model(model));
    const Built built = build(model, R"("Hi")", opts);
    // These models take the settings as given; stop_sequences is sent under the name stop.
    EXPECT_EQ(built.body,
              body(model, R"(,"frequency_penalty":0.2,"presence_penalty":0.1,"stop":["END"])"));
    EXPECT_EQ(built.warnings, "");
  }
}

TEST(XaiRequest, ReasoningEffort) {
  struct Case {
    const char* model;
    const char* opts;
    const char* rest;
    const char* warnings;
  };
  // The effort is narrowed to what is sent: "xhigh" becomes "high" and "minimal" becomes "low".
  // "none" is passed on as a value, while "provider-default" sends no member. Two grok-4.20 names
  // refuse the setting with a warning, one of them with the four digits 0309 before its suffix.
  // Five digits, the suffix "-fast" or a capital G fall outside that rule, so the effort is sent.
  // In the last case the provider's own reasoningEffort wins over the general setting and is sent
  // without a warning, even to a model that refuses the general one.
  const Case cases[] = {
      {"grok-4", R"({"reasoning":"xhigh"})", R"(,"reasoning_effort":"high")", ""},
      {"grok-4", R"({"reasoning":"minimal"})", R"(,"reasoning_effort":"low")", ""},
      {"grok-4", R"({"reasoning":"none"})", R"(,"reasoning_effort":"none")", ""},
      {"grok-4", R"({"reasoning":"provider-default"})", "", ""},
      {"grok-4.20-0309-non-reasoning", R"({"reasoning":"high"})", "",
       R"(reasoning: reasoning "high" is not supported by this model.)"},
      {"grok-4.20-reasoning", R"({"reasoning":"xhigh"})", "",
       R"(reasoning: reasoning "xhigh" is not supported by this model.)"},
      {"grok-4.20-0309-fast", R"({"reasoning":"high"})", R"(,"reasoning_effort":"high")", ""},
      {"grok-4.20-12345-reasoning", R"({"reasoning":"low"})", R"(,"reasoning_effort":"low")", ""},
      {"Grok-4.20-reasoning", R"({"reasoning":"low"})", R"(,"reasoning_effort":"low")", ""},
      {"grok-4.20-reasoning",
       R"({"reasoning":"low","provider_options":{"xai":{"reasoningEffort":"medium"}}})",
       R"(,"reasoning_effort":"medium")", ""},
  };
  for (const Case& c : cases) {
    const Built built = build(c.model, R"("Hi")", c.opts);
    EXPECT_EQ(built.body, body(c.model, c.rest)) << c.model << " " << c.opts;
    EXPECT_EQ(built.warnings, c.warnings) << c.model << " " << c.opts;
  }
}

TEST(XaiRequest, ProviderOptionsLogprobsAndParallelCalls) {
  struct Case {
    const char* xai;
    const char* rest;
  };
  // Asking for topLogprobs turns logprobs on even when it was set to false, and a null topLogprobs
  // counts as not given. When both spellings of the parallel option are present, the snake case
  // one decides: false wins over true here. An empty searchParameters object is still sent.
  const Case cases[] = {
      {R"({"logprobs":false,"topLogprobs":5})", R"(,"logprobs":true,"top_logprobs":5)"},
      {R"({"logprobs":true})", R"(,"logprobs":true)"},
      {R"({"topLogprobs":null})", ""},
      {R"({"parallel_function_calling":false,"parallelFunctionCalling":true})",
       R"(,"parallel_tool_calls":false)"},
      {R"({"searchParameters":{}})", R"(,"search_parameters":{})"},
  };
  for (const Case& c : cases) {
    const std::string opts = std::string(R"({"provider_options":{"xai":)") + c.xai + "}}";
    EXPECT_EQ(build("grok-4", R"("Hi")", opts).body, body("grok-4", c.rest)) << c.xai;
  }
  // A value of the wrong type, or a member that is no object, is refused naming its path.
  for (const char* xai :
       {R"({"reasoningEffort":2})", R"({"logprobs":"yes"})", R"({"topLogprobs":1.5})",
        R"({"parallel_function_calling":"x"})", R"({"searchParameters":"on"})",
        R"({"searchParameters":{"sources":{"type":"web"}}})",
        R"({"searchParameters":{"sources":[{"type":"Web"}]}})",
        R"({"searchParameters":{"sources":[7]}})", R"({"searchParameters":{"mode":1}})"}) {
    const std::string opts = std::string(R"({"provider_options":{"xai":)") + xai + "}}";
    // The options themselves are read without trouble; it is the request builder that checks what
    // stands under the provider's name.
    auto request = build_xai_chat_request("grok-4", call_options(R"("Hi")", opts), false);
    // Stops the test on an accepted value, because the lines below read the error.
    ASSERT_FALSE(request.has_value()) << xai;
    EXPECT_TRUE(request.error().is(core::CoreErrorKind::InvalidArgument)) << xai;
    // The cases fail at different depths, so only the shared start of the path is looked for.
    EXPECT_NE(request.error().to_string().find(" for `provider_options.xai."), std::string::npos)
        << request.error().to_string();
  }
  // When the whole entry is no object the path ends at the provider's name, and the message quotes
  // the value found.
  auto request = build_xai_chat_request(
      "grok-4", call_options(R"("Hi")", R"({"provider_options":{"xai":5}})"), false);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().to_string(),
            "invalid argument: invalid type for `provider_options.xai`: integer `5`, expected an "
            "object");
}

TEST(XaiRequest, SearchParametersAndSources) {
  // The sources cover the ways a member can be treated: sent under another name, left out because
  // the type does not take it, or left out because another member takes its place. The two result
  // limits differ so that the output shows which was read: 3 from the camel case key, while the
  // snake case 9 is unknown here and ignored.
  const Built built = build("grok-4", R"("Hi")", R"({"provider_options":{"xai":{"searchParameters":{
      "maxSearchResults":3,"returnCitations":true,"mode":"auto","max_search_results":9,
      "toDate":"2025-02-01","fromDate":"2025-01-01",
      "sources":[{"type":"web","safeSearch":false,"allowedWebsites":["a.com"],"country":"DE",
                  "excludedWebsites":["b.com"]},
                 {"type":"news","allowedWebsites":["a.com"]},
                 {"type":"x","xHandles":["h"],"postViewCount":5,"excludedXHandles":["e"],
                  "postFavoriteCount":2},
                 {"type":"x","includedXHandles":["i"],"xHandles":["h"]},
                 {"type":"rss","links":["https://r/feed"]}]}}}})");
  // Members come out in a fixed order with snake case names. xHandles on its own is sent as
  // included_x_handles; beside includedXHandles it gives way, so the fourth source carries "i" and
  // not "h". The news source loses its allowedWebsites but still goes out.
  EXPECT_EQ(
      built.body,
      body("grok-4", R"(,"search_parameters":{"mode":"auto","return_citations":true,)"
                     R"("from_date":"2025-01-01","to_date":"2025-02-01","max_search_results":3,)"
                     R"("sources":[{"type":"web","country":"DE","excluded_websites":["b.com"],)"
                     R"("allowed_websites":["a.com"],"safe_search":false},{"type":"news"},)"
                     R"({"type":"x","excluded_x_handles":["e"],"included_x_handles":["h"],)"
                     R"("post_favorite_count":2,"post_view_count":5},)"
                     R"({"type":"x","included_x_handles":["i"]},)"
                     R"({"type":"rss","links":["https://r/feed"]}]})"));
  // What a source's type does not take is not sent, with a word each.
  EXPECT_EQ(
      built.warnings,
      "provider_options.xai.searchParameters.max_search_results: unknown option "
      "`provider_options.xai.searchParameters.max_search_results`; did you mean "
      "`maxSearchResults`? | provider_options.xai.searchParameters.sources[1].allowedWebsites: "
      "`provider_options.xai.searchParameters.sources[1].allowedWebsites` is not sent: a news "
      "source takes no allowedWebsites | "
      "provider_options.xai.searchParameters.sources[3].xHandles: "
      "`provider_options.xai.searchParameters.sources[3].xHandles` is not sent beside "
      "`includedXHandles`");
}

// A source goes out only with its type (a null one is none); the web, news and x sources need
// nothing beside it. (Every required key's refusal is in the generated member test.)
TEST(XaiRequest, ASourceNamesItsType) {
  // The second source has links but a null type. It is not skipped: the whole request is refused,
  // and the path names index 1 so that the caller can find the entry.
  auto refused = build_xai_chat_request(
      "grok-4",
      call_options(R"("Hi")", R"({"provider_options":{"xai":{"searchParameters":{"sources":[)"
                              R"({"type":"web"},{"type":null,"links":["https://r/feed"]}]}}}})"),
      false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "invalid argument: missing field `type` in "
            "`provider_options.xai.searchParameters.sources[1]`");
  // With no other search setting given, the object holds the sources alone; no default mode is
  // filled in.
  EXPECT_EQ(
      build("grok-4", R"("Hi")",
            R"({"provider_options":{"xai":{"searchParameters":{"sources":[{"type":"web"},)"
            R"({"type":"news"},{"type":"x"}]}}}})")
          .body,
      body("grok-4",
           R"(,"search_parameters":{"sources":[{"type":"web"},{"type":"news"},{"type":"x"}]})"));
}

TEST(XaiRequest, ToolsToolChoiceAndResponseFormat) {
  // The schema of "get" has additionalProperties at three places: false at the top and under "a",
  // true under "b". The provider tool stands between two function tools to show that leaving it
  // out does not disturb their order.
  const std::string tools = R"("tools":[{"type":"function","name":"get","input_schema":{
      "type":"object","additionalProperties":false,"properties":{"a":{"type":"object",
      "additionalProperties":false},"b":{"type":"object","additionalProperties":true}}}},
      {"type":"provider","id":"xai.x","name":"x_search","args":{}},
      {"type":"function","name":"put","description":"","strict":true,"input_schema":{}}])";
  // A false additionalProperties is removed at both depths, while a true one stays. Description
  // and strict appear just for the tool that set them; a blank description counts as set, and so
  // does an empty schema.
  const std::string tool_objects =
      R"("tools":[{"type":"function","function":{"name":"get","parameters":{"type":"object",)"
      R"("properties":{"a":{"type":"object"},"b":{"type":"object","additionalProperties":true}}}}},)"
      R"({"type":"function","function":{"name":"put","parameters":{},"description":"",)"
      R"("strict":true}}])";
  struct Case {
    const char* choice;
    const char* sent;
  };
  // Without a choice from the caller, "auto" is sent as soon as there are function tools. A named
  // tool is not checked against the list: "nope" is not among the tools and goes out all the same.
  const Case cases[] = {
      {"", R"("auto")"},
      {R"(,"tool_choice":"required")", R"("required")"},
      {R"(,"tool_choice":"none")", R"("none")"},
      {R"(,"tool_choice":{"type":"tool","toolName":"nope"})",
       R"({"type":"function","function":{"name":"nope"}})"},
  };
  for (const Case& c : cases) {
    // The choice text brings its own leading comma, so the first case can leave it out and still
    // form valid JSON.
    const Built built = build("grok-4", R"("Hi")", "{" + tools + c.choice + "}");
    EXPECT_EQ(built.body, body("grok-4", "," + tool_objects + R"(,"tool_choice":)" + c.sent));
    EXPECT_EQ(built.warnings, "provider-defined tool xai.x");
  }
  // Only provider tools, or none at all: neither key.
  EXPECT_EQ(build("grok-4", R"("Hi")",
                  R"({"tools":[{"type":"provider","id":"xai.x","name":"x","args":{}}],
                      "tool_choice":"required"})")
                .body,
            body("grok-4", ""));
  // An empty tool list is treated like none, and the "required" choice goes with it, since it
  // would have nothing to refer to.
  EXPECT_EQ(build("grok-4", R"("Hi")", R"({"tools":[],"tool_choice":"required"})").body,
            body("grok-4", ""));

  // The response-format schema is sent as given, "additionalProperties": false included, with
  // the format's description.
  EXPECT_EQ(build("grok-4", R"("Hi")",
                  R"({"response_format":{"Json":{"schema":{"additionalProperties":false},
                      "description":"d"}}})")
                .body,
            body("grok-4", R"(,"response_format":{"type":"json_schema","json_schema":)"
                           R"({"schema":{"additionalProperties":false},"name":"response",)"
                           R"("description":"d","strict":true}})"));
  // Without a schema the format falls back to json_object, and the name given is not sent. With
  // one, as above, a missing name becomes "response" and strict is set to true.
  EXPECT_EQ(build("grok-4", R"("Hi")", R"({"response_format":{"Json":{"name":"n"}}})").body,
            body("grok-4", R"(,"response_format":{"type":"json_object"})"));
  // Plain text is what the API gives by default, so it adds no member.
  EXPECT_EQ(build("grok-4", R"("Hi")", R"({"response_format":"Text"})").body, body("grok-4", ""));
}

TEST(XaiRequest, MessagesOfEveryRole) {
  const Built built = build("grok-4", R"([
      {"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
      {"role":"user","content":[{"type":"text","text":"t"},
        {"type":"image","image":[255,216,255,224,0,16],"media_type":"image/*"},
        {"type":"image","image":[255,216,255,224,0,16],"media_type":"image/png"},
        {"type":"file_base64","data":"zzzz","media_type":"image",
         "provider_options":{"xai":{"imageDetail":"high"}}},
        {"type":"file_url","url":"https://x/i.gif","media_type":"image/*"},
        {"type":"file_reference","media_type":"application/pdf","reference":{"openai":"o","xai":"f-1"}},
        {"type":"file_reference","media_type":"application/pdf","reference":{"xai":7}},
        {"type":"tool_result","tool_call_id":"c","result":1}]},
      {"role":"user","content":[]},
      {"role":"assistant","content":[{"type":"reasoning","text":"r"},
        {"type":"tool_call","tool_call_id":"c1","tool_name":"f","input":null},
        {"type":"tool_call","tool_call_id":"c2","tool_name":"g","input":"s"}]},
      {"role":"tool","content":[{"type":"tool_result","tool_call_id":"c1","result":{"ok":1}},
        {"type":"text","text":"x"},{"type":"tool_result","tool_call_id":"c2","result":"done"}]},
      {"role":"tool","content":[{"type":"text","text":"x"}]},
      {"role":"assistant","content":[{"type":"text","text":"Sure"}]}])");
  // System texts are joined without a separator. The tool result leaves the user message and goes
  // ahead of it as its own message. A wildcard type is settled from the bytes, giving image/jpeg,
  // while a declared image/png is kept; "zzzz" matches no signature and falls back to image/png. A
  // null input becomes "{}" and a string input is written with its quotes, but a string result is
  // sent bare. Text in a tool message is dropped, so the one holding just text disappears, whereas
  // the empty user message stays.
  EXPECT_EQ(
      built.body,
      R"({"model":"grok-4","messages":[{"role":"system","content":"ab"},)"
      R"({"role":"tool","tool_call_id":"c","content":"1"},)"
      R"({"role":"user","content":[{"type":"text","text":"t"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,/9j/4AAQ"}},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,zzzz","detail":"high"}},)"
      R"({"type":"image_url","image_url":{"url":"https://x/i.gif"}},)"
      R"({"type":"file","file":{"file_id":"f-1"}},{"type":"file","file":{"file_id":"7"}}]},)"
      R"({"role":"user","content":[]},)"
      R"({"role":"assistant","content":"","reasoning_content":"r","tool_calls":[)"
      R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"g","arguments":"\"s\""}}]},)"
      R"({"role":"tool","tool_call_id":"c1","content":"{\"ok\":1}"},)"
      R"({"role":"tool","tool_call_id":"c2","content":"done"},)"
      R"({"role":"assistant","content":"Sure"}]})");
}

TEST(XaiRequest, ConversionFailuresStopTheCall) {
  // The first member is the part's JSON; the next three and the message are what the error must
  // report about it.
  struct Case {
    const char* part;
    const char* part_kind;
    const char* media_type;
    const char* kind;
    const char* message;
  };
  // Inline data and URLs that are not images are unsupported, and the media type is reported as
  // written, with the capital in "Audio/wav". A reference needs an entry for this provider: one
  // with entries for others lists their names, and a bare string has none to list. That counts as
  // an invalid argument, since a reference with the right entry would be accepted.
  const Case cases[] = {
      {R"({"type":"file","data":[0,0,0],"media_type":"application/pdf"})", "file",
       "application/pdf", "unsupported_functionality",
       "it takes images, and other files by reference"},
      {R"({"type":"file_url","url":"https://x","media_type":"Audio/wav"})", "file_url", "Audio/wav",
       "unsupported_functionality", "it takes images, and other files by reference"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"openai":"o","google":"g"}})",
       "file_reference", "image/png", "invalid_argument",
       "No provider reference found for provider 'xai'. Available providers: openai, google"},
      {R"({"type":"file_reference","media_type":"image/png","reference":"f"})", "file_reference",
       "image/png", "invalid_argument",
       "No provider reference found for provider 'xai'. Available providers: "},
  };
  for (const Case& c : cases) {
    // A valid text part comes first, so the case shows that one unusable part fails the whole
    // request and is not dropped from the message.
    const std::string prompt =
        std::string(R"([{"role":"user","content":[{"type":"text","text":"t"},)") + c.part + "]}]";
    // top_k alone would merely add a warning. Here the conversion fails, so the caller gets the
    // error and no request.
    core::Result<XaiRequest> request =
        build_xai_chat_request("grok-4", call_options(prompt, R"({"top_k":1})"), false);
    ASSERT_FALSE(request.has_value()) << c.part;
    EXPECT_EQ(request.error().kind(), c.kind);
    // The text names the kind of part, its media type and the reason, for example: xAI cannot take
    // the file part of media type "application/pdf": it takes images, and other files by
    // reference.
    EXPECT_EQ(*request.error().text(),
              fmt::format("xAI cannot take the {} part of media type \"{}\": {}", c.part_kind,
                          c.media_type, c.message));
  }
}

}  // namespace
}  // namespace qelvo::providers::xai
