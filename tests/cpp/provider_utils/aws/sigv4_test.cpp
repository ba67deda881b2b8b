/*
 * Checks request signing against fixed expected strings, from the hash functions up to whole
 * signed requests. The lower tests pin HMAC-SHA256 and the key derivation; the later ones call
 * sign_sigv4 with a fixed time, so the signature can be compared byte for byte. The returned
 * header list is read through names and value_of, while SigningTrace exposes the canonical
 * request. That text shows which part of the input differs when a signature, which is just a
 * digest, does not match.
 */
#include "provider_utils/aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qelvo::aws {
namespace {

using namespace std::chrono;

// Two digits per byte, high half first, so 0x0b becomes "0b" and a digest comes out as 64
// characters with its leading zeros kept.
std::string hex(const std::array<std::uint8_t, 32>& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// The raw digest bytes as a string, for use as the next HMAC key. The length is passed explicitly
// because a digest may hold zero bytes, at which a C string would end.
std::string text(const std::array<std::uint8_t, 32>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

const AwsCredentials kCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                            std::nullopt};
// 2026-03-14T12:36:00Z
const system_clock::time_point kNoon = sys_days{2026y / March / 14} + 12h + 36min;

// Keeps order and repeats, so a comparison also checks the sorting and that two headers of one
// name both survive.
std::vector<std::string> names(const HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers)
    out.push_back(name);
  return out;
}

// Returns the first match and compares case exactly: "Authorization" needs its capital, the other
// signed names are lower case. The marker for an absent header keeps it distinct from one with an
// empty value.
std::string value_of(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "<missing>";
}

TEST(SigV4, HmacSha256Rfc4231) {
  struct Case {
    std::string key, message, mac;
  };
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.mac);
  }
  // The digest of zero bytes, which is also the payload hash of a request with an empty body.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each digest keys the next step: day, region, service, then the fixed terminator. The raw bytes
