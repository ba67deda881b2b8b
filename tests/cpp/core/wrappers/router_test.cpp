/*
 * Puts scripted child models behind the router and checks which child is asked, in what order, and
 * whose answer or error comes back. Children holds the models and the log they share, config turns
 * a JSON text into the settings for make_router, run drives the returned task to its end, and
 * answer flattens a result into a string, so one comparison covers success and failure. The tests
 * of the policies on an empty list, of the configuration reader and of the warnings call those
 * functions directly, without a router.
 */
#include "core/wrappers/router.hpp"

#include <gtest/gtest.h>

#include "scripted_model.hpp"

namespace qelvo::core::testing {
namespace {

// Child i is named after its index and answers with it, so an expected string tells which child
// replied. The router shares these models, so a test can change a child through this struct even
// after the router was built.
struct Children {
  // Default member initialisers run before the constructor body, so the log exists when the
  // children are handed it.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::vector<std::shared_ptr<ScriptedModel>> models;
  explicit Children(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto m = std::make_shared<ScriptedModel>(std::to_string(i), log);
      m->generate = text_result("answer " + std::to_string(i));
      models.push_back(m);
    }
  }
  std::vector<LanguageModel> shared() const { return {models.begin(), models.end()}; }
  void fail(std::size_t i) {
    models[i]->generate = std::unexpected(failure("boom " + std::to_string(i)));
  }
};

// A text that does not parse marks the test as failed but does not stop it; the default
// configuration is returned so that a missing value is not dereferenced. The error text is
// streamed only when the expectation fails.
RouterFfiConfig config(std::string_view text) {
  auto parsed = read_router_config(text);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return parsed ? *parsed : RouterFfiConfig{};
}

// Reads the first content part only and needs it to be text: at() throws on empty content, and
// std::get throws on another kind of part.
std::string answer(const Result<LanguageModelGenerateResult>& r) {
  if (!r) return "error: " + r.error().to_string();
  return std::get<OutputContentPart::Text>(r->content.at(0)).text;
}

TEST(RouterPolicy, PicksByRuleOrHighestWeight) {
  struct Case {
    const char* config;
    std::size_t children;
    std::size_t expected;
  };
  // An empty weight list is not the same as an absent one: it leaves three weights of 0.0, an
  // absent list gives three of 1.0, and both tie at index 0. In the rule row child 0 is chosen
  // although child 1 weighs 9.
  const Case cases[] = {
      {"{}", 3, 0},
      {R"({"router":"weighted","weights":[1,3,3]})", 3, 1},  // the tie keeps the lower index
      {R"({"router":"weighted","weights":[-1]})", 2, 1},     // a missing weight counts 0.0
      {R"({"router":"weighted","weights":[]})", 3, 0},
      {R"({"router":"weighted"})", 3, 0},  // default weights, all 1.0
      {R"({"router":"rule","weights":[0,9]})", 2, 0},
      {R"({"router":"weighted","weights":[0,0.5,7,2,99]})", 3, 2},  // extra weights never read
  };
  for (const Case& c : cases) {
    Children kids(c.children);
    LanguageModel router = make_router(kids.shared(), config(c.config));
    EXPECT_EQ(answer(run(router->do_generate(prompt_options("hi")))),
              "answer " + std::to_string(c.expected))
        << c.config;
  }
}

TEST(RouterPolicy, EmptyChildListIsAnError) {
  EXPECT_EQ(RulePolicy().pick({}, {}).error().to_string(), "router: no models configured");
  // A weight for index 0 does not help when no child stands behind it.
  EXPECT_EQ(WeightedPolicy({1.0}).pick({}, {}).error().to_string(), "router: no models configured");
}

TEST(RouterFallback, TriesEveryOtherChildOnceInListOrder) {
  Children kids(4);
  kids.fail(2);
  kids.fail(0);
  kids.fail(1);
  // Weight 5 makes child 2 the first choice. The fallback then starts from index 0 and skips 2,
  // which gives the order 2, 0, 1, 3; child 3 was left working, so its answer ends the walk.
  LanguageModel router =
      make_router(kids.shared(), config(R"({"router":"weighted","weights":[0,0,5,0]})"));
  // Kept in a variable because the prompt each child recorded is compared with it at the end.
  const CallOptions options = prompt_options("same");
  EXPECT_EQ(answer(run(router->do_generate(options))), "answer 3");
  EXPECT_EQ(kids.log->snapshot(),
            (std::vector<std::string>{"2:generate", "0:generate", "1:generate", "3:generate"}));
  // Every child saw the same options.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(kids.models[i]->seen.at(0).prompt, options.prompt);
}

TEST(RouterFallback, AllFailingReturnsTheLastChildTried) {
  Children kids(3);
  for (std::size_t i = 0; i < 3; ++i)
    kids.fail(i);
  // The empty configuration means the rule router with fallback on, so the children are tried as
  // 0, 1, 2 and the errors of the first two are dropped.
  LanguageModel router = make_router(kids.shared(), {});
  EXPECT_EQ(answer(run(router->do_generate(prompt_options("x")))), "error: boom 2");
  EXPECT_EQ(kids.log->snapshot().size(), 3u);

  // With one child there is nothing to fall back to, and the failed child is not asked a second
  // time.
  Children single(1);
  single.fail(0);
  EXPECT_EQ(answer(run(make_router(single.shared(), {})->do_generate(prompt_options("x")))),
            "error: boom 0");
  EXPECT_EQ(single.log->snapshot().size(), 1u);
}

TEST(RouterFallback, OffMeansTheChosenChildsErrorStands) {
  Children kids(2);
  kids.fail(0);
  EXPECT_EQ(answer(run(make_router(kids.shared(), config(R"({"fallback":"none"})"))
                           ->do_generate(prompt_options("x")))),
            "error: boom 0");
  // Child 1 would have answered; its absence from the log shows that it was not asked.
  EXPECT_EQ(kids.log->snapshot(), std::vector<std::string>{"0:generate"});
}

TEST(RouterStream, GoesToTheChosenChildOnlyWithoutFallback) {
  Children kids(2);
  kids.models[0]->stream_error = failure("no stream");
  // Fallback is on by default here, yet child 1 is not asked when child 0 refuses to start a
  // stream: falling back is a matter of do_generate.
  LanguageModel router = make_router(kids.shared(), {});
  auto started = run(router->do_stream(prompt_options("x")));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "no stream");
  EXPECT_EQ(kids.log->snapshot(), std::vector<std::string>{"0:stream"});

