#include "core/encoding/redaction.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/encoding/ascii_case.hpp"
#include "core/encoding/percent.hpp"
#include "core/encoding/utf8_text.hpp"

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
// How many percent-decodings deep a text is searched for a URL with credentials.
constexpr int kMaxDecodings = 3;

// The words a parameter name is read in. A name run together from several ("apikey",
// "sessionid", "awsaccesskeyid") is read as the words it is made of, which is why the words that
// only qualify a credential are here too.
struct NameWord {
  std::string_view text;
  bool credential;
};
constexpr NameWord kNameWords[] = {
    {"key", true},      {"secret", true},        {"token", true},
    {"password", true}, {"passwd", true},        {"pwd", true},
    {"pw", true},       {"pass", true},          {"passphrase", true},
    {"passcode", true}, {"signature", true},     {"sig", true},
    {"sign", true},     {"credential", true},    {"credentials", true},
    {"session", true},  {"sid", true},           {"auth", true},
    {"oauth", true},    {"authorization", true}, {"authorisation", true},
    {"cookie", true},   {"jwt", true},           {"otp", true},
    {"totp", true},     {"hotp", true},          {"hmac", true},
    {"ticket", true},   {"verifier", true},      {"pin", true},
    {"access", false},  {"account", false},      {"admin", false},
    {"amz", false},     {"api", false},          {"app", false},
    {"aws", false},     {"bearer", false},       {"bot", false},
    {"client", false},  {"consumer", false},     {"csrf", false},
    {"db", false},      {"dev", false},          {"goog", false},
    {"google", false},  {"id", false},           {"master", false},
    {"primary", false}, {"private", false},      {"refresh", false},
    {"sas", false},     {"secondary", false},    {"security", false},
    {"service", false}, {"shared", false},       {"signing", false},
    {"storage", false}, {"subscription", false}, {"user", false},
    {"x", false},       {"xsrf", false},
};

// Credential words that make the word they end one, whatever stands before them in it
// ("mytoken", "oldpassword", "mapsapikey", and the session ids of web frameworks, "PHPSESSID",
// "JSESSIONID"). The short ones ("key", "sig", "sign", "pw", "sid", "pass", "auth") count only
// after known words, so that a "monkey", a "bypass", a "design" or an "author" stays what it is;
// and a word that goes on past one ("tokenizer", "secretary", "signed", and plurals: "tokens" and
// "keys" are counts) is another word.
constexpr std::string_view kStems[] = {
    "token",      "secret",      "password", "passwd", "pwd",           "passphrase", "signature",
    "credential", "credentials", "cookie",   "apikey", "authorization", "sessid",     "sessionid"};

// Which known words and stems begin with each letter, as bit sets: a word is tried only where
// its first letter stands.
struct WordStarts {
  std::uint64_t words = 0;
  std::uint16_t stems = 0;
};
static_assert(std::size(kNameWords) <= 64 && std::size(kStems) <= 16);
constexpr std::array<WordStarts, 26> kWordStarts = [] {
  std::array<WordStarts, 26> starts{};
  for (std::size_t i = 0; i < std::size(kNameWords); ++i)
    starts[static_cast<std::size_t>(kNameWords[i].text[0] - 'a')].words |= std::uint64_t{1} << i;
  for (std::size_t i = 0; i < std::size(kStems); ++i)
    starts[static_cast<std::size_t>(kStems[i][0] - 'a')].stems |=
        static_cast<std::uint16_t>(1U << i);
  return starts;
}();

// What a reading of a word has found by a position: that it got there, that a credential word
// came before, that the last word was "access" (an access id names a key: "GoogleAccessId").
enum : std::uint8_t { kReached = 1, kCredential = 2, kAfterAccess = 4 };

