// The URL form of every shown text: each way a URL can carry a credential is masked wherever the
// URL stands (a whole URL, free text, raw JSON), ordinary words stay as they are, and masking a
// masked text changes nothing. A seeded generator crosses URL parts with the texts they are
// quoted in, as a hostile server would write them.

#include "core/encoding/redaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/percent.hpp"

namespace qelvo::encoding {
namespace {

struct Case {
  std::string_view text;
  std::string_view shown;
};

// Each text shows as its case says, and showing what is shown changes nothing.
template <std::size_t N, class Show>
void expect_shown(const Case (&cases)[N], Show show) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.text), c.shown) << c.text;
    EXPECT_EQ(show(c.shown), c.shown) << c.text;
  }
}

TEST(UrlRedaction, EveryCredentialFormIsMaskedInFreeText) {
  const Case cases[] = {
      // Parameters split by ';', the HTML entity of '&', and a second '?'.
      {"at https://h.example/r.pdf?a=1;token=S3 now",
       "at https://h.example/r.pdf?a=1;token=[REDACTED] now"},
      {"https://h/r?a=1&amp;token=S3", "https://h/r?a=1&amp;token=[REDACTED]"},
      {"https://h/r?next=https://x/y?token=S3&b=2",
       "https://h/r?next=https://x/y?token=[REDACTED]&b=2"},
      // Password parameters under their short and long names, in any case.
      {"https://db.example/c?user=u&pwd=S3&Password=S4&SECRET=S5&passwd=S6&pass=S7",
       "https://db.example/c?user=u&pwd=[REDACTED]&Password=[REDACTED]&SECRET=[REDACTED]"
       "&passwd=[REDACTED]&pass=[REDACTED]"},
      {"https://h/r?client%5Fsecret=S3", "https://h/r?client%5Fsecret=[REDACTED]"},
      // URLs without a scheme.
      {"fetching //alice:S3@files.example.com/r.pdf failed",
       "fetching //***@files.example.com/r.pdf failed"},
      {"src=//alice:S3@cdn.example/x", "src=//***@cdn.example/x"},
      {"files.example.com/r.pdf?token=S3 is gone",
       "files.example.com/r.pdf?token=[REDACTED] is gone"},
      {"alice:S3@files.example.com/r.pdf", "***@files.example.com/r.pdf"},
      {"://x?token=t", "://x?token=[REDACTED]"},
      // Every authority of a text, a URL nested in a parameter included.
      {"https://h/r?next=https://bob:S3@evil.example/x",
       "https://h/r?next=https://***@evil.example/x"},
      {"https://h/r?next=https%3A%2F%2Fbob%3AS3%40evil.example%2Fx&b=1",
       "https://h/r?next=https%3A%2F%2F***%40evil.example%2Fx&b=1"},
      {"https://h/r?next=https%3A%2F%2Fevil.example%2Fx%3Ftoken%3DS3",
       "https://h/r?next=https%3A%2F%2Fevil.example%2Fx%3Ftoken%3D[REDACTED]"},
      {"https://h/r?next=https%253A%252F%252Fbob%253AS3%2540evil%252Fx",
       "https://h/r?next=https%253A%252F%252F***%2540evil%252Fx"},
      // The sentence's punctuation and quotes are not the URL's.
      {"could not read https://alice:S3@h/r.pdf.", "could not read https://***@h/r.pdf."},
      {"(see https://h/r?token=S3), then", "(see https://h/r?token=[REDACTED]), then"},
      {"(alice:S3@h/r.pdf)", "(***@h/r.pdf)"},
      {"\xE2\x80\x9Chttps://h/r?token=S3\xE2\x80\x9D",
       "\xE2\x80\x9Chttps://h/r?token=[REDACTED]\xE2\x80\x9D"},
      {"\xC2\xABhttps://u:S3@h/r\xC2\xBB", "\xC2\xABhttps://***@h/r\xC2\xBB"},
      // The ellipsis of a text cut short is none of the URL before it.
      {"https://h/r?token=S3\xE2\x80\xA6(truncated, 9 bytes)",
       "https://h/r?token=[REDACTED]\xE2\x80\xA6(truncated, 9 bytes)"},
      // Raw JSON text: escaped slashes and ampersands are read, quotes and escapes are kept.
      {R"({"message":"bad https:\/\/alice:S3@h\/r.pdf?a=1\u0026token=S4"})",
       R"({"message":"bad https:\/\/***@h\/r.pdf?a=1\u0026token=[REDACTED]"})"},
      {R"({"m":"at \"https://h/r?token=S3\"","n":1})",
       R"({"m":"at \"https://h/r?token=[REDACTED]\"","n":1})"},
      {R"({"m":"https://h/r?token=S3\nnext"})", R"({"m":"https://h/r?token=[REDACTED]\nnext"})"},
      {R"({"m":"https://h/r?token=S3\u0022x"})", R"({"m":"https://h/r?token=[REDACTED]\u0022x"})"},
      {R"({"m":"//alice:S3@h\/x"})", R"({"m":"//***@h\/x"})"},
  };
  expect_shown(cases, redact_urls_in_text);
}

// A URL as servers quote it back in other clothes: encoded whole, its '@' or '?' escaped for
// JSON or HTML, an authority without a path. The credential is masked in the form it is written
// in, so that the rest still reads as it was.
TEST(UrlRedaction, AUrlWrittenEncodedOrEscapedIsMaskedInItsOwnForm) {
  const Case cases[] = {
      // Percent-encoded whole, in either case of hex digits, once or twice.
      {"could not fetch https%3A%2F%2Falice%3AS3%40files.example.com%2Fr.png now",
       "could not fetch https%3A%2F%2F***%40files.example.com%2Fr.png now"},
      {"url=https%3a%2f%2falice%3aS3%40h%2fr", "url=https%3a%2f%2f***%40h%2fr"},
      {"https%3A%2F%2Ffiles.example.com%2Fr.png%3Fa%3D1%26token%3DS3%26b%3D2",
       "https%3A%2F%2Ffiles.example.com%2Fr.png%3Fa%3D1%26token%3D[REDACTED]%26b%3D2"},
      {"https%253A%252F%252Falice%253AS3%2540h%252Fr", "https%253A%252F%252F***%2540h%252Fr"},
      {"%2F%2Falice%3AS3%40h%2Fr", "%2F%2F***%40h%2Fr"},
      {"fetch alice%3AS3%40files.example.com%2Fr.png failed",
       "fetch ***%40files.example.com%2Fr.png failed"},
      // A value whose encoded '&' belongs to it: all of it is the secret.
      {"https://h/r?token=S3%26S4&b=1", "https://h/r?token=[REDACTED]&b=1"},
      // HTML: numeric and named references of '@' and '&'.
      {"<p>could not fetch https://alice:S3&#64;h.example/r.png</p>",
       "<p>could not fetch https://***&#64;h.example/r.png</p>"},
      {"https://alice:S3&#x40;h/r", "https://***&#x40;h/r"},
      {"https://alice:S3&commat;h/r", "https://***&commat;h/r"},
      {"href=\"https://h/r?a=1&amp;access_key=S3&amp;b=2\"",
       "href=\"https://h/r?a=1&amp;access_key=[REDACTED]&amp;b=2\""},
      {"https:&#47;&#47;alice:S3&#64;h&#47;r", "https:&#47;&#47;***&#64;h&#47;r"},
      // JSON escapes of '@', '?', '=' and '&' in raw JSON text.
      {R"({"m":"https:\/\/alice:S3\u0040h\/r.pdf"})", R"({"m":"https:\/\/***\u0040h\/r.pdf"})"},
      {R"({"m":"https://h/r\u003fkey\u003dS3\u0026b=1"})",
       R"({"m":"https://h/r\u003fkey\u003d[REDACTED]\u0026b=1"})"},
      {R"({"m":"alice:S3\u0040h\/r"})", R"({"m":"***\u0040h\/r"})"},
      // User information before a port and no path.
      {"connect to alice:S3@db.example.com:5432 failed",
       "connect to ***@db.example.com:5432 failed"},
      {"alice:S3@[::1]:8443", "***@[::1]:8443"},
      {"alice:S3@h.example:8443?db=x", "***@h.example:8443?db=x"},
      {"(https://alice:S3@h.example:8443).", "(https://***@h.example:8443)."},
  };
  expect_shown(cases, redact_urls_in_text);
}

// Which parameter names hold a credential, judged by their words, in any case and spelling.
TEST(UrlRedaction, AParameterNameIsJudgedByItsWords) {
  for (std::string_view name : {
           "access_key",
           "subscription-key",
           "Ocp-Apim-Subscription-Key",
           "private_key",
           "sessionKey",
           "session",
           "SESSION_ID",
           "sessionid",
           "ACCOUNT-KEY",
           "AccountKey",
           "apiKey",
           "APIKEY",
           "x-api-key",
           "mapsapikey",
           "secretkey",
           "mytoken",
           "accessToken",
           "id_token",
           "auth",
           "Authorization",
           "oauth_token",
           "authToken",
           "X-Amz-Signature",
           "sig",
           "SIG",
           "signature",
           "SharedAccessSignature",
           "pwd",
           "passwd",
           "pass",
           "Password",
           "new-password",
           "oldpassword",
           "passphrase",
           "passkey",
           "credential",
           "credentials",
           "X-Goog-Credential",
           "AWSAccessKeyId",
           "GoogleAccessId",
           "key",
           "key2",
           "client%5Fsecret",
           "client_secret",
           "cookie",
           "jwt",
           "x%2Damz%2Dsecurity%2Dtoken",
           "refresh_token",
           "api+key",
           "token_type",
           // Common names of signatures, passwords and sessions.
           "sign",
           "SIGN",
           "apisign",
           "pw",
           "PW",
           "user_pw",
           "mypwd",
           "newpwd",
           "sid",
           "SID",
           "user_sid",
           "PHPSESSID",
           "phpsessid",
           "JSESSIONID",
           "ASP.NET_SessionId",
           // OAuth's authorization code, under its one name, and the flows' other secrets: PKCE's
           // verifier, the device flow's code, one-time codes, signing keys' digests, tickets.
           "code",
           "CODE",
           "co%64e",
           "code_verifier",
           "codeVerifier",
           "oauth_verifier",
           "device_code",
           "deviceCode",
           "verification_code",
           "otp",
           "OTP",
           "otp_code",
           "totp",
           "hmac",
           "X-Hmac",
           "hmac_sha256",
           "ticket",
           "Ticket",
           "service_ticket",
           // PINs, counter-based one-time codes, second factors' codes, SAML's signed answer.
           "pin",
           "PIN",
           "user_pin",
           "pinCode",
           "pin2",
           "hotp",
           "HOTP",
           "mfa_code",
           "mfaCode",
           "MFA-Code",
           "MFACode",
           "SAMLResponse",
           "saml_response",
           "SAMLResponse2",
       }) {
    const std::string url = "https://h/r?" + std::string(name) + "=S3";
    EXPECT_EQ(redact_url(url), "https://h/r?" + std::string(name) + "=[REDACTED]") << name;
  }
  for (std::string_view name : {
           "monkey",
           "turkey",
           "hockey",
           "keyword",
           "Keyboard",
           "tokenizer",
           "detokenize",
           "max_tokens",
           "maxTokens",
           "tokens",
           "keys",
           "secrets",
           "author",
           "authors",
           "authority",
           "secretary",
           "signal",
           "design",
           "passage",
           "bypass",
           "compass",
           "possession",
           "X-Amz-Date",
           "X-Amz-SignedHeaders",
           "X-Amz-Algorithm",
           "sv",
           "se",
           "sp",
           "client_id",
           "user",
           "page",
           "size",
           "access",
           "state",
           "id",
           "sigma",
           "signed",
           "signin",
           "side",
           "inside",
           "ssid",
           "consider",
           "error_code",
           "status_code",
           "codec",
           "zipcode",
           "passport",
           "user_code",
           "device",
           "device_id",
           "code_page",
           "tickets",
           "hotpot",
           "spin",
           "pinned",
           "shopping",
           "spinner",
           "opinion",
           "pins",
           "pinyin",
           "mfa",
           "mfa_type",
           "response",
           "response_type",
           "saml",
           "SAMLRequest",
           "code_response",
       }) {
    const std::string url = "https://h/r?" + std::string(name) + "=V1";
    EXPECT_EQ(redact_url(url), url) << name;
  }
}

// A count of credentials is none: its value is shown when it is a number, and masked when it
// is anything else, so that a credential under such a name still never shows.
TEST(UrlRedaction, ACountOfCredentialsShowsOnlyAsANumber) {
  const Case cases[] = {
      {"https://h/r?token_count=12&key_count=3&tokenCount=7&sessions-count=0",
       "https://h/r?token_count=12&key_count=3&tokenCount=7&sessions-count=0"},
      {"https://h/r?token_count=S3&key_count=12a",
       "https://h/r?token_count=[REDACTED]&key_count=[REDACTED]"},
      {"https://h/r?token_count=&key_count=-1&key_account=12",
       "https://h/r?token_count=[REDACTED]&key_count=[REDACTED]&key_account=[REDACTED]"},
      {"https://h/r?token_count=123456789012345678901", "https://h/r?token_count=[REDACTED]"},
  };
  expect_shown(cases, redact_url);
}

// A path's parameters (";jsessionid=..." and the like) are judged as a query's are, wherever the
// URL stands; a ';' outside a path is no parameter's.
TEST(UrlRedaction, APathParameterNamingACredentialIsMasked) {
  const Case urls[] = {
      {"https://h/app;jsessionid=S3?x=1", "https://h/app;jsessionid=[REDACTED]?x=1"},
      {"https://h/app;JSESSIONID=S3", "https://h/app;JSESSIONID=[REDACTED]"},
      {"https://h/a;v=1;token=S3/b;sid=S4;x=2#f",
       "https://h/a;v=1;token=[REDACTED]/b;sid=[REDACTED];x=2#f"},
      {"https://h/a;v=1/b;page=2", "https://h/a;v=1/b;page=2"},
      {"https://h/a;jsessionid=S3;", "https://h/a;jsessionid=[REDACTED];"},
      {"//h/r;session=S3", "//h/r;session=[REDACTED]"},
  };
  expect_shown(urls, redact_url);
  const Case texts[] = {
      {"redirected to https://shop.example/cart;jsessionid=S3.",
       "redirected to https://shop.example/cart;jsessionid=[REDACTED]."},
      {R"({"m":"https:\/\/h\/r;jsessionid=S3\/x"})",
       R"({"m":"https:\/\/h\/r;jsessionid=[REDACTED]\/x"})"},
      {"https%3A%2F%2Fh%2Fr%3Bjsessionid%3DS3%3Fa%3D1",
       "https%3A%2F%2Fh%2Fr%3Bjsessionid%3D[REDACTED]%3Fa%3D1"},
      {"h.example/r;token=S3 failed", "h.example/r;token=[REDACTED] failed"},
      // No path: a list of settings, not a URL's.
      {"Server=db;token=x;Port=5 and JSESSIONID=abc; Path=/",
       "Server=db;token=x;Port=5 and JSESSIONID=abc; Path=/"},
  };
  expect_shown(texts, redact_urls_in_text);
}

// A bearer token quoted in a text (an authorization header a server echoes back) is masked and
// the word "Bearer" kept; prose about the scheme and its challenge stay as they are.
TEST(UrlRedaction, ABearerTokenInATextIsMasked) {
  const Case cases[] = {
      {"Authorization: Bearer sk-proj-S3_x.y~z+/== was refused",
       "Authorization: Bearer [REDACTED] was refused"},
      {"bearer eyJhbGciOi.S3.sig", "bearer [REDACTED]"},
      {"BEARER  \tS3", "BEARER  \t[REDACTED]"},
      {"(Bearer S3)", "(Bearer [REDACTED])"},
      {R"({"message":"header \"Authorization: Bearer S3\" is invalid"})",
       R"({"message":"header \"Authorization: Bearer [REDACTED]\" is invalid"})"},
      {R"({"m":"Bearer ab\/S3\/cd==","n":1})", R"({"m":"Bearer [REDACTED]","n":1})"},
      {"Bearer token=S3", "Bearer [REDACTED]"},
      {"use Bearer auth (i.e. Authorization: Bearer YOUR_KEY)",
       "use Bearer auth (i.e. Authorization: Bearer [REDACTED])"},
      {"Bearer S3 and Bearer S4", "Bearer [REDACTED] and Bearer [REDACTED]"},
      // With a URL after it, or inside one's text.
      {"Bearer S3 for https://alice:S4@h/r", "Bearer [REDACTED] for https://***@h/r"},
      // Tokens of two parts (a web framework's "id|secret", "key:secret"), and tokens written in
      // quotes or brackets, which stay.
      {"Bearer 1|S3cretPart", "Bearer [REDACTED]"},
      {"Authorization: Bearer 42|S3 was refused", "Authorization: Bearer [REDACTED] was refused"},
      {"Bearer key:S3", "Bearer [REDACTED]"},
      {"Bearer S3| and Bearer S4: next", "Bearer [REDACTED]| and Bearer [REDACTED]: next"},
      {"Bearer ak_1:S3|S4:S5", "Bearer [REDACTED]"},
      {R"(got Bearer "S3", expected)", R"(got Bearer "[REDACTED]", expected)"},
      {"Bearer 'S3'", "Bearer '[REDACTED]'"},
      {"Bearer <S3>", "Bearer <[REDACTED]>"},
      {"Bearer <1|S3>", "Bearer <[REDACTED]>"},
      {"Bearer [S3]", "Bearer [[REDACTED]]"},
      {"Bearer (S3) and Bearer {S4} and Bearer `S5`",
       "Bearer ([REDACTED]) and Bearer {[REDACTED]} and Bearer `[REDACTED]`"},
      {R"({"m":"header "Bearer "S3"" refused"})",
       R"({"m":"header "Bearer "[REDACTED]"" refused"})"},
      {R"({"m":"Bearer "S3""})", R"({"m":"Bearer "[REDACTED]""})"},
      {"Bearer \"S3", "Bearer \"[REDACTED]"},
      // Tokens that hold the rest of ASCII's punctuation, or begin with it, bare or escaped for
      // JSON; the prose's punctuation after a token stays.
      {"Bearer k::S3", "Bearer [REDACTED]"},
      {"Bearer |S3 and Bearer :S3", "Bearer [REDACTED] and Bearer [REDACTED]"},
      {"Bearer a,S3 Bearer a@S3 Bearer a!S3 Bearer a#S3 Bearer a$S3",
       "Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED]"},
      {"Bearer a&S3 Bearer a*S3 Bearer a^S3 Bearer a;S3 Bearer a`S3 Bearer a%2FS3 Bearer a?S3",
       "Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED] Bearer [REDACTED] "
       "Bearer [REDACTED] Bearer [REDACTED]"},
      {"Bearer !@#$S3&*^;`", "Bearer [REDACTED]&*^;`"},
      {R"({"m":"Bearer a\u0026S3\u0040S4"})", R"({"m":"Bearer [REDACTED]"})"},
      {"Bearer S3, then Bearer S4; and Bearer S5: done",
       "Bearer [REDACTED], then Bearer [REDACTED]; and Bearer [REDACTED]: done"},
      {"`Bearer S3`, next", "`Bearer [REDACTED]`, next"},
      {"Bearer https://alice:S4@h/r", "Bearer [REDACTED]"},
  };
  expect_shown(cases, redact_urls_in_text);
  for (std::string_view text : {
           "a Bearer token is required",
           "the Bearer Authentication scheme, the bearer header",
           R"(WWW-Authenticate: Bearer realm="api", error="invalid_token")",
           "Bearer <token> and Bearer ${OPENAI_API_KEY}",
           R"(Bearer "token" and Bearer 'auth' and Bearer <>)",
           "Bearer token: send one",
           "Bearer ${OPENAI_API_KEY}, Bearer | x, Bearer :: and Bearer ***",
           "Bearer ***@h.example/r and Bearer ***%40h",
           "Bearer",
           "Bearer\nS3 is no header line",
           "NonBearer S3 and bearers S3 and Bearer_S3",
       }) {
    EXPECT_EQ(redact_urls_in_text(text), text);
  }
}

// A text cut to a limit is masked before it is cut: a cut inside a URL shows none of its
// credentials, wherever it falls, and a run the kept text ends inside is dropped whole when a
// URL's credentials may go on in it.
TEST(UrlRedaction, ACutFallsOnlyOnMaskedText) {
  const std::string secret = "S3CRETVALUE";
  const std::vector<std::string> urls = {
      "https://alice:" + secret + "@files.example.com/r.png",
      "alice:" + secret + "@files.example.com/r.png",
      "https://files.example.com/r.png?a=1&access_key=" + secret + "&b=2",
      "https%3A%2F%2Falice%3A" + secret + "%40files.example.com%2Fr.png",
      "https:\\/\\/alice:" + secret + "\\u0040files.example.com\\/r.png",
      "alice:" + secret + "@db.example.com:5432",
  };
  constexpr std::size_t kLimit = 200;
  for (const std::string& url : urls) {
    // Every cut from the URL's first byte to past its end, in a text that is whole or is the
    // start of a longer one.
    for (std::size_t into = 0; into <= url.size() + 2; ++into) {
      for (const bool whole : {true, false}) {
        const std::string pad(kLimit - 8 - into, 'x');
        std::string text = "error: " + pad + " " + url + " and more";
        const std::string original = text;
        redact_urls_and_cut(text, kLimit, whole);
        ASSERT_LE(text.size(), kLimit) << original;
        EXPECT_EQ(text.find(secret.substr(0, 3)), std::string::npos) << original << "\n" << text;
        EXPECT_TRUE(text.starts_with("error: " + pad)) << text;
      }
    }
  }
  // A run that the kept bytes end inside: what could be a URL's start is dropped, other words
  // stay (cut as any text is).
  std::string open = std::string(150, 'x') + " https://alice:S3CRET";
  redact_urls_and_cut(open, 170, false);
  EXPECT_EQ(open, std::string(150, 'x') + " [REDACTED]");
  std::string complete = std::string(150, 'x') + " https://alice:S3CRET";
  redact_urls_and_cut(complete, 170, true);
  EXPECT_EQ(complete, std::string(150, 'x') + " https://alice:S3CRE");  // no '@' ever came
  std::string letters(300, 'a');
  redact_urls_and_cut(letters, 200, false);
  EXPECT_EQ(letters, std::string(200, 'a'));
  std::string near_limit = std::string(195, 'x') + " a:b@c";
  redact_urls_and_cut(near_limit, 198, false);
  EXPECT_EQ(near_limit, std::string(195, 'x') + " ");
}

TEST(UrlRedaction, AWholeUrlLosesItsCredentialsWithOrWithoutAScheme) {
  const Case cases[] = {
      {"//alice:S3@files.example.com/r.pdf", "//***@files.example.com/r.pdf"},
      {"alice:S3@files.example.com/r.pdf", "***@files.example.com/r.pdf"},
      {"alice@files.example.com", "***@files.example.com"},
      {"files.example.com/r.pdf?a=1;token=S3", "files.example.com/r.pdf?a=1;token=[REDACTED]"},
      {"HTTPS://ALICE:S3@H.EXAMPLE/R?PWD=S4", "HTTPS://***@H.EXAMPLE/R?PWD=[REDACTED]"},
      {"https://alice:S3@[::1]:8443/r#access_token=S4;state=x",
       "https://***@[::1]:8443/r#access_token=[REDACTED];state=x"},
      {"https://h.example/p@x?q=a@b", "https://h.example/p@x?q=a@b"},
      {"file:///srv/r.pdf", "file:///srv/r.pdf"},
      {"no scheme u@h ?token=t", "no scheme u@h ?token=[REDACTED]"},
      {"https%3A%2F%2Falice%3AS3%40h%2Fr", "https%3A%2F%2F***%40h%2Fr"},
      {"alice:S3@db.example.com:5432", "***@db.example.com:5432"},
  };
  expect_shown(cases, redact_url);
}

TEST(UrlRedaction, OrdinaryTextStaysAsItIs) {
  for (std::string_view text : {
           "write to alice@example.com or mailto:bob@example.com",
           "git@github.com:org/repo.git",
           "Why? Because C# and F# say so: a?b, x=1?y=2, #1 and #key",
           "a path/with//double@slashes, 10:30@home",
           "the password=hunter2 of the prose is no URL",
           "https://h.example/r.pdf?page=2&size=10#section-3",
           R"({"error":{"message":"model not found","type":"invalid_request_error"}})",
           R"(C:\files\r.pdf?x and "quoted" words)",
           "https://en.wikipedia.org/wiki/Foo_(bar)?lang=en.",
           "\xE2\x80\x9Cw\xC3\xB6rds\xE2\x80\x9D @ 5?",
           "mailto:bob@example.com?subject=Hi and bob:x@example.com",
           "100% of 50%3F and %zz, &amp; &#64; &commat; alone",
           "https://h/search?q=a%40b.com&page=2",
           R"({"m":"write to bob\u0040example.com"})",
           "https://h/r?max_tokens=100&tokenizer=bpe&author=me",
       }) {
    EXPECT_EQ(redact_urls_in_text(text), text);
    std::string in_place(text);
    redact_urls_in_place(in_place);
    EXPECT_EQ(in_place, text);
  }
}

// URL parts as a hostile server quotes them, crossed at random: whatever the mix, no secret
// survives, the words around the URL and its plain parts are kept, and masking again is a no-op.
TEST(UrlRedaction, RandomUrlsInRandomTextsShowNoSecret) {
  std::mt19937 rng(20260101);
  const auto pick = [&rng](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  const std::vector<std::string> schemes = {"https://", "HTTP://", "ftp://", "gs://",
                                            "s3://",    "//",      "",       "wss://"};
  const std::vector<std::string> hosts = {"files.example.com", "[2001:db8::1]:8443",
                                          "10.0.0.1:9000", "B.S3.AMAZONAWS.COM", "localhost"};
  const std::vector<std::string> names = {"token",
                                          "access_token",
                                          "X-Amz-Signature",
                                          "X-Amz-Credential",
                                          "x-goog-signature",
                                          "sig",
                                          "SIG",
                                          "key",
                                          "api_key",
                                          "api%5Fkey",
                                          "pwd",
                                          "Password",
                                          "secret",
                                          "client_secret",
                                          "AWSAccessKeyId",
                                          "passwd",
                                          "X%2DAmz%2DSecurity%2DToken",
                                          "GoogleAccessId",
                                          "refresh_token"};
  const std::vector<std::string> separators = {"&", ";", "&amp;"};
  const std::vector<std::string> texts = {
      "could not download the file at {}",
      "could not download the file at {}.",
      "\"{}\" is not reachable",
      "error (url: {}), try again",
      "<{}>",
      "\xE2\x80\x9C{}\xE2\x80\x9D failed",
      "json:{\"url\":\"{}\"}",
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string secret = "Zq" + std::to_string(round) + "Wq";
    const std::string scheme = pick(schemes);
    std::string url = scheme;
    const bool userinfo = scheme.empty() ? chance(50) : chance(40);
    if (userinfo) url += "alice:" + secret + "%2F" + "@";
    url += pick(hosts) + "/dir/r.pdf";
    bool query_secret = !userinfo || chance(50);
    // A URL without a scheme or user information is one only through its query.
    if (scheme.empty() && !userinfo) query_secret = true;
    if (query_secret) {
      url += "?size=1";
      const int count = std::uniform_int_distribution<int>(1, 3)(rng);
      for (int i = 0; i < count; ++i)
        url += pick(separators) + pick(names) + "=" + secret + std::to_string(i);
      if (chance(30)) url += "#access_token=" + secret + "f&state=s";
    } else if (chance(30)) {
      url += "#page=2";
    }
    const bool json = chance(25);
    if (json) {
      // As a JSON writer that escapes slashes and ampersands puts it.
      std::string escaped;
      for (const char c : url) {
        if (c == '/')
          escaped += "\\/";
        else if (c == '&')
          escaped += "\\u0026";
        else
          escaped += c;
      }
      url = escaped;
    }
    std::string text = pick(texts);
    const std::size_t slot = text.find("{}");
    const std::string before = text.substr(0, slot);
    const std::string after = text.substr(slot + 2);
    text = before + url + after;

    const std::string shown = redact_urls_in_text(text);
    ASSERT_EQ(shown.find(secret), std::string::npos) << text << "\n" << shown;
    EXPECT_TRUE(shown.starts_with(before)) << text << "\n" << shown;
    EXPECT_TRUE(shown.ends_with(after)) << text << "\n" << shown;
    EXPECT_NE(shown.find(json ? "r.pdf" : "/dir/r.pdf"), std::string::npos) << shown;
    EXPECT_EQ(redact_urls_in_text(shown), shown) << text;
    if (!json) {
      EXPECT_EQ(redact_url(url).find(secret), std::string::npos) << url;
      EXPECT_EQ(redact_url(redact_url(url)), redact_url(url)) << url;
    }
  }
}

// A value that two readings end at different separators (a path parameter's at '/', a query's at
// '&') grows its mask by one separator a pass, as many passes as it holds separators: such a URL
// still masks once and for all, its credential hidden.
TEST(UrlRedaction, AValueEndedApartByTwoReadingsMasksOnceAndForAll) {
  for (int separators = 1; separators <= 12; ++separators) {
    std::string url = "#\x01/;Pw=";
    for (int n = 0; n < separators; ++n)
      url += "/&";
    url += "%00";
    for (const std::string& text : {url, "https://h.example/p?q=1" + url}) {
      const std::string shown = redact_url(text);
      EXPECT_EQ(redact_url(shown), shown) << text;
      EXPECT_NE(shown.find("Pw=[REDACTED]"), std::string::npos) << shown;
      const std::string in_text = redact_urls_in_text("see " + text + " now");
      EXPECT_EQ(redact_urls_in_text(in_text), in_text) << text;
    }
  }
}

// Pieces of every form a URL's parts are written in, strung together at random as no server
// would: masking is done once and for all (a masked text masks to itself), and a cut text keeps
// to its limit, whatever the mix.
TEST(UrlRedaction, AnyMixOfUrlPiecesMasksOnceAndForAll) {
  std::mt19937 rng(20260214);
  const std::string_view pieces[] = {"https://",
                                     "//",
                                     "a",
                                     "b:",
                                     ":",
                                     "@",
                                     "%40",
                                     "%3A",
                                     "%2F",
                                     "%25",
                                     "?",
                                     "#",
                                     "&",
                                     ";",
                                     "=",
                                     "token",
                                     "key",
                                     "/",
                                     "&#64;",
                                     "&amp;",
                                     "\\u0040",
                                     "\\/",
                                     " ",
                                     "\"",
                                     "x",
                                     ".",
                                     "(",
                                     ")",
                                     "%",
                                     "&#",
                                     "\\",
                                     "\xE2\x80\xA6",
                                     "Key",
                                     "8443",
                                     "[::1]",
                                     "***",
                                     "[REDACTED]",
                                     "sessionKey",
                                     "Bearer ",
                                     "bearer\t",
                                     ";jsessionid=",
                                     "sid",
                                     "code",
                                     "_verifier",
                                     "device_",
                                     "ticket",
                                     "|",
                                     "1|",
                                     "key:",
                                     "<",
                                     ">",
                                     "[",
                                     "]",
                                     "'",
                                     "\\\"",
                                     "Bearer \"",
                                     "Bearer <",
                                     "Bearer [",
                                     "REDACTED",
                                     "_count",
                                     "7",
                                     "\t",
                                     ",",
                                     "!",
                                     "$",
                                     "*",
                                     "^",
                                     "`",
                                     "::",
                                     "\\u0026",
                                     "${",
                                     "}",
                                     "pin",
                                     "mfa_",
                                     "SAMLResponse"};
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    for (int n = std::uniform_int_distribution<int>(0, 13)(rng); n > 0; --n)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    const std::string shown = redact_urls_in_text(text);
    ASSERT_EQ(redact_urls_in_text(shown), shown) << text;
    const std::string url = redact_url(text);
    ASSERT_EQ(redact_url(url), url) << text;
    const std::size_t limit = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
    std::string cut = text;
    redact_urls_and_cut(cut, limit, round % 2 == 0);
    ASSERT_LE(cut.size(), limit) << text;
  }
}

// Masking reads each byte of a text a bounded number of times, whatever it holds: texts made to
// send a reader back over what it read (runs of a token's punctuation that no token byte ends,
// schemes and names over and over) take eight times as long at eight times the size, not
// sixty-four times.
TEST(UrlRedaction, MaskingTakesTimeInProportionToTheText) {
  const std::function<std::string(std::size_t)> texts[] = {
      [](std::size_t n) { return "Bearer a" + std::string(n, '|'); },
      [](std::size_t n) {
        std::string text;
        while (text.size() < n)
          text += "Bearer |,@!#$&*^;` ";
        return text;
      },
      [](std::size_t n) {
        std::string text = "Bearer ";
        while (text.size() < n)
          text += "k::";
        return text + "S";
      },
      [](std::size_t n) {
        std::string text = "https://h/r?";
        while (text.size() < n)
          text += "pin=1&SAMLResponse=2&mfa_code=3;";
        return text;
      },
      [](std::size_t n) {
        std::string text;
        while (text.size() < n)
          text += "Bearer \\u0026\\/a:b@h/r?x=%40 ";
        return text;
      },
  };
  const auto fastest = [](const std::string& text) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const std::string shown = redact_urls_in_text(text);
      best = std::min(best, std::chrono::steady_clock::now() - start);
      EXPECT_FALSE(shown.empty());
    }
    return std::chrono::duration<double>(best).count();
  };
  for (const auto& make : texts) {
    const std::string small = make(std::size_t{1} << 15);
    const double ratio = fastest(make(std::size_t{1} << 18)) / fastest(small);
    EXPECT_LT(ratio, 24.0) << small.substr(0, 60);
  }
}

}  // namespace
}  // namespace qelvo::encoding
