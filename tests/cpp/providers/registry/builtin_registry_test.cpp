/*
 * Checks the built-in registry text against its JSON source file and against the rules its rows
 * must keep. The suite parses the text once and flattens it into rows, in document order, which
 * the tests then share. Rows copy their strings but borrow their profile from the parsed document,
 * so that document must live as long as they are used. For URLs and profiles, exceptions are
 * listed by name and the remaining rows must follow the plain rule.
 */
#include "providers/registry/builtin_registry_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "testing/test_environment.hpp"

namespace qelvo::providers::registry {
namespace {

struct Row {
  std::string name;
  std::string display;
  std::string base_url;
  std::string env_var;
  // Points into the parsed document and is valid no longer than it; null in the empty row that
  // row() returns for an unknown name.
  const json::Object* profile = nullptr;
};

const std::string& text_member(const json::Value& row, std::string_view key) {
  const json::Value* v = row.find(key);
  if (v == nullptr || !v->is_string()) {
    // A bad member is recorded as a failure without stopping the load. The fallback is static
    // because the returned reference must outlive the call.
    ADD_FAILURE() << "member " << key << " missing or not a string";
    static const std::string empty;
    return empty;
  }
  return v->as_string();
}

// The document parsed once for the whole suite.
class BuiltinRegistry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Repeated members are kept so that the key list compared later can expose them.
    auto parsed = json::parse(builtin_registry_document(),
                              json::ParseOptions{.duplicates = json::Duplicates::Keep});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    // The value is moved to its final place before the rows are built, because each row stores the
    // address of a profile inside it.
    document_ = new json::Value(std::move(*parsed));
    ASSERT_TRUE(document_->is_array());
    rows_ = new std::vector<Row>;
    for (const auto& row : document_->as_array()) {
      ASSERT_TRUE(row.is_object());
      const json::Value* profile = row.find("profile");
      ASSERT_TRUE(profile != nullptr && profile->is_object());
      rows_->push_back({text_member(row, "name"), text_member(row, "display"),
                        text_member(row, "base_url"), text_member(row, "env_var"),
                        &profile->as_object()});
    }
  }
  static void TearDownTestSuite() {
    delete rows_;
    delete document_;
  }

  static const Row* find(std::string_view name) {
    for (const auto& row : *rows_) {
      if (row.name == name) return &row;
    }
    return nullptr;
  }
  // For names that must exist: a missing one fails the test but yields an empty row, so later
  // checks still run. find() returns null without a failure and suits tests for absence.
  static const Row& row(std::string_view name) {
    const Row* r = find(name);
    if (r == nullptr) {
      ADD_FAILURE() << "no row " << name;
      static const Row empty;
      return empty;
    }
    return *r;
  }

  // Static because the framework builds a new fixture object for each test, while the parsed data
  // is shared between them.
  static json::Value* document_;
  static std::vector<Row>* rows_;
};

json::Value* BuiltinRegistry::document_ = nullptr;
std::vector<Row>* BuiltinRegistry::rows_ = nullptr;