// must be passed on; feeding in the hex form would give a different key.
TEST(SigV4, SigningKeyChainMatchesTheAwsExample) {
  const auto date = hmac_sha256("AWS4" + kCreds.secret_access_key, "20150830");
  const auto region = hmac_sha256(text(date), "us-east-1");
  const auto service = hmac_sha256(text(region), "iam");
  EXPECT_EQ(hex(hmac_sha256(text(service), "aws4_request")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

// Values botocore's SigV4Auth computes for the same request, credentials and time.
TEST(SigV4, ConverseRequestMatchesBotocore) {
  // The path already holds %3A, and the canonical request below expects %253A: the signer encodes
  // the percent sign again instead of decoding the path first.
  const std::string url =
      "https://bedrock-runtime.us-east-1.amazonaws.com/model/"
      "anthropic.claude-3-haiku-20240307-v1%3A0/converse";
  const std::string body = R"({"messages":[{"role":"user","content":[{"text":"Hi"}]}]})";
  const HeaderList none;
  SigningTrace trace;
  const HeaderList out = sign_sigv4(kCreds, "bedrock", {"POST", url, body, &none}, kNoon, &trace);
  EXPECT_EQ(names(out), (std::vector<std::string>{"host", "x-amz-content-sha256", "x-amz-date",
                                                  "Authorization"}));
  // The parts are method, path, an empty query line, the headers, a blank line, the signed names
  // and the body hash. The same hash appears in x-amz-content-sha256, so both must come from the
  // same body bytes.
  EXPECT_EQ(
      trace.canonical_request,
      "POST\n/model/anthropic.claude-3-haiku-20240307-v1%253A0/converse\n\n"
      "host:bedrock-runtime.us-east-1.amazonaws.com\n"
      "x-amz-content-sha256:45e583fed2564dc00e823303d7609f8587af7f685b993cb0f998afc0d480b01d\n"
      "x-amz-date:20260314T123600Z\n\n"
      "host;x-amz-content-sha256;x-amz-date\n"
      "45e583fed2564dc00e823303d7609f8587af7f685b993cb0f998afc0d480b01d");
  EXPECT_EQ(value_of(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/us-east-1/bedrock/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=da982ad2312baa5b78e4f9303547fe2f0e4f18cf36fbe0d5527f4192cace048b");
}

// Caller headers are lower-cased, trimmed and sorted in with the signer's own. The caller's
// X-Amz-Date and HOST are replaced, since the date and host that are signed must be those of the
// call and its URL.
TEST(SigV4, SessionTokenAndCallerHeaders) {
  AwsCredentials creds = kCreds;
  creds.region = "eu-west-1";
  creds.session_token = "FQoGZXIvYXdzEJr//////////wEaDOTEXAMPLETOKEN+/=";
  const HeaderList extra = {{"X-Custom", "b"},
                            {"Content-Type", "  application/json  "},
                            {"x-custom", "a"},
                            {"X-Amz-Date", "20000101T000000Z"},
                            {"HOST", "evil.example"},
                            {"Zeta", " a   b "},
                            {"anthropic-version", "2023-06-01"}};
  SigningTrace trace;
  const HeaderList out =
      sign_sigv4(creds, "aws-external-anthropic",
                 {"POST", "https://aws-external-anthropic.eu-west-1.api.aws/v1/messages",
                  R"({"x":1})", &extra},
                 kNoon, &trace);
  // Both x-custom entries stay separate in the returned list, although the signed names mention
  // x-custom once.
  EXPECT_EQ(names(out),
            (std::vector<std::string>{"anthropic-version", "content-type", "host",
                                      "x-amz-content-sha256", "x-amz-date", "x-amz-security-token",
                                      "x-custom", "x-custom", "zeta", "Authorization"}));
  EXPECT_EQ(value_of(out, "host"), "aws-external-anthropic.eu-west-1.api.aws");
  EXPECT_EQ(value_of(out, "x-amz-date"), "20260314T123600Z");
  EXPECT_EQ(value_of(out, "content-type"), "application/json");
  // Repeated headers are joined by a comma in the order given, "b" before "a", not sorted by
  // value. Inner runs of spaces shrink to one.
  EXPECT_NE(trace.canonical_request.find("\nx-custom:b,a\nzeta:a b\n\n"), std::string::npos);
  EXPECT_EQ(value_of(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/eu-west-1/aws-external-anthropic/"
            "aws4_request, SignedHeaders=anthropic-version;content-type;host;x-amz-content-sha256;"
            "x-amz-date;x-amz-security-token;x-custom;zeta, "
            "Signature=8810583e751bf7471ae95cad63ce3e134826c34f794aa8daa595c4cf83edb5ac");
}

// The default port 443 is dropped for https while 8443 stays, and the host is lower-cased. A bare
// "?" leaves the query line empty, and text that is no URL falls back to localhost and the root
// path.
TEST(SigV4, HostPathAndFallback) {
  struct Case {
    std::string url, host, first_lines;
  };
  const std::vector<Case> cases = {
      {"https://Example.com:443/", "example.com", "POST\n/\n\n"},
      {"https://example.com:8443", "example.com:8443", "POST\n/\n\n"},
      {"http://h/model/vendor.model-x:0/converse", "h",
       "POST\n/model/vendor.model-x%3A0/converse\n\n"},
      {"http://h/a%2Fb?", "h", "POST\n/a%252Fb\n\n"},
      {"not a url", "localhost", "POST\n/\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SigningTrace trace;
    // The lower-case method must come out as POST, and a null header list counts as no extra
    // headers.
    const HeaderList out =
        sign_sigv4(kCreds, "bedrock", {"post", c.url, "", nullptr}, kNoon, &trace);
    EXPECT_EQ(value_of(out, "host"), c.host);
    EXPECT_EQ(trace.canonical_request.substr(0, c.first_lines.size()), c.first_lines);
  }
}

TEST(SigV4, OneInstantAcrossMidnight) {
  // The fraction must be cut off, not rounded: rounding 59.999 s up would move the timestamp and
  // the credential scope to 20260101.
  const auto last_second = sys_days{2025y / December / 31} + 23h + 59min + 59s + 999ms;
  SigningTrace trace;
  const HeaderList out =
      sign_sigv4(kCreds, "bedrock", {"POST", "https://h/", "", nullptr}, last_second, &trace);
  EXPECT_EQ(value_of(out, "x-amz-date"), "20251231T235959Z");
  EXPECT_NE(value_of(out, "Authorization").find("/20251231/us-east-1/"), std::string::npos);
}

}  // namespace
}  // namespace qelvo::aws
