#pragma once

// The one error type of the system. Every fallible operation below the Python
// boundary returns it as a value (`Result<T>`); nothing throws across operations.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qelvo::json {
struct Error;
}

namespace qelvo::core {

// A failed exchange with a provider, or a transport failure before any response.
struct ApiCallError {
  std::optional<std::uint16_t> status_code;  // absent when no response arrived
  std::optional<std::string> provider_code;  // the provider's own code or type
  std::string message;
  std::optional<std::string> response_body;  // the transport keeps at most 64 KiB of it
  std::optional<std::string> request_id;
  std::optional<std::uint64_t> retry_after_ms;
  bool is_retryable = false;

  friend bool operator==(const ApiCallError&, const ApiCallError&) = default;
};

struct NoSuchModelError {
  std::string model_id;
  std::string model_type;

  friend bool operator==(const NoSuchModelError&, const NoSuchModelError&) = default;
};

struct NoSuchProviderError {
  std::string provider_id;

  friend bool operator==(const NoSuchProviderError&, const NoSuchProviderError&) = default;
};

// The variants in their fixed order: it is the order of kind names, display
// rules and the JSON writer.
enum class CoreErrorKind : std::uint8_t {
  ApiCall,
  JsonParse,
  InvalidResponseData,
  Tool,
  InvalidArgument,
  InvalidPrompt,
  TokenExpired,
  UnsupportedFunctionality,
  NoSuchModel,
  NoSuchProvider,
  Timeout,
  Aborted,
  Other,
};

class CoreError {
 public:
  // Every text an error is made with (messages, ids, the provider's code and body) is kept with
  // each URL in it shown as encoding::redact_url shows it: no error carries a URL's credentials.
  static CoreError api_call(ApiCallError error);
  static CoreError json_parse(std::string message);
  static CoreError invalid_response_data(std::string message);
  static CoreError tool(std::string message);
  static CoreError invalid_argument(std::string message);
  static CoreError invalid_prompt(std::string message);
  static CoreError token_expired(std::string message);
  static CoreError unsupported_functionality(std::string message);
  static CoreError no_such_model(std::string model_id, std::string model_type);
  static CoreError no_such_provider(std::string provider_id);
  static CoreError timeout(std::string message);
  static CoreError aborted();
  static CoreError other(std::string message);

  CoreErrorKind tag() const noexcept { return tag_; }
  bool is(CoreErrorKind k) const noexcept { return tag_ == k; }

  // The snake_case kind name ("api_call", "json_parse", ...); a static text.
  std::string_view kind() const noexcept;

  // The display text: the Python exception's message and the text of log events.
  std::string to_string() const;

  // Payload access; null when the error is of another kind.
  const ApiCallError* api_call_error() const noexcept {
    return std::get_if<ApiCallError>(&payload_);
  }
  // A text written through it is kept as written: mask it as the constructors do.
  ApiCallError* api_call_error() noexcept { return std::get_if<ApiCallError>(&payload_); }
  const NoSuchModelError* no_such_model_error() const noexcept {
    return std::get_if<NoSuchModelError>(&payload_);
  }
  const NoSuchProviderError* no_such_provider_error() const noexcept {
    return std::get_if<NoSuchProviderError>(&payload_);
  }
  // The message of the text kinds (JsonParse, Tool, Timeout, Other, ...).
  const std::string* text() const noexcept { return std::get_if<std::string>(&payload_); }

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, ApiCallError, NoSuchModelError,
                               NoSuchProviderError>;

  CoreError(CoreErrorKind tag, Payload payload) : tag_(tag), payload_(std::move(payload)) {}

  CoreErrorKind tag_;
  Payload payload_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// The kind name of a tag, e.g. for log fields.
std::string_view kind_name(CoreErrorKind kind) noexcept;

// The CamelCase variant name that tags the JSON form ("ApiCall", "Aborted", ...).
std::string_view json_variant_name(CoreErrorKind kind) noexcept;

// The externally tagged JSON form, compact, keys in declaration order: the
// `error_value` of the Python exception. Writers that stream it into a larger
// document use json::Emit<CoreError> from core/types/error_json.hpp.
std::string to_json_string(const CoreError& error);

// Failures of the JSON module mapped onto the error kinds: data errors (a
// well-formed document of the wrong shape) are InvalidResponseData, the others
// (syntax, truncated text, input) JsonParse; the message is the failure text
// with its position.
CoreError core_error_from_json_error(const json::Error& error);

// For test diagnostics (GoogleTest prints through it).
std::ostream& operator<<(std::ostream& out, const CoreError& error);

}  // namespace qelvo::core
