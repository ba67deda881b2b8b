#include "core/encoding/redaction.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/encoding/ascii_case.hpp"
#include "core/encoding/media_type.hpp"
#include "core/encoding/percent.hpp"

namespace qelvo::encoding {

namespace {

// The bytes a needle can begin with, in either case.
constexpr std::array<bool, 256> kNeedleStarts = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("acpstACPST"))
    starts[static_cast<unsigned char>(c)] = true;
  return starts;
}();

}  // namespace

// Every header name of every recorded exchange, and every member name of a redacted body, passes
// here: it is judged as it stands, without a copy, in one pass, and only the positions whose
// letter begins a needle are tried against the needles that begin with it.
bool is_sensitive_header(std::string_view name) {
  const char* s = name.data();
  const std::size_t n = name.size();
  if ((n == 3 && lower_at(s, n, "key")) || (n == 20 && lower_at(s, n, "x-amz-security-token")))
    return true;
  // "auth" also covers "authorization"; "cookie" covers "set-cookie"; the rest catch credentials
  // under other spellings. Every needle is at least four bytes long.
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (!kNeedleStarts[static_cast<unsigned char>(s[i])]) continue;
    const char* p = s + i;
    const std::size_t left = n - i;
    switch (lower_ascii(*p)) {
      case 'a':
        if (lower_at(p, left, "auth")) return true;
        if (lower_at(p, left, "api") &&
            (lower_at(p + 3, left - 3, "key") || lower_at(p + 3, left - 3, "-key") ||
             lower_at(p + 3, left - 3, "_key")))
          return true;
        break;
      case 'c':
        if (lower_at(p, left, "cookie") || lower_at(p, left, "credential")) return true;
        break;
      case 'p':
        if (lower_at(p, left, "password")) return true;
        break;
      case 's':
        if (lower_at(p, left, "secret") || lower_at(p, left, "signature")) return true;
        break;
      case 't':
        if (lower_at(p, left, "token")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

constexpr std::string_view kMaskedUserinfo = "***";
constexpr std::size_t npos = std::string_view::npos;
// How many percent-decodings deep a parameter value is searched for a URL with credentials.
constexpr int kMaxDecodings = 3;

// Whether a query parameter of a URL carries a credential: a sensitive name, or one of the short
// names of signed URLs (Azure's SAS signature, the access key ids of S3's and Cloud Storage's
// older signatures) and of passwords in connection strings.
bool is_credential_parameter(std::string_view name) {
  if (is_sensitive_header(name)) return true;
  static constexpr std::string_view kShortNames[] = {"sig", "awsaccesskeyid", "googleaccessid",
                                                     "pwd", "passwd",         "pass"};
  for (std::string_view short_name : kShortNames)
    if (equals_ignoring_case(name, short_name)) return true;
  return false;
}

// The code unit of the JSON escape "\uXXXX" at `i`, or -1 when none stands there.
int unicode_escape_at(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t j = i + 2; j < i + 6; ++j) {
    const char c = s[j];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A slash as a URL quoted in a text may be written: '/' itself or the "\/" of JSON. Its length,
// or 0.
std::size_t slash_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '/') return 1;
  return s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/' ? 2 : 0;
}

// A separator of query parameters: '&', ';', a '?' inside the query (a URL nested in a value) or
// JSON's "\u0026". Its length, or 0.
std::size_t separator_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '&' || c == ';' || c == '?') return 1;
  return unicode_escape_at(s, i) == '&' ? 6 : 0;
}

// The bytes that put a "//" after them inside a path ("a//b") rather than before an authority.
bool is_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%' || c == '/';
}

// Where the authority that begins at `start` ends: at a slash, '?', '#', a backslash (which URL
// readers take for a slash) or the end.
std::size_t authority_end(std::string_view s, std::size_t start) {
  std::size_t i = start;
  while (i < s.size() && s[i] != '/' && s[i] != '?' && s[i] != '#' && s[i] != '\\')
    ++i;
  return i;
}

// A whole URL, or a run of free text that may be one.
enum class Form { Url, Text };

// The '@' that ends the user information at the start of a URL without "//": in a whole URL any
// "user@host" before the first slash; in free text only "user:password@host/..." (an e-mail
// address or "mailto:a@b" is no URL).
std::size_t leading_userinfo_end(std::string_view s, Form form) {
  const std::size_t end = authority_end(s, 0);
  const std::size_t at = s.substr(0, end).rfind('@');
  if (at == npos || at == 0) return npos;
  const std::string_view user = s.substr(0, at);
  if (form == Form::Url) {
    for (const char c : user)
      if (static_cast<unsigned char>(c) <= 0x20) return npos;
    return at;
  }
  const std::size_t colon = user.find(':');
  if (colon == npos || colon == 0 || colon + 1 == user.size() || slash_at(s, end) == 0) return npos;
  return at;
}

// Appends `s` with the user information of every authority in it masked: the one it begins with
// and the one after every "//" that stands outside a path ("scheme://", "=//", the start).
void append_masked_authorities(std::string& out, std::string_view s, Form form) {
  std::size_t copied = 0;
  std::size_t i = 0;
  if (const std::size_t at = leading_userinfo_end(s, form); at != npos) {
    out.append(kMaskedUserinfo);
    copied = i = at;
  }
  while (i < s.size()) {
    const std::size_t first = slash_at(s, i);
    const std::size_t second = first != 0 ? slash_at(s, i + first) : 0;
    if (second == 0 || (i > 0 && is_path_byte(s[i - 1]))) {
      ++i;
      continue;
    }
    const std::size_t start = i + first + second;
    const std::size_t end = authority_end(s, start);
    if (const std::size_t at = s.substr(start, end - start).rfind('@'); at != npos) {
      out.append(s.substr(copied, start - copied));
      out.append(kMaskedUserinfo);
      copied = start + at;
    }
    i = end;
  }
  out.append(s.substr(copied));
}

