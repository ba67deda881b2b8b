/*
 * Signs an HTTP request with AWS Signature Version 4 and returns the headers that carry the
 * signature. The URL, method, headers and body hash are first brought into one canonical text; the
 * hash of that text, with the time and the credential scope, makes the string to sign, and a key
 * derived from the secret signs it. One digest context serves every hash and HMAC of a signature
 * in turn, so each digest must be finished before the next begins. The time is read once per
 * signature, because the date header, the scope and the derived key must agree.
 */
#include "provider_utils/aws/sigv4.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/encoding/percent.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/types/utc_time.hpp"

namespace qelvo::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr char kHex[] = "0123456789abcdef";

// --- hashing ------------------------------------------------------------------------------------

// One fetched SHA-256 implementation for the process: fetching per digest costs more than the
// digest of a short text.
core::MadeOnFirstUse<const EVP_MD*> g_sha256{core::ForkRank::FirstUse};

// When the fetch gives null, EVP_sha256() stands in, so a failed fetch does not leave callers
// without a digest.
const EVP_MD* sha256_md() {
  return g_sha256.get([] {
    const core::LibraryCall library;
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  });
}

// Owns one OpenSSL context that is used again for digest after digest: begin(), any number of
// update() calls, finish(). Copying is deleted because two owners would free the same context
// twice.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  DigestContext() {
    if (!ctx) throw std::bad_alloc();
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  using Digest = std::array<std::uint8_t, 32>;

  // Starting a digest looks its implementation up under OpenSSL's own process-wide locks.
  void begin() {
    // Obtained before the LibraryCall below is made: on first use sha256_md() makes one of its
    // own, and in this order the two do not nest.
    const EVP_MD* const md = sha256_md();
    const core::LibraryCall library;
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  void update(const void* data, std::size_t size) {
    // An empty view may hold a null pointer; skipping it leaves the digest unchanged, since no
    // bytes add nothing.
    if (size > 0) EVP_DigestUpdate(ctx, data, size);
  }
  Digest finish() {
    Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &length);
    return out;
  }
  Digest sha256(std::string_view data) {
    begin();
    update(data.data(), data.size());
    return finish();
  }
  // HMAC as the hash of the outer pad and an inner hash. The key fills a 64-byte block: a 70-byte
  // key is replaced by its 32-byte digest and 32 zeros follow, while a 20-byte key is kept and 44
  // zeros follow. Hashing a long key uses this same context, so it has to be done before the inner
  // digest begins.
  Digest hmac(std::string_view key, std::string_view message) {
    std::array<std::uint8_t, 64> block{};
    if (key.size() > block.size()) {
      const Digest hashed = sha256(key);
      std::memcpy(block.data(), hashed.data(), hashed.size());
    } else if (!key.empty()) {
      std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, 64> pad{};
    for (std::size_t i = 0; i < pad.size(); ++i)
      pad[i] = block[i] ^ 0x36;
    begin();
    update(pad.data(), pad.size());
    update(message.data(), message.size());
    const Digest inner = finish();
    for (std::size_t i = 0; i < pad.size(); ++i)
      pad[i] = block[i] ^ 0x5c;
    begin();
    update(pad.data(), pad.size());
    update(inner.data(), inner.size());
    return finish();
  }
};

