#pragma once
// Reading the keys of a caller's provider member (`provider_options.<provider>`, a media call's or
// a part's) by type. A key whose value has the wrong type is refused before anything is sent,
// since sending the call without it would run it without what the caller asked for; an absent key
// or null is none.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::adapter {

// The refusal of a caller's value of the wrong type, naming the key's whole path, what was given
// and what is taken: InvalidArgumentError "invalid type for `provider_options.openai.dimensions`:
// string \"77\", expected an integer".
[[nodiscard]] core::CoreError wrong_type(std::string_view path, const json::Value& given,
                                         std::string_view expected);

// A provider member (nullptr when the caller gave none) read key by key. `prefix` goes before
// each key in a refusal, with its trailing "." ("provider_options.openai.").
class OptionMember {
 public:
  template <class T>
  using Read = std::expected<std::optional<T>, core::CoreError>;

  OptionMember(const json::Value* member, std::string prefix)
      : member_(member != nullptr && member->is_object() ? member : nullptr),
        prefix_(std::move(prefix)) {}

  // A JSON integer (a number with a fraction or exponent is refused).
  [[nodiscard]] Read<std::int64_t> integer(std::string_view key) const;
  // A JSON integer of at least zero.
  [[nodiscard]] Read<std::uint64_t> count(std::string_view key) const;
  // Any JSON number.
  [[nodiscard]] Read<double> number(std::string_view key) const;
  [[nodiscard]] Read<std::string_view> string(std::string_view key) const;
  [[nodiscard]] Read<bool> boolean(std::string_view key) const;
  // A JSON object or array, held where the member holds it.
  [[nodiscard]] Read<const json::Value*> object(std::string_view key) const;
  [[nodiscard]] Read<const json::Value*> array(std::string_view key) const;
  // Any value but null, as given.
  [[nodiscard]] const json::Value* any(std::string_view key) const;

  [[nodiscard]] const json::Value* member() const noexcept { return member_; }
  [[nodiscard]] std::string path(std::string_view key) const;

 private:
  const json::Value* member_;
  std::string prefix_;
};

}  // namespace qelvo::adapter
