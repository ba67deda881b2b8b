/*
 * Checks what request and response bodies look like in the log: the environment switch that allows
 * them, the masking of credential members and the limit on length. JSON is parsed, masked and
 * written compactly before it is cut; other text is only cut.
 */
#include "provider_utils/logging/body.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qelvo::logging {
namespace {

TEST(LogBody, SwitchIsExactlyOne) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}};
  for (const auto& c : cases) {
    setenv("QELVO_LOG_BODY", c.value, 1);
    EXPECT_EQ(log_body_enabled(), c.on) << '"' << c.value << '"';
  }
  unsetenv("QELVO_LOG_BODY");
  EXPECT_FALSE(log_body_enabled());
}

TEST(LogBody, MasksCredentialMembersAtAnyDepth) {
  // Names decide, not values: "max_tokens" loses its number and "credentials" its whole object,
  // while the content "token" stays. Case is ignored, as "X-Api-Key" shows.
  const std::string body = R"({
    "model": "m", "api_key": "sk-1", "Authorization": "Bearer x",
    "nested": {"X-Api-Key": "k", "max_tokens": 5, "keyword": "w", "list": [{"access_token": "t"}]},
    "client_secret": "s", "password": "p", "x-auth-token": "a", "session_cookie": "c",
    "signature": "sig", "credentials": {"a": 1}, "messages": [{"role": "user", "content": "token"}]
  })";
  EXPECT_EQ(sanitize_body_for_log(body),
            R"({"model":"m","api_key":"***","Authorization":"***","nested":{"X-Api-Key":"***",)"
            R"("max_tokens":"***","keyword":"***","list":[{"access_token":"***"}]},)"
            R"("client_secret":"***","password":"***","x-auth-token":"***",)"
            R"("session_cookie":"***","signature":"***","credentials":"***",)"
            R"("messages":[{"role":"user","content":"token"}]})");
}

TEST(LogBody, NonJsonAndStringsUnchangedAndCutsAfterMasking) {
  EXPECT_EQ(sanitize_body_for_log("hello"), "hello");
  EXPECT_EQ(sanitize_body_for_log(R"("token")"), R"("token")");
  EXPECT_EQ(sanitize_body_for_log("{\n  \"a\": 1,\n  \"b\": [true, null]\n}"),
            R"({"a":1,"b":[true,null]})");

  // Exactly at the limit, so nothing is cut.
  const std::string exact(4096, 'x');
  EXPECT_EQ(sanitize_body_for_log(exact), exact);
  // A long JSON body: its masked compact text, cut to 4096 bytes without a marker.
  const std::string long_body =
      R"({"api_key":"secret-value","text":")" + std::string(5000, 'a') + "\"}";
  // Masking comes first and shortens the text; the cut then applies to the result.
  const std::string logged = sanitize_body_for_log(long_body);
  EXPECT_EQ(logged.size(), 4096u);
  EXPECT_TRUE(logged.starts_with(R"({"api_key":"***","text":"aaa)"));
  // The cut never splits a character.
  const std::string wide = std::string(4095, 'a') + "\xC3\xA9";
  // The text has 4097 bytes, and a cut at 4096 would split the last character, so both its bytes
  // go.
  EXPECT_EQ(sanitize_body_for_log(wide), std::string(4095, 'a'));
}

}  // namespace
}  // namespace qelvo::logging