// The state at the end of `word`, read from `start`: every way of splitting it into known words,
// at once, position by position.
std::uint8_t read_word(std::string_view word, std::uint8_t start) {
  // Names are short: the states of a longer word than the buffer holds are kept on the heap.
  std::array<std::uint8_t, 64> buffer{};
  std::vector<std::uint8_t> heap;
  std::uint8_t* states = buffer.data();
  if (word.size() >= buffer.size()) {
    heap.assign(word.size() + 1, 0);
    states = heap.data();
  }
  states[0] = start;
  for (std::size_t j = 0; j < word.size(); ++j) {
    const std::string_view rest = word.substr(j);
    const WordStarts& starts = kWordStarts[static_cast<std::size_t>(lower_ascii(word[j]) - 'a')];
    for (unsigned bits = starts.stems; bits != 0; bits &= bits - 1) {
      const std::string_view stem = kStems[std::countr_zero(bits)];
      if (lower_at(rest, stem)) states[j + stem.size()] |= kReached | kCredential;
    }
    const std::uint8_t here = states[j];
    if ((here & kReached) == 0) continue;
    for (std::uint64_t bits = starts.words; bits != 0; bits &= bits - 1) {
      const NameWord& known = kNameWords[std::countr_zero(bits)];
      if (!lower_at(rest, known.text)) continue;
      auto next = static_cast<std::uint8_t>(kReached | (here & kCredential));
      if (known.credential || (known.text == "id" && (here & kAfterAccess) != 0))
        next |= kCredential;
      if (known.text == "access") next |= kAfterAccess;
      states[j + known.text.size()] |= next;
    }
  }
  return states[word.size()];
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// Whether a new word begins at `i` of a run of letters: "sessionKey" at 'K', "AWSAccess" at the
// second 'A'.
bool word_starts_at(std::string_view name, std::size_t i) {
  if (!is_upper(name[i])) return false;
  if (!is_upper(name[i - 1])) return true;
  return i + 1 < name.size() && is_ascii_letter(name[i + 1]) && !is_upper(name[i + 1]);
}

bool is_word(std::string_view word, std::string_view known) {
  return word.size() == known.size() && lower_at(word, known);
}

// Words that name no credential alone but do after the word before them: the device flow's
// "device_code", a one-time "verification_code" or "mfa_code", and single sign-on's signed
// assertion, "SAMLResponse". A name that holds "code" after other words ("error_code",
// "country_code", "user_code") names none.
constexpr std::pair<std::string_view, std::string_view> kCredentialPairs[] = {
    {"device", "code"}, {"verification", "code"}, {"mfa", "code"}, {"saml", "response"}};

// Whether a URL parameter's name names a credential. The name is split into words at every byte
// that is no ASCII letter ('-', '_', digits) and where the case changes, and holds a credential
// when one of its words does, or two words of a pair above follow each other. OAuth hands its
// authorization code back as "code" alone. (PKCE's "code_verifier" is a credential by its other
// word.)
bool is_credential_parameter(std::string_view name) {
  if (is_word(name, "code")) return true;
  std::uint8_t carried = kReached;
  std::string_view previous;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_ascii_letter(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < name.size() && is_ascii_letter(name[end]) && !word_starts_at(name, end))
      ++end;
    const std::string_view word = name.substr(i, end - i);
    for (const auto& [first, second] : kCredentialPairs)
      if (is_word(word, second) && is_word(previous, first)) return true;
    previous = word;
    const std::uint8_t state = read_word(word, carried);
    if ((state & kCredential) != 0) return true;
    carried = static_cast<std::uint8_t>(kReached | (state & kAfterAccess));
    i = end;
  }
  return false;
}

// A text as it is read, and where each of its bytes came from: `at[i]` is the offset in the
// source of what byte i was read from, `at[text.size()]` the source's size.
struct Reading {
  std::string text;
  std::vector<std::size_t> at;

  explicit Reading(std::size_t source_size) {
    text.reserve(source_size);
    at.reserve(source_size + 1);
  }
  void take(char c, std::size_t from) {
    text.push_back(c);
    at.push_back(from);
  }
};