  // Items, error items included, pass through unchanged.
  kids.models[0]->stream_error.reset();
  // This error sits inside a stream that did start, so do_stream succeeds and the failure arrives
  // as the second drained item.
  kids.models[0]->items = {StreamPart::TextDelta{"t", "a", {}}, std::unexpected(failure("mid"))};
  auto ok = run(router->do_stream(prompt_options("x")));
  ASSERT_TRUE(ok);
  auto items = drain(std::move(ok->stream));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].error().to_string(), "mid");
}

TEST(RouterIdentity, NamesComeFromTheConfiguration) {
  Children kids(1);
  ProviderRecord plain = make_router(kids.shared(), {})->provider_record();
  // Nothing of the child's own record, such as its base URL or "explicit", shows through.
  EXPECT_EQ(plain, (ProviderRecord{"router", "router", std::nullopt, "unknown", {}, {}}));
  // The unknown key "x" is accepted; config would fail the test if the reader refused it.
  LanguageModel named =
      make_router(kids.shared(), config(R"({"provider_name":"p","model_id":"m","x":1})"));
  EXPECT_EQ(named->provider_record(), (ProviderRecord{"p", "m", std::nullopt, "unknown", {}, {}}));
  EXPECT_EQ(named->specification_version(), "v4");
}

TEST(RouterConfig, MalformedTextsAndValuesOutsideTheirSetsAreRefused) {
  // Three kinds of refusal are mixed here: texts that are not one JSON object, such as "null" or
  // "{} x"; repeated keys and values of the wrong type; and names outside their set, where case
  // and spelling count.
  for (const char* text :
       {"", "null", " ", R"({"weights":["a"]})", R"({"router":"weighted","router":"rule"})", "{} x",
        R"({"fallback":1})", R"({"router":"Weighted"})", R"({"router":"weigthed"})",
        R"({"fallback":"off"})", R"({"fallback":"None"})"}) {
    EXPECT_FALSE(read_router_config(text)) << text;
  }
  EXPECT_TRUE(read_router_config(R"({"weights":[1, 2.5]})"));
  // A null value reads like an absent key and leaves the field empty.
  auto nulls = read_router_config(R"({"router":null,"weights":null,"model_id":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->router || nulls->weights || nulls->model_id);
  auto wrong = read_router_config("\"x\"");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().to_string().find("struct RouterFfiConfig"), std::string::npos);
}

// Weights that change nothing are told; weights that decide are not.
TEST(RouterConfig, WeightsThatChangeNothingAreWarned) {
  struct Case {
    const char* config;
    std::size_t children;
    const char* warning;  // none: no warning
  };
  // In the third and fourth rows the counts match, so the warning comes from the router alone, and
  // its wording depends on whether "rule" was named or taken by default. The last three rows
  // compare the number of weights with the number of children.
  const Case cases[] = {
      {R"({"router":"weighted","weights":[1,2]})", 2, nullptr},
      {R"({"router":"weighted"})", 3, nullptr},
      {R"({"weights":[1,2]})", 2,
       "`weights` are read by the `weighted` router only; the `rule` router (the default) always "
       "calls the first model"},
      {R"({"router":"rule","weights":[1,2]})", 2,
       "`weights` are read by the `weighted` router only; the `rule` router always calls the "
       "first model"},
      {R"({"router":"weighted","weights":[1]})", 3,
       "`weights` holds 1 weight for 3 models: a model without a weight weighs 0"},
      {R"({"router":"weighted","weights":[]})", 2,
       "`weights` holds 0 weights for 2 models: a model without a weight weighs 0"},
      {R"({"router":"weighted","weights":[1,2,3]})", 2,
       "`weights` holds 3 weights for 2 models: a weight past the last model is never read"},
  };
  for (const Case& c : cases) {
    const std::vector<Warning> warnings = router_config_warnings(config(c.config), c.children);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << c.config;
      continue;
    }
    // ASSERT leaves the whole test function, so warnings[0] is not read from an empty list; the
    // rows after a failing one are then not run.
    ASSERT_EQ(warnings.size(), 1u) << c.config;
    EXPECT_EQ(warnings[0], Warning::other(c.warning)) << c.config;
  }
}

}  // namespace
}  // namespace qelvo::core::testing