// The raw 32 bytes, not hex, viewed in place: the digest must outlive the view, so don't pass a
// temporary whose view is kept.
std::string_view as_text(const DigestContext::Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Appends 64 lower-case digits, high half of each byte first: 0xA7 gives "a7".
void hex_to(std::string& out, const DigestContext::Digest& d) {
  for (std::uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
}

std::string hex(const DigestContext::Digest& d) {
  std::string out;
  out.reserve(64);
  hex_to(out, d);
  return out;
}

// --- URL ----------------------------------------------------------------------------------------

struct UrlParts {
  std::string host;  // with ":port" when the port is explicit and not the scheme's default
  std::string path;
  std::string query;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The HTTP layer hands the URL text to curl, which parses it with the same URL API and the same
// flags, so the path here is the path on the request line (dot segments removed).
UrlParts parse_url(std::string_view url) {
  // What the caller gets when curl has no handle to give or refuses the URL: the host "localhost"
  // with an empty path, which is signed as "/".
  UrlParts parts{"localhost", "", ""};
  CURLU* h = curl_url();
  if (!h) return parts;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(h, &curl_url_cleanup);
  // curl reads up to a terminating null, which a string_view does not promise.
  const std::string copy(url);
  if (curl_url_set(h, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return parts;
  // A part the URL lacks comes back as std::nullopt. The text curl allocates is copied and then
  // released with curl_free.
  auto get = [h](CURLUPart part, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  parts.host = lower_ascii(get(CURLUPART_HOST, 0).value_or(""));
  if (auto port = get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) parts.host += ":" + *port;
  parts.path = get(CURLUPART_PATH, 0).value_or("");
  parts.query = get(CURLUPART_QUERY, 0).value_or("");
  return parts;
}

// Splits at '&', encodes names and values afresh and sorts the pairs by name, then value. A name
// without '=' still gets one: "b=2&a&a=1" becomes "a=&a=1&b=2".
std::string canonical_query(std::string_view query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    // Only the first '=' divides name from value; a later one belongs to the value. Without any,
    // the npos passed to substr below takes the whole piece as the name.
    const std::size_t eq = piece.find('=');
    std::pair<std::string, std::string> p;
    // A query piece counts as its bytes: the receiving service decodes escapes before it
    // canonicalises, so "%2f" and "%2F" sign alike.
    encoding::percent_encode_to(p.first, encoding::percent_decode(piece.substr(0, eq)));
    if (eq != std::string_view::npos)
      encoding::percent_encode_to(p.second, encoding::percent_decode(piece.substr(eq + 1)));
    params.push_back(std::move(p));
    start = end + 1;
  }
  // Sorted after encoding, because the order SigV4 asks for is that of the encoded text.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

// --- headers ------------------------------------------------------------------------------------

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && is_space(v.front()))
    v.remove_prefix(1);
  while (!v.empty() && is_space(v.back()))
    v.remove_suffix(1);
  return v;
}

// Expects a name already in lower case. A caller's header of such a name is dropped, even a
// security token when the credentials have none.
bool signer_owned(std::string_view lower_name) {
  return lower_name == "host" || lower_name == "x-amz-date" ||
         lower_name == "x-amz-content-sha256" || lower_name == "x-amz-security-token";
}

// Runs of spaces become one, "a   b" giving "a b"; tabs are kept. Spaces at the ends are the
// caller's to trim.
void append_collapsed(std::string& out, std::string_view value) {
  bool space = false;
  for (char c : value) {
    if (c == ' ') {
      if (space) continue;
      space = true;
    } else {
      space = false;
    }
    out.push_back(c);
  }
}

// --- time ---------------------------------------------------------------------------------------

// "%Y%m%dT%H%M%SZ" of one instant.
std::string amz_date(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  std::string out;
  out.reserve(16);
  core::append_iso8601(out, core::utc_date_time(floor<seconds>(now).time_since_epoch().count()),
                       core::Iso8601::Basic);
  out.push_back('Z');
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  DigestContext ctx;
  return ctx.hmac(key, message);
}

std::string sha256_hex(std::string_view data) {
  DigestContext ctx;
  return hex(ctx.sha256(data));
}

// Returns the headers to send, with Authorization last. The body and the signed headers must go
// out as given here, since the receiver recomputes the signature from them.
HeaderList sign_sigv4(const AwsCredentials& credentials, std::string_view service,
                      const SigningRequest& request, std::chrono::system_clock::time_point now,
                      SigningTrace* trace) {
  DigestContext ctx;
  const UrlParts url = parse_url(request.url);
  const std::string request_time = amz_date(now);
  // The first eight characters, year to day. This is a view, so request_time must stay alive and
  // unchanged.
  const std::string_view date = std::string_view(request_time).substr(0, 8);
  const std::string payload_hash = hex(ctx.sha256(request.body));

  HeaderList pairs;
  pairs.reserve(4 + (request.headers ? request.headers->size() : 0));
  pairs.emplace_back("host", url.host);
  pairs.emplace_back("x-amz-content-sha256", payload_hash);
  pairs.emplace_back("x-amz-date", request_time);
  if (credentials.session_token)
    pairs.emplace_back("x-amz-security-token", *credentials.session_token);
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      std::string lower = lower_ascii(name);
      // Kept, a second value would be joined to the signer's own with a comma and change what is
      // signed.
      if (signer_owned(lower)) continue;
      pairs.emplace_back(std::move(lower), std::string(trim(value)));
    }
  }
  // Stable, so that values of a repeated header keep the caller's order, in which they are joined
  // below.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string canonical;
  canonical.reserve(512 + request.url.size());
  for (char c : request.method)
    canonical.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  canonical.push_back('\n');
  // The path is still escaped as on the request line and is escaped once more here, so "%20" is
  // signed as "%2520". An empty path counts as "/".
  if (url.path.empty())
    canonical.push_back('/');
  else
    encoding::percent_encode_to(canonical, url.path, encoding::PercentKeep::UnreservedAndSlash);
  canonical.push_back('\n');
  canonical += canonical_query(url.query);
  canonical.push_back('\n');
  std::string signed_headers;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const bool repeat = i > 0 && pairs[i].first == pairs[i - 1].first;
    if (repeat) {
      // Turns the line end of the previous value into a comma: "x-a" with 1 and then "x-a" with 2
      // make the single line "x-a:1,2", and the name is listed once in signed_headers.
      canonical.back() = ',';
    } else {
      if (!signed_headers.empty()) signed_headers.push_back(';');
      signed_headers += pairs[i].first;
      canonical += pairs[i].first;
      canonical.push_back(':');
    }
    // Only the signed text is collapsed; the returned header keeps its inner spaces.
    append_collapsed(canonical, pairs[i].second);
    canonical.push_back('\n');
  }
  // Each header line has ended with its own newline, so this one makes the blank line that closes
  // the header block.
  canonical.push_back('\n');
  canonical += signed_headers;
  canonical.push_back('\n');
  canonical += payload_hash;

  std::string scope;
  scope.reserve(date.size() + credentials.region.size() + service.size() + 16);
  scope.append(date)
      .append("/")
      .append(credentials.region)
      .append("/")
      .append(service)
      .append("/aws4_request");

  std::string to_sign;
  // The 67 are three newlines and the 64 hex digits of the canonical request's hash.
  to_sign.reserve(kAlgorithm.size() + request_time.size() + scope.size() + 67);
  to_sign.append(kAlgorithm)
      .append("\n")
      .append(request_time)
      .append("\n")
      .append(scope)
      .append("\n");
  hex_to(to_sign, ctx.sha256(canonical));

  // Each HMAC's raw result is the key of the next, over date, region, service and "aws4_request"
  // in that order. These must be the same values as in scope, or the receiver derives another key.
  std::string secret_key = "AWS4";
  secret_key += credentials.secret_access_key;
  const auto date_key = ctx.hmac(secret_key, date);
  std::fill(secret_key.begin(), secret_key.end(), '\0');
  const auto region_key = ctx.hmac(as_text(date_key), credentials.region);
  const auto service_key = ctx.hmac(as_text(region_key), service);
  const auto signing_key = ctx.hmac(as_text(service_key), "aws4_request");
  const auto signature = ctx.hmac(as_text(signing_key), to_sign);

  std::string authorization;
  authorization.reserve(200 + signed_headers.size());
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.access_key_id)
      .append("/")
      .append(scope)
      .append(", SignedHeaders=")
      .append(signed_headers)
      .append(", Signature=");
  hex_to(authorization, signature);
  // Added after signed_headers is complete, as the signature cannot cover the header that holds
  // it.
  pairs.emplace_back("Authorization", std::move(authorization));

  // Both texts may be moved out here because the signature has already been made from them.
  if (trace) {
    trace->canonical_request = std::move(canonical);
    trace->string_to_sign = std::move(to_sign);
  }
  return pairs;
}

HeaderList sign_sigv4(const AwsCredentials& credentials, std::string_view service,
                      const SigningRequest& request) {
  return sign_sigv4(credentials, service, request, std::chrono::system_clock::now());
}

// Matches the lower-case name sign_sigv4 writes. The signature still covers the host, so the
// request must go out with that same host value.
HeaderList without_host(HeaderList headers) {
  std::erase_if(headers, [](const auto& header) { return header.first == "host"; });
  return headers;
}

}  // namespace qelvo::aws
