// The Tavily search request (body, headers, base URL) and the reading of its reply.

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "providers/tavily/config.hpp"
#include "providers/tavily/convert.hpp"
#include "providers/tavily/model.hpp"

namespace qelvo::providers::tavily {
namespace {

// A read failure is recorded without stopping the test, and default options stand in for the
// unread ones.
core::SearchCallOptions options(std::string_view json) {
  auto read = core::read_search_call_options(json);
  EXPECT_TRUE(read.has_value()) << json;
  return read ? std::move(*read) : core::SearchCallOptions{};
}

TEST(TavilyRequest, Bodies) {
  struct Case {
    const char* options;
    const char* body;
  };
  // include_answer is sent as false though no case asks for it, and a false include_raw_content is
  // sent, not dropped. Keys follow the converter's order, not the caller's, as the last case
  // shows. Options under another provider's name are left out without a warning.
  const Case cases[] = {
      {R"({"query":"q"})", R"({"query":"q","include_answer":false})"},
      {R"({"query":"q","include_raw_content":true,"time_range":"week",
           "provider_options":{"tavily":{"search_depth":"advanced"},"openai":{"x":1}}})",
       R"({"query":"q","include_answer":false,"include_raw_content":true,"time_range":"week",
           "search_depth":"advanced"})"},
      {R"({"query":"q","include_raw_content":false})",
       R"({"query":"q","include_answer":false,"include_raw_content":false})"},
      {R"({"include_raw_content":true,"exclude_domains":["b.com"],"include_domains":[],
           "max_results":5,"query":""})",
       R"({"query":"","include_answer":false,"max_results":5,"include_domains":[],
           "exclude_domains":["b.com"],"include_raw_content":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto expected = json::parse(c.body);
    ASSERT_TRUE(expected.has_value());
    core::Result<TavilySearchBody> built = tavily_search_body(options(c.options));
    ASSERT_TRUE(built) << built.error();
    // The expected text is parsed and written again, which removes its line breaks and
    // indentation; key order still counts.
    EXPECT_EQ(json::write(built->body), json::write(*expected));
    EXPECT_TRUE(built->warnings.empty());
  }
}

// The two mistakes are treated differently: a known key with a value of the wrong type fails the
// build, while a misspelt key is left out of the body and earns a warning that suggests the right
// name.
TEST(TavilyRequest, ProviderOptionsAreTypedAndUnknownKeysWarned) {
  core::Result<TavilySearchBody> built = tavily_search_body(
      options(R"({"query":"q","provider_options":{"tavily":{"search_depth":2}}})"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().tag(), core::CoreErrorKind::InvalidArgument);
  EXPECT_NE(built.error().to_string().find("`provider_options.tavily.search_depth`"),
            std::string::npos);

  built = tavily_search_body(
      options(R"({"query":"q","provider_options":{"tavily":{"searchDepth":"basic"}}})"));
  ASSERT_TRUE(built);
  EXPECT_EQ(json::write(built->body), R"({"query":"q","include_answer":false})");
  ASSERT_EQ(built->warnings.size(), 1u);
  const std::string warning = json::to_text(built->warnings);
  EXPECT_NE(warning.find("`provider_options.tavily.searchDepth`"), std::string::npos) << warning;
  EXPECT_NE(warning.find("search_depth`?"), std::string::npos) << warning;
}

TEST(TavilyRequest, CallHeadersFollowTheBuiltInOnes) {
  // A header from the call is added after the built-in one of the same name and does not replace
  // it, so Authorization appears twice. The call's headers come out with Authorization before X-A
  // although they were given the other way round.
  const http::HeaderList expected = {{"Content-Type", "application/json"},
                                     {"Authorization", "Bearer tvly-1"},
                                     {"Authorization", "Bearer other"},
                                     {"X-A", "1"}};
  EXPECT_EQ(tavily_headers("tvly-1", options(R"({"query":"q","headers":{"X-A":"1",
                                                 "Authorization":"Bearer other"}})")),
            expected);
}

TEST(TavilyConfig, BaseUrlLosesOneTrailingSlash) {
  EXPECT_EQ(new_tavily_config("k").base_url, "https://api.tavily.com");
  EXPECT_EQ(tavily_config_with_base_url(new_tavily_config("k"), "http://h/").base_url, "http://h");
  // A single slash is removed, so two at the end leave one.
  EXPECT_EQ(tavily_config_with_base_url(new_tavily_config("k"), "http://h//").base_url,
            "http://h/");
  EXPECT_EQ(tavily_config_with_base_url(new_tavily_config("k"), "").base_url, "");
}

TEST(TavilyReply, Results) {
  // The second result has no title, url or content and is still accepted. A null answer or
  // raw_content reads as absent, the integer score 1 becomes 1.0, and the unknown favicon and null
  // fields raise no warning.
  auto result = map_tavily_reply(
      R"({"answer":null,"query":"q","results":[{"title":"T","url":"U","content":"C","score":1},
          {"raw_content":null,"score":0.25,"favicon":"f"}]})");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->results.size(), 2u);
  EXPECT_EQ(result->results[0].title, "T");
  EXPECT_EQ(result->results[0].score, 1.0);
  EXPECT_FALSE(result->results[0].raw_content);
  EXPECT_FALSE(result->results[1].raw_content);
  EXPECT_FALSE(result->answer);
  EXPECT_TRUE(result->warnings.empty());

  // A reply without results reads as an empty list, unlike a null results, which the next test
  // expects to be refused. The reply body is kept as received.
  result = map_tavily_reply("{}");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->results.empty());
  EXPECT_EQ(json::write(*result->response->body), "{}");
}

TEST(TavilyReply, WrongShapesAndText) {
  // These texts are valid JSON syntax but have a null list, a string score, a repeated key or a
  // numeric url. They share one error kind, distinct from the one for text that cannot be parsed.
  for (const char* body : {R"({"results":null})", R"({"results":[{"score":"1"}]})",
                           R"({"answer":"a","answer":"b"})", R"({"results":[{"url":1}]})"}) {
    auto result = map_tavily_reply(body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().tag(), core::CoreErrorKind::InvalidResponseData) << body;
  }
  EXPECT_EQ(map_tavily_reply("{").error().tag(), core::CoreErrorKind::JsonParse);
}

}  // namespace
}  // namespace qelvo::providers::tavily