// The code unit of the JSON escape "\uXXXX" at `i`, or -1 when none stands there.
int unicode_escape_at(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t j = i + 2; j < i + 6; ++j) {
    const int digit = hex_value(s[j]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A byte a URL holds as it is: visible ASCII but the quotes, angle brackets, backtick and
// backslash that end one in a text.
bool is_url_byte(int c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '<' && c != '>' && c != '`' &&
         c != '\\';
}

// The byte of the HTML character reference at `i` ("&#64;", "&#x40;", "&commat;", "&amp;") and
// the reference's length, when it stands for a URL byte; {0, 0} otherwise.
std::pair<char, std::size_t> html_reference_at(std::string_view s, std::size_t i) {
  if (s[i] != '&') return {0, 0};
  const std::size_t semicolon = s.substr(i, 10).find(';');
  if (semicolon == npos || semicolon < 3) return {0, 0};
  const std::string_view body = s.substr(i + 1, semicolon - 1);
  int value = -1;
  if (body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    value = 0;
    for (const char c : body.substr(hex ? 2 : 1)) {
      const int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (digit < 0 || value > 0xFF) return {0, 0};
      value = value * (hex ? 16 : 10) + digit;
    }
    if (body.size() == (hex ? 2U : 1U)) return {0, 0};
  } else {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'},   {"commat", '@'}, {"sol", '/'}, {"colon", ':'},
        {"quest", '?'}, {"equals", '='}, {"num", '#'}};
    for (const auto& [name, byte] : kNamed)
      if (body == name) value = byte;
  }
  if (!is_url_byte(value)) return {0, 0};
  return {static_cast<char>(value), semicolon + 1};
}

// `text` read through the escapes `escape_at(text, i)` finds, each as the byte it stands for and
// its length ({0, 0} where none begins); nothing when it holds none.
template <class EscapeAt>
std::optional<Reading> read_through(std::string_view text, EscapeAt escape_at) {
  // Most texts searched hold no escape ('&' is common in queries): nothing is copied for them.
  std::size_t first = 0;
  while (first < text.size() && escape_at(text, first).second == 0)
    ++first;
  if (first == text.size()) return std::nullopt;
  Reading read(text.size());
  for (std::size_t i = 0; i < first; ++i)
    read.take(text[i], i);
  for (std::size_t i = first; i < text.size();) {
    const auto [byte, length] = escape_at(text, i);
    read.take(length != 0 ? byte : text[i], i);
    i += length != 0 ? length : 1;
  }
  read.at.push_back(text.size());
  return read;
}

// `run` with the escapes a URL is quoted in read as the bytes they stand for: JSON's "\/" and
// "\uXXXX", HTML's character references. Nothing when it holds none.
std::optional<Reading> read_escapes(std::string_view run) {
  return read_through(run, [](std::string_view s, std::size_t i) -> std::pair<char, std::size_t> {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/') return {'/', 2};
    if (const int unit = unicode_escape_at(s, i); is_url_byte(unit))
      return {static_cast<char>(unit), 6};
    return html_reference_at(s, i);
  });
}

// `text` percent-decoded once; nothing when it holds no "%XX".
std::optional<Reading> read_percent(std::string_view text) {
  return read_through(text, [](std::string_view s, std::size_t i) -> std::pair<char, std::size_t> {
    if (s[i] != '%' || i + 2 >= s.size()) return {0, 0};
    const int high = hex_value(s[i + 1]);
    const int low = hex_value(s[i + 2]);
    if (high < 0 || low < 0) return {0, 0};
    return {static_cast<char>(high * 16 + low), 3};
  });
}

// The bytes [begin, end) of a text shown as `with`.
struct Mask {
  std::size_t begin;
  std::size_t end;
  std::string_view with;
};
using Masks = std::vector<Mask>;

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

// Whether `host` ends in a port (":8443"), after a name or a bracketed address.
bool has_port(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon == npos || colon == 0 || colon + 1 == host.size() || host[colon - 1] == ':')
    return false;
  for (const char c : host.substr(colon + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole URL, or a run of free text that may be one.
enum class Form { Url, Text };

// The '@' that ends the user information at the start of a URL without "//": in a whole URL any
// "user@host" before the first slash; in free text only "user:password@host" followed by a path
// or with a port (an e-mail address or "mailto:a@b" is no URL).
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
  if (colon == npos || colon == 0 || colon + 1 == user.size()) return npos;
  const bool path = end < s.size() && s[end] == '/';
  return path || has_port(s.substr(at + 1, end - at - 1)) ? at : npos;
}

// The user information of every authority in `s`: the one it begins with and the one after
// every "//" that stands outside a path ("scheme://", "=//", the start).
void mask_authorities(std::string_view s, Form form, Masks& out) {
  std::size_t i = 0;
  if (const std::size_t at = leading_userinfo_end(s, form); at != npos) {
    out.push_back({0, at, kMaskedUserinfo});
    i = at;
  }
  while (i < s.size()) {
    if (s[i] != '/' || i + 1 >= s.size() || s[i + 1] != '/' || (i > 0 && is_path_byte(s[i - 1]))) {
      ++i;
      continue;
    }
    const std::size_t start = i + 2;
    const std::size_t end = authority_end(s, start);
    if (const std::size_t at = s.substr(start, end - start).rfind('@'); at != npos)
      out.push_back({start, start + at, kMaskedUserinfo});
    i = end;
  }
}

// A separator of query parameters: '&', ';', or a '?' inside the query (a URL nested in a value).
bool is_separator(char c) {
  return c == '&' || c == ';' || c == '?';
}

// Whether `name` ends in the word "count", alone or after another ("key_count", "tokenCount").
bool ends_in_count(std::string_view name) {
  if (name.size() < 5 || !lower_at(name.substr(name.size() - 5), "count")) return false;
  const std::size_t at = name.size() - 5;
  return at == 0 || !is_ascii_letter(name[at - 1]) || (name[at] == 'C' && !is_upper(name[at - 1]));
}

// Whether `value` is a decimal number, as a count is written.
bool is_decimal(std::string_view value) {
  return !value.empty() && value.size() <= 20 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value s[value, end) of the parameter whose name is s[name, value - 1), when the name names
// a credential. A count of credentials ("token_count=12") holds none: a name that ends in the
// word "count" with a decimal value is left as it is, and with any other value masked.
void mask_parameter(std::string_view s, std::size_t name, std::size_t value, std::size_t end,
                    Masks& out) {
  // The name is judged decoded: "api%5Fkey" is still a key.
  const std::string_view raw = s.substr(name, value - 1 - name);
  const std::string decoded = raw.find_first_of("%+") != npos ? percent_decode_form(raw) : "";
  const std::string_view judged = decoded.empty() ? raw : std::string_view(decoded);
  if (!is_credential_parameter(judged)) return;
  if (ends_in_count(judged) && is_decimal(s.substr(value, end - value))) return;
  out.push_back({value, end, kRedacted});
}

// The value of every credential parameter among the parameters s[from, to) ("a=1&b=2").
void mask_parameters(std::string_view s, std::size_t from, std::size_t to, Masks& out) {
  std::size_t pos = from;
  for (;;) {
    std::size_t end = pos;
    while (end < to && !is_separator(s[end]))
      ++end;
    if (const std::size_t eq = s.substr(pos, end - pos).find('='); eq != npos)
      mask_parameter(s, pos, pos + eq + 1, end, out);
    if (end >= to) return;
    pos = end + 1;
  }
}

// The value of every credential parameter of the path s[from, to): a segment's parameters follow
// it after ';' ("/app;jsessionid=...", "/r;v=1;token=..."), each up to the next ';' or '/'.
void mask_path_parameters(std::string_view s, std::size_t from, std::size_t to, Masks& out) {
  for (std::size_t pos = s.find(';', from); pos < to; pos = s.find(';', pos)) {
    const std::size_t start = pos + 1;
    pos = start;
    while (pos < to && s[pos] != ';' && s[pos] != '/')
      ++pos;
    if (const std::size_t eq = s.substr(start, pos - start).find('='); eq != npos)
      mask_parameter(s, start, start + eq + 1, pos, out);
  }
}

// The credentials of the URL `s`, read as it stands: its user information, the parameters of its
// path (a servlet's session, ";jsessionid=..."), and those of its query and fragment (a token
// handed back in the fragment, "#access_token=...", is one as in the query).
void mask_url(std::string_view s, Form form, Masks& out) {
  if (s.find('@') != npos) mask_authorities(s, form, out);
  const std::size_t q = s.find('?');
  const std::size_t hash = s.find('#');
  const std::size_t query_end = hash == npos ? s.size() : hash;
  const std::size_t path_end = std::min(q, query_end);
  // The path begins at the first slash: a ';' before any is none of a path's ("a=1;b=2").
  if (const std::size_t slash = s.find('/'); slash < path_end)
    mask_path_parameters(s, slash, path_end, out);
  if (q != npos && q < query_end) mask_parameters(s, q + 1, query_end, out);
  if (hash != npos) mask_parameters(s, hash + 1, s.size(), out);
}

// The length of the bytes at `i` that end a URL quoted in a text, or 0 when the URL goes on: white
// space, controls, ASCII quotes, angle brackets, a backtick, the typographic quotes, an ellipsis,
// and a backslash unless it begins a JSON escape of a byte a URL holds ("\/", "\u0026").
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
  // « » and ‘ ’ “ ” in UTF-8, and the ellipsis that marks a text cut short (no URL holds one
  // unencoded).
  if (c == 0xC2 && (at(1) == 0xAB || at(1) == 0xBB)) return 2;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x98 && at(2) <= 0x9D) || at(2) == 0xA6)) return 3;
  return 0;
}