TEST_F(BuiltinRegistry, TextIsTheCheckedInDocument) {
  // Binary mode keeps CR LF pairs from being translated on Windows, which would make equal texts
  // differ.
  std::ifstream file(qelvo::testing::source_dir() + "/src/providers/registry/builtin_registry.json",
                     std::ios::binary);
  ASSERT_TRUE(file) << "builtin_registry.json not found";
  const std::string on_disk{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(builtin_registry_document(), on_disk) << "run tools/gen_registry.py";

  // Every line ends in CR LF, with no bare LF or CR.
  const std::string_view text = builtin_registry_document();
  ASSERT_TRUE(text.ends_with("\r\n"));
  // Each half of a pair checks the other: LF looks back, CR looks ahead. The bounds tests come
  // first, so an LF at index 0 or a CR at the end fails without reading outside the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_TRUE(text.starts_with("[\r\n  {\r\n    \"name\": \"abacus\",\r\n"));
}

TEST_F(BuiltinRegistry, RowsAreUniqueSortedAndComplete) {
  ASSERT_EQ(rows_->size(), 251u);
  // Fixed positions catch shifts that the size misses: adding a row before deepseek and removing
  // one after it keeps 251 rows but moves deepseek to 69.
  EXPECT_EQ(rows_->front().name, "abacus");
  EXPECT_EQ((*rows_)[1].name, "abliteration_ai");
  EXPECT_EQ((*rows_)[68].name, "deepseek");
  EXPECT_EQ((*rows_)[95].name, "groq");
  EXPECT_EQ(rows_->back().name, "zhipuai_coding_plan");

  std::set<std::string> env_vars;
  for (std::size_t i = 0; i < rows_->size(); ++i) {
    const Row& r = (*rows_)[i];
    SCOPED_TRACE(r.name);
    if (i > 0) {
      // Strictly less between neighbours also proves uniqueness, since a repeated name compares
      // equal and fails.
      EXPECT_LT((*rows_)[i - 1].name, r.name) << "rows must be in byte order, once each";
    }
    EXPECT_GE(r.name.size(), 2u);
    EXPECT_LE(r.name.size(), 35u);
    EXPECT_TRUE(std::all_of(r.name.begin(), r.name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }));
    EXPECT_FALSE(r.display.empty());
    EXPECT_FALSE(r.env_var.empty());
    env_vars.insert(r.env_var);
    // Members in the order the loader documents, nothing else.
    std::vector<std::string> keys;
    for (const auto& m : document_->as_array()[i].as_object())
      keys.push_back(m.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "display", "base_url", "env_var", "profile"}));
  }
  // Fewer variables than rows means that some are shared, as the next test shows for
  // MOONSHOT_API_KEY.
  EXPECT_EQ(env_vars.size(), 227u);
  EXPECT_EQ(find("openai"), nullptr);
  EXPECT_EQ(find("anthropic"), nullptr);
  EXPECT_EQ(find("Groq"), nullptr);
}

TEST_F(BuiltinRegistry, SharedAndUnusualKeyVariables) {
  for (auto name : {"kimi", "moonshotai", "moonshotai_cn"}) {
    EXPECT_EQ(row(name).env_var, "MOONSHOT_API_KEY") << name;
  }
  EXPECT_EQ(row("tensormesh").env_var, "YOUR_API_KEY");
  EXPECT_EQ(row("groq").env_var, "GROQ_API_KEY");
  EXPECT_EQ(row("featherless_ai").display, "Featherless AI");
  // Hex escapes fix the bytes whatever the source encoding; the slash is not a hex digit, so it
  // ends the last escape.
  EXPECT_EQ(row("baidu").display, "Baidu (\xe6\x96\x87\xe5\xbf\x83/ERNIE)");
}

TEST_F(BuiltinRegistry, BaseUrlProperties) {
  // Rows that use plain http on the local machine. The values start at the port because either
  // host spelling is accepted before it.
  const std::map<std::string, std::string> loopback = {
      {"atomic_chat", ":1337/v1"},
      {"lemonade", ":13305/v1"},
      {"lynkr", ":8081/v1"},
      {"privatemode_ai", ":8080/v1"},
  };
  // Rows whose URL has a part to be filled in, with the ending each must have. A placeholder in
  // the host, as in neon, lies outside that ending and is checked after the loop.
  const std::map<std::string, std::string> templates = {
      {"cloudflare", "/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1"},
      {"cloudflare_workers_ai", "/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1"},
      {"neon", "/v1"},
      {"oci", "/openai/v1"},
      {"snowflake", "/api/v2/cortex/v1"},
      {"snowflake_cortex", "/api/v2/cortex/v1"},
  };
  for (const Row& r : *rows_) {
    SCOPED_TRACE(r.name);
    const std::string& url = r.base_url;
    if (auto it = loopback.find(r.name); it != loopback.end()) {
      EXPECT_TRUE(url == "http://127.0.0.1" + it->second || url == "http://localhost" + it->second)
          << url;
    } else {
      EXPECT_TRUE(url.starts_with("https://")) << url;
    }
    // Comparing two booleans tests both directions: cortecs and llama must end in a slash, and
    // other rows must not.
    EXPECT_EQ(url.ends_with('/'), r.name == "cortecs" || r.name == "llama") << url;
    const bool placeholder = url.find_first_of("{<") != std::string::npos;
    auto tmpl = templates.find(r.name);
    // A placeholder in an unlisted row fails, and so does a listed row without one. The ${region}
    // of oci is found by its brace.
    EXPECT_EQ(placeholder, tmpl != templates.end()) << url;
    if (tmpl != templates.end()) {
      EXPECT_TRUE(url.ends_with(tmpl->second)) << url;
    }
  }
  EXPECT_TRUE(row("neon").base_url.starts_with("https://<branch-host>/"));
  EXPECT_NE(row("oci").base_url.find("${region}"), std::string::npos);
  EXPECT_TRUE(row("snowflake").base_url.starts_with("https://<account-identifier>"));
}

