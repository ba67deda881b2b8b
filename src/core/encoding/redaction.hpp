#pragma once
// What of a text is a credential, and what is shown in its place: the header and parameter names
// that carry one, and the parts of a URL that do. Every text the system shows passes here (an
// error, a refusal, a log line, a trace or a recording), the servers' own words included; what is
// sent to a provider never does.

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvo::encoding {

// True when `name`, lower-cased in ASCII, equals "key", "cookie", "set-cookie" or
// "x-amz-security-token", or contains "authorization", "api-key", "api_key" or "apikey" — or any of
// "token", "secret", "password", "credential", "cookie", "signature", "auth", so that session
// tokens, signed-request headers and the like never reach a log line or a recording in the clear.
// The empty name is not sensitive. Pure.
[[nodiscard]] bool is_sensitive_header(std::string_view name);

// The text shown in place of a sensitive value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// The one form in which a URL is shown anywhere: the user information of every authority in it
// ("user:password@", after "scheme://" or a scheme-less "//", or at the start of a URL without
// either) replaced by "***", and the value of every path, query or fragment parameter whose name
// names a credential replaced by "[REDACTED]". A name is judged by its words, split at '-', '_',
// digits and changes of case, percent-encoded or not: it names a credential when a word is a key,
// secret, token, password ("pw", "pwd", "passwd", "pass"), signature ("sig", "sign"), credential,
// session ("sid"), auth(orization) or cookie, alone or run together with words that qualify one
// ("access_key", "sessionKey", "X-Amz-Signature", "apikey", "AWSAccessKeyId", "PHPSESSID",
// "JSESSIONID"); a word that only holds those letters ("monkey", "tokenizer", "author",
// "max_tokens", "signed") names none, and OAuth's "code" is one alone. One-time codes ("otp",
// "hotp", "pin", "mfa_code") and single sign-on's "ticket" and "SAMLResponse" are credentials;
// "spin", "pinned" or "shopping" hold no word of one. A name ending in the word
// "count" shows a decimal value ("token_count=12"). Query parameters are split at '&', ';' and a
// second '?'; a path's follow its segments after ';' ("/app;jsessionid=..."). The URL is read
// through the escapes it may be quoted in (JSON's "\/" and "\u0040", HTML's "&#64;" and "&amp;")
// and, up to three times, percent-decoded (a URL quoted whole in encoded form, or held in a
// parameter's value): what stands for a credential is masked in the form it is written in. Found
// textually, so that it also works on text that does not parse as a URL. Redacting a redacted
// URL changes nothing.
[[nodiscard]] std::string redact_url(std::string_view url);

// `text` with the token of every "Bearer <token>" in it shown as "[REDACTED]" (prose about the
// scheme, "a Bearer token", its challenge, `Bearer realm="api"`, and a placeholder, "Bearer
// ${KEY}", kept); a token holds any ASCII punctuation but quotes, brackets and '\' between its
// letters and digits ("1|S", "k::S", "a@b!c"), or before them ("|S"). And every URL quoted in
// it shown as `redact_url` shows it: a URL is a run of bytes up to white space, a quote (ASCII or
// typographic), an ellipsis, an angle bracket, a backtick or a backslash that is no JSON escape
// of a URL byte, less the punctuation that ends a sentence. In free text a URL without a scheme is
// taken only where its form says so — "//user:pw@host", "user:pw@host/path", "user:pw@host:port",
// "host/path?token=..." — so that an e-mail address, "mailto:a@b" or a question mark among words
// stays as it is. Raw JSON text keeps its structure: a quote or escape is never masked away.
[[nodiscard]] std::string redact_urls_in_text(std::string_view text);
// The same change made to `text` itself; a text with nothing to mask is left untouched.
void redact_urls_in_place(std::string& text);

// `text` masked as `redact_urls_in_place` masks it and then cut to at most `limit` bytes at a
// character boundary, so that a cut inside a URL shows none of its credentials. When `text` is
// only the start of a longer text (`whole` false), the run it ends in may go on past it: if the
// cut falls in that run and the run could hold a URL's user information or an encoded one (a
// ':', '@' or '%'), what the cut keeps of it is shown as "[REDACTED]".
void redact_urls_and_cut(std::string& text, std::size_t limit, bool whole);

}  // namespace qelvo::encoding