// Calls `each(start, end)` for every run of `text` that may be a URL: the bytes between those
// that end one.
template <class Each>
void for_each_run(std::string_view text, Each&& each) {
  // The bytes that neither end a URL nor may begin what ends one, passed without a closer look.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned c = 0x21; c < 256; ++c)
      plain[c] = c != '"' && c != '\'' && c != '<' && c != '>' && c != '`' && c != '\\' &&
                 c != 0xC2 && c != 0xE2;
    return plain;
  }();
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t stop = url_end_at(text, i); stop != 0) {
      i += stop;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() &&
           (kPlain[static_cast<unsigned char>(text[i])] || url_end_at(text, i) == 0))
      ++i;
    each(start, i);
  }
}

// Punctuation that ends a sentence rather than the URL before it.
bool is_trailing_punctuation(char c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == ')';
}

// Calls `each(start, end)` for every run of `text` that may be a URL, less the brackets and the
// punctuation of the sentence around it.
template <class Each>
void for_each_url(std::string_view text, Each&& each) {
  for_each_run(text, [&](std::size_t start, std::size_t end) {
    while (start < end && text[start] == '(')
      ++start;
    while (end > start && is_trailing_punctuation(text[end - 1]))
      --end;
    each(start, end);
  });
}

// The bytes a URL's credentials show in a text by: the ones that begin user information, a path
// parameter, a query or a fragment, and those that begin an escape of one ('%', a backslash,
// '&'). A text is searched
// only for the signs it holds, found in one pass over it.
enum : std::uint8_t {
  kUrlSigns = 1,     // '@', '?', '#', ';'
  kPercentSign = 2,  // '%'
  kEscapeSigns = 4,  // a backslash, '&'
};
constexpr std::array<std::uint8_t, 256> kSignOf = [] {
  std::array<std::uint8_t, 256> signs{};
  for (const char c : std::string_view("@?#;"))
    signs[static_cast<unsigned char>(c)] = kUrlSigns;
  signs['%'] = kPercentSign;
  signs['\\'] = signs['&'] = kEscapeSigns;
  return signs;
}();

