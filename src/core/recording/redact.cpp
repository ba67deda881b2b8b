#include "core/recording/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/encoding/ascii_case.hpp"
#include "core/encoding/percent.hpp"

namespace qelvo::core {

namespace {

using encoding::lower_ascii;
using encoding::lower_at;

// The bytes a needle can begin with, in either case.
constexpr std::array<bool, 256> kNeedleStarts = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("acpstACPST"))
    starts[static_cast<unsigned char>(c)] = true;
  return starts;
}();

// A name lower-cased on the stack when it fits (every real one does), in a string otherwise.
class LowerName {
 public:
  explicit LowerName(std::string_view name) : size_(name.size()) {
    if (size_ > sizeof small_) {
      big_.assign(name);
      data_ = big_.data();
    }
    for (std::size_t i = 0; i < size_; ++i)
      data_[i] = lower_ascii(name[i]);
  }
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;

  char* data() noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  char small_[64];
  std::string big_;
  char* data_ = small_;
  std::size_t size_;
};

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

bool is_sensitive_json_key(std::string_view name) {
  if (!is_sensitive_header(name)) return false;
  LowerName lower(name);
  const std::string_view text = lower.view();
  std::size_t found = text.find("token");
  if (found == std::string_view::npos) return true;
  const bool ends_with_token = text.ends_with("token");
  // Without the token rule, would another rule still hold? Each "token" becomes "t_k_n".
  for (; found != std::string_view::npos; found = text.find("token", found + 5)) {
    lower.data()[found + 1] = '_';
    lower.data()[found + 3] = '_';
  }
  return is_sensitive_header(lower.view()) || ends_with_token;
}

void redact_json_in_place(json::Value& value) {
  if (value.is_object()) {
    for (json::Member& member : value.as_object()) {
      if (is_sensitive_json_key(member.key)) {
        member.value = json::Value(kRedacted);
      } else {
        redact_json_in_place(member.value);
      }
    }
  } else if (value.is_array()) {
    for (json::Value& element : value.as_array())
      redact_json_in_place(element);
  }
}

json::Value redact_json_value(const json::Value& value) {
  json::Value out = value;
  redact_json_in_place(out);
  return out;
}

namespace {

// Where the user information of the URL's authority begins (after "://") and where its '@' is;
// nullopt when it has none.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  return std::pair{start, at};
}

// The URL with the user information at `span` masked.
std::string masked_userinfo(std::string_view url, std::pair<std::size_t, std::size_t> span) {
  std::string out(url.substr(0, span.first));
  out.append("***");
  out.append(url.substr(span.second));
  return out;
}

}  // namespace

std::string without_userinfo(std::string_view url) {
  const auto span = userinfo_span(url);
  return span ? masked_userinfo(url, *span) : std::string(url);
}

namespace {

// Whether a query parameter of a URL carries a credential: a sensitive name, or one of the short
// names of signed URLs (Azure's SAS signature, the access key ids of S3's and Cloud Storage's
// older signatures).
bool is_credential_parameter(std::string_view name) {
  if (is_sensitive_header(name)) return true;
  const LowerName lower(name);
  const std::string_view text = lower.view();
  return text == "sig" || text == "awsaccesskeyid" || text == "googleaccessid";
}

// Appends `params` ("a=1&b=2") with the value of every credential parameter masked.
void append_masked_parameters(std::string& out, std::string_view params) {
  std::size_t pos = 0;
  while (pos <= params.size()) {
    std::size_t amp = params.find('&', pos);
    if (amp == std::string_view::npos) amp = params.size();
    const std::string_view param = params.substr(pos, amp - pos);
    const std::size_t eq = param.find('=');
    // The name is judged decoded: "api%5Fkey" is still a key.
    if (eq != std::string_view::npos &&
        is_credential_parameter(encoding::percent_decode_form(param.substr(0, eq)))) {
      out.append(param.substr(0, eq + 1)).append(kRedacted);
    } else {
      out.append(param);
    }
    if (amp < params.size()) out.push_back('&');
    pos = amp + 1;
  }
}

// The bytes a URL scheme is made of.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where a URL quoted in a text ends.
bool ends_url(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '`';
}

}  // namespace

std::string redact_url(std::string_view text) {
  // Every recorded exchange's URL passes here: one without user information is not copied first.
  const auto span = userinfo_span(text);
  const std::string masked_url = span ? masked_userinfo(text, *span) : std::string();
  const std::string_view url = span ? std::string_view(masked_url) : text;
  const std::size_t q = url.find('?');
  const std::size_t hash = url.find('#');
  if (q == std::string_view::npos && hash == std::string_view::npos) return std::string(url);
  // A token handed back in the fragment ("#access_token=...") is masked as one in the query is.
  const std::size_t query_end = hash == std::string_view::npos ? url.size() : hash;
  std::string out;
  out.reserve(url.size());
  if (q != std::string_view::npos && q < query_end) {
    out.append(url.substr(0, q + 1));
    append_masked_parameters(out, url.substr(q + 1, query_end - q - 1));
  } else {
    out.append(url.substr(0, query_end));
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    append_masked_parameters(out, url.substr(hash + 1));
  }
  return out;
}

std::string redact_urls_in_text(std::string_view text) {
  std::size_t found = text.find("://");
  if (found == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (found != std::string_view::npos) {
    std::size_t start = found;
    while (start > copied && is_scheme_char(text[start - 1]))
      --start;
    std::size_t end = found + 3;
    while (end < text.size() && !ends_url(text[end]))
      ++end;
    if (start == found) {  // "://" with no scheme before it is no URL
      found = text.find("://", found + 3);
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out.append(redact_url(text.substr(start, end - start)));
    copied = end;
    found = text.find("://", end);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qelvo::core
