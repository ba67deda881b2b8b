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

std::string redact_url_query(std::string_view text) {
  // Every recorded exchange's URL passes here: one without user information is not copied first.
  const auto span = userinfo_span(text);
  const std::string masked_url = span ? masked_userinfo(text, *span) : std::string();
  const std::string_view url = span ? std::string_view(masked_url) : text;
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::size_t end = url.find('#', q);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, q + 1));
  std::size_t pos = q + 1;
  while (pos <= end) {
    std::size_t amp = url.find('&', pos);
    if (amp == std::string_view::npos || amp > end) amp = end;
    const std::string_view param = url.substr(pos, amp - pos);
    const std::size_t eq = param.find('=');
    // The name is judged decoded: "api%5Fkey" is still a key.
    if (eq != std::string_view::npos &&
        core::is_sensitive_header(encoding::percent_decode_form(param.substr(0, eq)))) {
      out.append(param.substr(0, eq + 1)).append(core::kRedacted);
    } else {
      out.append(param);
    }
    if (amp < end) out.push_back('&');
    pos = amp + 1;
  }
  out.append(url.substr(end));
  return out;
}

}  // namespace qelvo::core