std::uint8_t signs_in(std::string_view s) {
  std::uint8_t signs = 0;
  for (const char c : s)
    signs |= kSignOf[static_cast<unsigned char>(c)];
  return signs;
}

void mask_text(std::string_view text, int decodings, Masks& out);

// Adds `found`, positions in `read`, to `out` as positions of what `read` was read from, shifted
// by `offset`.
void add_read(const Masks& found, const Reading& read, std::size_t offset, Masks& out) {
  for (const Mask& mask : found)
    out.push_back({offset + read.at[mask.begin], offset + read.at[mask.end], mask.with});
}

// The credentials of `url` as it reads once its escapes are read, `offset` bytes into the text:
// as it stands, and percent-decoded (a URL quoted whole in encoded form, or held in a parameter),
// up to kMaxDecodings deep.
void mask_read(std::string_view url, Form form, int decodings, std::size_t offset, Masks& out) {
  const std::uint8_t signs = signs_in(url);
  if ((signs & kUrlSigns) != 0) {
    const std::size_t first = out.size();
    mask_url(url, form, out);
    for (std::size_t k = first; k < out.size(); ++k) {
      out[k].begin += offset;
      out[k].end += offset;
    }
  }
  if (decodings >= kMaxDecodings || (signs & kPercentSign) == 0) return;
  const std::optional<Reading> decoded = read_percent(url);
  if (!decoded) return;
  Masks inner;
  mask_text(decoded->text, decodings + 1, inner);
  add_read(inner, *decoded, offset, out);
}

