/*
 * Builds error values through named factories and turns a finished error into its names, display
 * text and JSON. The constructor takes the kind and the payload separately, so the factories are
 * what keeps the two in step: display_prefix and the name functions go by the kind, while
 * to_string goes by the payload held. Masking happens in the factories, before the text is stored,
 * so the output functions print what they find. A new kind needs a factory and a case in each of
 * the three switches.
 */
#include "core/types/error.hpp"

#include "core/encoding/redaction.hpp"
#include "core/json/error.hpp"
#include "core/types/error_json.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

namespace qelvo::core {

namespace {

// An error's texts are shown to the caller, logged, traced, recorded and streamed, so none holds
// a URL's credentials, whoever wrote it: a caller's value quoted in a refusal, or a server's own
// words about a file it could not fetch. Masked where the error is made, every one of those
// places shows the same text.
std::string shown(std::string text) {
  // The parameter is the function's own copy, so masking in place never alters a string the caller
  // still holds.
  encoding::redact_urls_in_place(text);
  return text;
}

// An absent text stays absent instead of turning into an empty one, so the JSON form still writes
// null for it.
void mask(std::optional<std::string>& text) {
  if (text) encoding::redact_urls_in_place(*text);
}

}  // namespace

// The texts are masked on the by-value parameter before it is moved into the payload. The status
// code, the retry delay and the retryable flag pass through unchanged.
CoreError CoreError::api_call(ApiCallError error) {
  encoding::redact_urls_in_place(error.message);
  mask(error.provider_code);
  mask(error.response_body);
  mask(error.request_id);
  return CoreError(CoreErrorKind::ApiCall, std::move(error));
}
CoreError CoreError::json_parse(std::string message) {
  return CoreError(CoreErrorKind::JsonParse, shown(std::move(message)));
}
CoreError CoreError::invalid_response_data(std::string message) {
  return CoreError(CoreErrorKind::InvalidResponseData, shown(std::move(message)));
}
CoreError CoreError::tool(std::string message) {
  return CoreError(CoreErrorKind::Tool, shown(std::move(message)));
}
CoreError CoreError::invalid_argument(std::string message) {
  return CoreError(CoreErrorKind::InvalidArgument, shown(std::move(message)));
}
CoreError CoreError::invalid_prompt(std::string message) {
  return CoreError(CoreErrorKind::InvalidPrompt, shown(std::move(message)));
}
CoreError CoreError::token_expired(std::string message) {
  return CoreError(CoreErrorKind::TokenExpired, shown(std::move(message)));
}
CoreError CoreError::unsupported_functionality(std::string message) {
  return CoreError(CoreErrorKind::UnsupportedFunctionality, shown(std::move(message)));
}
// Only model_id reaches the display text; model_type is kept for the JSON form and for callers
// that read the payload.
CoreError CoreError::no_such_model(std::string model_id, std::string model_type) {
  return CoreError(CoreErrorKind::NoSuchModel,
                   NoSuchModelError{shown(std::move(model_id)), std::move(model_type)});
}
CoreError CoreError::no_such_provider(std::string provider_id) {
  return CoreError(CoreErrorKind::NoSuchProvider,
                   NoSuchProviderError{shown(std::move(provider_id))});
}
CoreError CoreError::timeout(std::string message) {
  return CoreError(CoreErrorKind::Timeout, shown(std::move(message)));
}
// With the empty payload every payload accessor returns null, so the kind alone describes this
// error and to_string ends with its prefix.
CoreError CoreError::aborted() {
  return CoreError(CoreErrorKind::Aborted, std::monostate{});
}
CoreError CoreError::other(std::string message) {
  return CoreError(CoreErrorKind::Other, shown(std::move(message)));
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a name here.
std::string_view kind_name(CoreErrorKind kind) noexcept {
  switch (kind) {
    case CoreErrorKind::ApiCall:
      return "api_call";
    case CoreErrorKind::JsonParse:
      return "json_parse";
    case CoreErrorKind::InvalidResponseData:
      return "invalid_response_data";
    case CoreErrorKind::Tool:
      return "tool";
    case CoreErrorKind::InvalidArgument:
      return "invalid_argument";
    case CoreErrorKind::InvalidPrompt:
      return "invalid_prompt";
    case CoreErrorKind::TokenExpired:
      return "token_expired";
    case CoreErrorKind::UnsupportedFunctionality:
      return "unsupported_functionality";
    case CoreErrorKind::NoSuchModel:
      return "no_such_model";
    case CoreErrorKind::NoSuchProvider:
      return "no_such_provider";
    case CoreErrorKind::Timeout:
      return "timeout";
    case CoreErrorKind::Aborted:
      return "aborted";
    case CoreErrorKind::Other:
      return "other";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; the function then
  // still returns a valid view.
  return "other";
}

std::string_view CoreError::kind() const noexcept {
  return kind_name(tag_);
}

// The JSON variant names are the CamelCase variant names, not the kind names.
std::string_view json_variant_name(CoreErrorKind kind) noexcept {
  // These names are the keys of the JSON form, so changing one changes what readers of that JSON
  // must look for.
  switch (kind) {
    case CoreErrorKind::ApiCall:
      return "ApiCall";
    case CoreErrorKind::JsonParse:
      return "JsonParse";
    case CoreErrorKind::InvalidResponseData:
      return "InvalidResponseData";
    case CoreErrorKind::Tool:
      return "Tool";
    case CoreErrorKind::InvalidArgument:
      return "InvalidArgument";
    case CoreErrorKind::InvalidPrompt:
      return "InvalidPrompt";
    case CoreErrorKind::TokenExpired:
      return "TokenExpired";
    case CoreErrorKind::UnsupportedFunctionality:
      return "UnsupportedFunctionality";
    case CoreErrorKind::NoSuchModel:
      return "NoSuchModel";
    case CoreErrorKind::NoSuchProvider:
      return "NoSuchProvider";
    case CoreErrorKind::Timeout:
      return "Timeout";
    case CoreErrorKind::Aborted:
      return "Aborted";
    case CoreErrorKind::Other:
      return "Other";
  }
  return "Other";
}

namespace {

// Each prefix brings its own separator, since to_string appends the payload directly. Aborted has
// no colon because nothing follows it, and Other is empty so that its message stands alone.
std::string_view display_prefix(CoreErrorKind kind) noexcept {
  switch (kind) {
    case CoreErrorKind::ApiCall:
      return "API call error: ";
    case CoreErrorKind::JsonParse:
      return "JSON parse error: ";
    case CoreErrorKind::InvalidResponseData:
      return "invalid response data: ";
    case CoreErrorKind::Tool:
      return "tool error: ";
    case CoreErrorKind::InvalidArgument:
      return "invalid argument: ";
    case CoreErrorKind::InvalidPrompt:
      return "invalid prompt: ";
    case CoreErrorKind::TokenExpired:
      return "token expired: ";
    case CoreErrorKind::UnsupportedFunctionality:
      return "unsupported functionality: ";
    case CoreErrorKind::NoSuchModel:
      return "no such model: ";
    case CoreErrorKind::NoSuchProvider:
      return "No such provider: ";
    case CoreErrorKind::Timeout:
      return "request timed out: ";
    case CoreErrorKind::Aborted:
      return "request aborted";
    case CoreErrorKind::Other:
      return "";
  }
  return "";
}

}  // namespace

// Starts with the kind's prefix and appends what the payload offers. A 429 with the message "slow
// down" gives "API call error: HTTP 429: slow down"; with an empty message it ends at "HTTP 429",
// and without a status it reads "API call error: slow down".
std::string CoreError::to_string() const {
  std::string out(display_prefix(tag_));
  // At most one of these accessors is non-null, because they look at one variant; for the empty
  // payload none is, and the prefix is the whole text.
  if (const auto* api = api_call_error()) {
    if (api->status_code) {
      out += "HTTP ";
      out += std::to_string(*api->status_code);
      // The separator depends on the message, so that a bare status does not end in a dangling
      // colon.
      if (!api->message.empty()) out += ": ";
    }
    out += api->message;
  } else if (const auto* model = no_such_model_error()) {
    out += model->model_id;
  } else if (const auto* provider = no_such_provider_error()) {
    out += provider->provider_id;
  } else if (const auto* message = text()) {
    out += *message;
  }
  return out;
}

// The kind name goes first, so a timeout with the text "30 s" prints as "timeout: request timed
// out: 30 s", and an Other error, which has no prefix, can still be recognised.
std::ostream& operator<<(std::ostream& out, const CoreError& error) {
  return out << error.kind() << ": " << error.to_string();
}

}  // namespace qelvo::core

namespace qelvo::core {

// Goes through the same Emit that streaming writers use, so both give one form: a tool error with
// the text "x" becomes {"Tool":"x"}, and an aborted one the quoted string "Aborted".
std::string to_json_string(const CoreError& error) {
  std::string out;
  json::Writer writer(out);
  json::Emit<CoreError>::emit(writer, error);
  return out;
}

// Both branches pass the failure text through a factory, so a URL quoted in it is masked like in
// any other error.
CoreError core_error_from_json_error(const json::Error& error) {
  if (error.is_data()) return CoreError::invalid_response_data(error.to_string());
  return CoreError::json_parse(error.to_string());
}

}  // namespace qelvo::core