std::optional<std::string> redact_text(std::string_view text, int decodings);

// A value that is itself a percent-encoded URL with credentials ("next=https%3A%2F%2Fu%3Ap%40h"),
// encoded once or more.
bool holds_encoded_credentials(std::string_view value, int decodings) {
  std::string decoded(value);
  for (int level = decodings; level < kMaxDecodings && decoded.find('%') != npos; ++level) {
    std::string next = percent_decode(decoded);
    if (next == decoded) return false;
    if (redact_text(next, level + 1)) return true;
    decoded = std::move(next);
  }
  return false;
}

// Appends `params` ("a=1&b=2") with the value of every credential parameter masked.
void append_masked_parameters(std::string& out, std::string_view params, int decodings) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = pos;
    std::size_t separator = 0;
    while (end < params.size() && (separator = separator_at(params, end)) == 0)
      ++end;
    const std::string_view param = params.substr(pos, end - pos);
    const std::size_t eq = param.find('=');
    if (eq == npos) {
      out.append(param);
    } else {
      // The name is judged decoded: "api%5Fkey" is still a key.
      const std::string_view name = param.substr(0, eq);
      const bool encoded = name.find_first_of("%+") != npos;
      const std::string_view value = param.substr(eq + 1);
      const bool masked = encoded ? is_credential_parameter(percent_decode_form(name))
                                  : is_credential_parameter(name);
      out.append(param.substr(0, eq + 1));
      out.append(masked || holds_encoded_credentials(value, decodings) ? kRedacted : value);
    }
    if (end >= params.size()) return;
    out.append(params.substr(end, separator));
    pos = end + separator;
  }
}

// Appends `url` with the parameters of its query and fragment masked (a token handed back in the
// fragment, "#access_token=...", is one as in the query).
void append_masked_query(std::string& out, std::string_view url, int decodings) {
  const std::size_t q = url.find('?');
  const std::size_t hash = url.find('#');
  const std::size_t query_end = hash == npos ? url.size() : hash;
  if (q != npos && q < query_end) {
    out.append(url.substr(0, q + 1));
    append_masked_parameters(out, url.substr(q + 1, query_end - q - 1), decodings);
  } else {
    out.append(url.substr(0, query_end));
  }
  if (hash != npos) {
    out.push_back('#');
    append_masked_parameters(out, url.substr(hash + 1), decodings);
  }
}

std::string redact_one(std::string_view url, Form form, int decodings) {
  std::string authorities;
  if (url.find('@') != npos) {
    authorities.reserve(url.size());
    append_masked_authorities(authorities, url, form);
    url = authorities;
  }
  if (url.find_first_of("?#") == npos) return std::string(url);
  std::string out;
  out.reserve(url.size());
  append_masked_query(out, url, decodings);
  return out;
}

// The length of the bytes at `i` that end a URL quoted in a text, or 0 when the URL goes on: white
// space, controls, ASCII quotes, angle brackets, a backtick, the typographic quotes, and a
// backslash unless it begins a JSON escape of a byte a URL holds ("\/", "\u0026").
std::size_t url_end_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') return 1;
  if (c == '\\') {
    if (i + 1 < s.size() && s[i + 1] == '/') return 0;
    const int unit = unicode_escape_at(s, i);
    const bool ends = unit < 0 || unit <= 0x20 || unit == '"' || unit == '\'' || unit == '<' ||
                      unit == '>' || unit == '`' || unit == '\\' || unit == 0xAB || unit == 0xBB ||
                      (unit >= 0x2018 && unit <= 0x201D);
    return ends ? 1 : 0;
  }
  const auto at = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  // « » and ‘ ’ “ ” in UTF-8.
  if (c == 0xC2 && (at(1) == 0xAB || at(1) == 0xBB)) return 2;
  if (c == 0xE2 && at(1) == 0x80 && at(2) >= 0x98 && at(2) <= 0x9D) return 3;
  return 0;
}

// Punctuation that ends a sentence rather than the URL before it.
bool is_trailing_punctuation(char c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == ')';
}

// `text` with every URL in it redacted; nullopt when nothing changes.
std::optional<std::string> redact_text(std::string_view text, int decodings) {
  // Without an '@' there is no user information, without '?' or '#' no parameter.
  if (text.find_first_of("@?#") == npos) return std::nullopt;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t stop = url_end_at(text, i); stop != 0) {
      i += stop;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && url_end_at(text, i) == 0)
      ++i;
    std::size_t end = i;
    while (start < end && text[start] == '(')
      ++start;
    while (end > start && is_trailing_punctuation(text[end - 1]))
      --end;
    const std::string_view run = text.substr(start, end - start);
    if (run.find_first_of("@?#") == npos) continue;
    std::string shown = redact_one(run, Form::Text, decodings);
    if (shown == run) continue;
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, start - copied));
    out.append(shown);
    copied = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
  // Every recorded exchange's URL passes here: one without '@', '?' or '#' is copied at once.
  if (url.find_first_of("@?#") == npos) return std::string(url);
  return redact_one(url, Form::Url, 0);
}

std::string redact_urls_in_text(std::string_view text) {
  std::optional<std::string> shown = redact_text(text, 0);
  return shown ? std::move(*shown) : std::string(text);
}

void redact_urls_in_place(std::string& text) {
  if (std::optional<std::string> shown = redact_text(text, 0)) text = std::move(*shown);
}

}  // namespace qelvo::encoding