// The credentials of a URL or a run of text that may be one, `offset` bytes into the text, read
// through the escapes it is quoted in.
void mask_run(std::string_view run, Form form, int decodings, std::size_t offset, Masks& out) {
  const std::uint8_t signs = signs_in(run);
  if (signs == 0) return;
  std::optional<Reading> escaped;
  if ((signs & kEscapeSigns) != 0) escaped = read_escapes(run);
  if (!escaped) return mask_read(run, form, decodings, offset, out);
  Masks found;
  mask_read(escaped->text, form, decodings, 0, found);
  add_read(found, *escaped, offset, out);
}

// The credentials of every URL quoted in `text`.
void mask_text(std::string_view text, int decodings, Masks& out) {
  for_each_url(text, [&](std::size_t start, std::size_t end) {
    mask_run(text.substr(start, end - start), Form::Text, decodings, start, out);
  });
}

// The masks of `text` that change it, in order, overlapping ones as one (a parameter's
// "[REDACTED]" holds what it covers).
Masks changes(std::string_view text, Masks& masks) {
  std::stable_sort(masks.begin(), masks.end(),
                   [](const Mask& a, const Mask& b) { return a.begin < b.begin; });
  Masks merged;
  for (const Mask& mask : masks) {
    if (!merged.empty() && (mask.begin < merged.back().end || mask.begin == merged.back().begin)) {
      Mask& last = merged.back();
      last.end = std::max(last.end, mask.end);
      if (mask.with == kRedacted) last.with = kRedacted;
    } else {
      merged.push_back(mask);
    }
  }
  std::erase_if(merged, [&](const Mask& mask) {
    return text.substr(mask.begin, mask.end - mask.begin) == mask.with;
  });
  return merged;
}

// `text` with `changes` (ordered, apart) applied.
std::string applied(std::string_view text, const Masks& changes) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t copied = 0;
  for (const Mask& mask : changes) {
    out.append(text.substr(copied, mask.begin - copied));
    out.append(mask.with);
    copied = mask.end;
  }
  out.append(text.substr(copied));
  return out;
}

// How many times a URL is masked at most. Its parts are found at once, each in the URL as it
// was given, and a masked part can hold a byte that split another part: the '&' of user
// information, the backslash that ended an authority inside a value, a "%2F" that one reading
// took for a slash. A masked URL is read again until nothing changes, which costs a second pass
// over the runs that had something to mask and nothing elsewhere; a URL still changing after
// these passes is read once more and shown masked from its first change on.
constexpr int kMaxPasses = 4;

// `url` masked until nothing changes; nothing when nothing does.
std::optional<std::string> mask_url_until_stable(std::string_view url, Form form) {
  std::optional<std::string> shown;
  for (int pass = 0;; ++pass) {
    const std::string_view current = shown ? std::string_view(*shown) : url;
    Masks found;
    mask_run(current, form, 0, 0, found);
    const Masks masks = changes(current, found);
    if (masks.empty()) break;
    if (pass == kMaxPasses) {
      // Still growing after every pass: readings that end a value at different separators ('/' of a
      // path parameter, '&' of a query) each take one more separator into its mask a pass, as many
      // passes as the value holds separators. All from the first mask to the end of the run is
      // shown as one, which a further pass leaves as it is.
      std::string rest(current.substr(0, masks.front().begin));
      rest.append(kRedacted);
      shown = std::move(rest);
      break;
    }
    shown = applied(current, masks);
  }
  return shown;
}