TEST_F(BuiltinRegistry, Profiles) {
  // name -> the members as written, in order.
  const std::map<std::string, std::string> expected = {
      {"groq",
       R"({"supports_top_k":false,"stream_usage_key":"x_groq","max_tokens_key":"max_completion_tokens",)"
       R"("provider_options_key":"groq","supports_stream_options":false,)"
       R"("reasoning_format_option":true,"service_tier_as_given":true,)"
       R"("structured_output_options":true,"text_assistant_messages":true,)"
       R"("assistant_reasoning_key":"reasoning","browser_search_tool":"groq.browser_search",)"
       R"("browser_search_models":["openai/gpt-oss-20b","openai/gpt-oss-120b"]})"},
      {"deepseek", R"({"supports_top_k":false,"assistant_reasoning_key":"reasoning_content"})"},
      // The reasoning member of each row whose service's own sources name it.
      {"alibaba", R"({"assistant_reasoning_key":"reasoning_content"})"},
      {"cerebras", R"({"assistant_reasoning_key":"reasoning"})"},
      {"hosted_vllm", R"({"assistant_reasoning_key":"reasoning"})"},
      {"mimo", R"({"assistant_reasoning_key":"reasoning_content"})"},
      {"moonshotai", R"({"assistant_reasoning_key":"reasoning_content"})"},
      {"ollama_cloud", R"({"assistant_reasoning_key":"reasoning"})"},
      {"togetherai", R"({"assistant_reasoning_key":"reasoning"})"},
      {"xiaomimimo", R"({"assistant_reasoning_key":"reasoning_content"})"},
      {"zai", R"({"assistant_reasoning_key":"reasoning_content"})"},
      {"heroku", R"({"max_tokens_key":"max_completion_tokens"})"},
      {"perplexity", R"({"max_tokens_key":"max_tokens"})"},
      {"publicai", R"({"max_tokens_key":"max_tokens"})"},
      {"reka_ai", R"({"max_tokens_key":"max_tokens"})"},
      {"sarvam", R"({"max_tokens_key":"max_tokens"})"},
      {"siliconflow", R"({"max_tokens_key":"max_tokens"})"},
      {"stepfun", R"({"max_tokens_key":"max_tokens"})"},
  };
  for (const Row& r : *rows_) {
    SCOPED_TRACE(r.name);
    auto it = expected.find(r.name);
    // Giving a row a profile also needs an entry above, since unlisted rows must have an empty
    // one.
    if (it == expected.end()) {
      EXPECT_TRUE(r.profile->empty());
      continue;
    }
    auto want = json::parse(it->second);
    ASSERT_TRUE(want.has_value());
    // Vectors of pairs make member order count, so the same members in another order fail.
    std::vector<std::pair<std::string, json::Value>> got, wanted;
    for (const auto& m : *r.profile)
      got.emplace_back(m.key, m.value);
    for (const auto& m : want->as_object())
      wanted.emplace_back(m.key, m.value);
    EXPECT_EQ(got, wanted);
  }
}

}  // namespace
}  // namespace qelvo::providers::registry