// `text` with every URL in it masked; nothing when nothing changes. Masks stay inside the run
// they were found in, so each run is masked apart.
std::optional<std::string> mask_url_runs(std::string_view text) {
  if (signs_in(text) == 0) return std::nullopt;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for_each_url(text, [&](std::size_t start, std::size_t end) {
    const std::optional<std::string> shown =
        mask_url_until_stable(text.substr(start, end - start), Form::Text);
    if (!shown) return;
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, start - copied));
    out.append(*shown);
    copied = end;
  });
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// A byte of a bearer token (RFC 6750's b64token, its '=' padding, and JSON's escape of '/').
bool is_token_byte(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=';
}

// Whether what follows "Bearer " is prose about the scheme rather than a token: a word that names
// the scheme ("a Bearer token", "use Bearer auth"), or a parameter of its challenge
// (`WWW-Authenticate: Bearer realm="api", error="invalid_token"`). No token is one of these.
bool is_scheme_prose(std::string_view token) {
  static constexpr std::string_view kWords[] = {
      "token", "tokens", "auth", "authentication", "authorization", "header", "scheme"};
  static constexpr std::string_view kChallenge[] = {
      "realm=", "scope=", "error=", "error_description=", "error_uri="};
  for (std::string_view word : kWords)
    if (token.size() == word.size() && lower_at(token, word)) return true;
  for (std::string_view parameter : kChallenge)
    if (lower_at(token, parameter)) return true;
  return false;
}

// Where the next 'b' or 'B' at or after `from` stands, or the size. Every shown text is searched
// for the scheme, so eight bytes are tried at once: a byte is one of the two when, with its
// 0x20 bit set, it is 'b'.
std::size_t next_b(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t x = (word | (kOnes * 0x20)) ^ (kOnes * 'b');
    if (((x - kOnes) & ~x & kHighs) != 0) break;
  }
  for (; i < text.size(); ++i)
    if (lower_ascii(text[i]) == 'b') return i;
  return text.size();
}

// The length of the quote or bracket at `i` that a token may be written in ("Bearer \"S3\"",
// "Bearer <S3>", JSON's escaped quote "\\\""), or 0.
std::size_t token_opener_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '"' || c == '\'' || c == '<' || c == '[' || c == '(' || c == '{' || c == '`') return 1;
  return c == '\\' && i + 1 < text.size() && text[i + 1] == '"' ? 2 : 0;
}

// Bytes that no b64token holds but tokens of other forms do: "id|secret", "key:secret", and keys
// that draw on the rest of ASCII's punctuation ("k,v", "a@b", "s!#$&*^;`%?"). Such a byte is
// part of a token only where a token byte follows the run of them it is in, so that the
// punctuation of the prose about a token ("Bearer S3, then", "Bearer S3: ...") stays the
// prose's, and a placeholder ("Bearer ${KEY}") is none.
bool is_inner_token_byte(char c) {
  return c != 0 && std::string_view("|:,@!#$&*^;`%?").find(c) != npos;
}

// The byte at `i` as a token is read and how many bytes of the text stand for it: itself, or the
// byte a JSON escape of it stands for ("\/", "\u0026"); {0, 0} at an escape of none.
std::pair<char, std::size_t> token_unit_at(std::string_view text, std::size_t i) {
  if (text[i] != '\\') return {text[i], 1};
  if (i + 1 < text.size() && text[i + 1] == '/') return {'/', 2};
  if (const int unit = unicode_escape_at(text, i); is_url_byte(unit))
    return {static_cast<char>(unit), 6};
  return {0, 0};
}

// Where the token that begins at `start` ends: a run of token bytes and, inside or at the start
// of it, runs of the other bytes tokens hold, each read over when a token byte follows it; a byte
// may be written as its JSON escape. Each byte is read once.
std::size_t token_end(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t end = start;
  while (end < n) {
    const auto [byte, length] = token_unit_at(text, end);
    if (length != 0 && is_token_byte(byte)) {
      end += length;
      continue;
    }
    if (length == 0 || !is_inner_token_byte(byte)) break;
    std::size_t after = end + length;
    std::pair<char, std::size_t> next{0, 0};
    while (after < n) {
      next = token_unit_at(text, after);
      if (next.second == 0 || !is_inner_token_byte(next.first)) break;
      after += next.second;
    }
    if (after == n || next.second == 0 || !is_token_byte(next.first)) break;
    end = after;
  }
  return end;
}

// `text` with the token after every "Bearer " shown as "[REDACTED]" (an authorization header a
// server quotes back, in any case, after blanks, bare or in quotes or brackets, which are kept);
// nothing when it holds none.
std::optional<std::string> mask_bearer_tokens(std::string_view text) {
  constexpr std::string_view kScheme = "bearer";
  std::optional<std::string> out;
  std::size_t copied = 0;
  const std::size_t n = text.size();
  for (std::size_t i = next_b(text, 0); i + kScheme.size() < n; i = next_b(text, i + 1)) {
    if (!lower_at(text.substr(i), kScheme)) continue;
    if (i > 0 && (is_ascii_letter(text[i - 1]) || (text[i - 1] >= '0' && text[i - 1] <= '9')))
      continue;
    std::size_t start = i + kScheme.size();
    if (text[start] != ' ' && text[start] != '\t') continue;
    while (start < n && (text[start] == ' ' || text[start] == '\t'))
      ++start;
    const std::size_t opener = start < n ? token_opener_at(text, start) : 0;
    start += opener;
    const std::size_t end = token_end(text, start);
    i = end - 1;
    if (end == start || is_scheme_prose(text.substr(start, end - start))) continue;
    // What this and the URLs' masking show in place of a credential, read again: "[REDACTED]" is
    // no token in brackets, and a URL's masked user information ("***@host") none either.
    if (text.substr(start).starts_with(kMaskedUserinfo)) continue;
    if (opener == 1 && text[start - 1] == '[' &&
        text.substr(start - 1, end - start + 2) == kRedacted)
      continue;
    if (!out) out.emplace().reserve(n + 16);
    out->append(text.substr(copied, start - copied));
    out->append(kRedacted);
    copied = end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// `text` with its bearer tokens and then its URLs masked; nothing when nothing changes. Tokens
// go first: what either shows in place of a credential begins with a byte no token holds, so
// masking the URLs never makes a new token, and a masked text masks to itself.
std::optional<std::string> redact_text(std::string_view text) {
  std::optional<std::string> tokens = mask_bearer_tokens(text);
  std::optional<std::string> urls = mask_url_runs(tokens ? std::string_view(*tokens) : text);
  return urls ? std::move(urls) : std::move(tokens);
}

}  // namespace

std::string redact_url(std::string_view url) {
  // Every recorded exchange's URL passes here: one without a sign of credentials is copied at
  // once.
  std::optional<std::string> shown = mask_url_until_stable(url, Form::Url);
  return shown ? std::move(*shown) : std::string(url);
}

std::string redact_urls_in_text(std::string_view text) {
  std::optional<std::string> shown = redact_text(text);
  return shown ? std::move(*shown) : std::string(text);
}

void redact_urls_in_place(std::string& text) {
  if (std::optional<std::string> shown = redact_text(text)) text = std::move(*shown);
}

void redact_urls_and_cut(std::string& text, std::size_t limit, bool whole) {
  redact_urls_in_place(text);
  const std::size_t cut =
      text.size() <= limit ? text.size() : truncate_at_char_boundary(text, limit);
  // The run the cut falls in, when it goes on to the end of what is known of the text: its end,
  // and so the end of a password or token in it, was never seen.
  std::size_t open = npos;
  if (!whole) {
    for_each_run(text, [&](std::size_t start, std::size_t end) {
      if (start < cut && end == text.size()) open = start;
    });
  }
  if (open != npos && text.substr(open, cut - open).find_first_of(":@%") != npos) {
    text.resize(open);
    if (open + kRedacted.size() <= limit) text.append(kRedacted);
    return;
  }
  text.resize(cut);
}

}  // namespace qelvo::encoding
