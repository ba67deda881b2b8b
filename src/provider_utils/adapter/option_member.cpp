/*
 * Turns one JSON object of caller options into typed values, key by key. Each typed read first
 * looks the key up through `any`, which folds a missing member, a missing key and a null into one
 * "absent" result. A present value is then tested for its JSON type, and a mismatch becomes an
 * error built by `wrong_type` from the key's full path. Callers therefore have three outcomes to
 * tell apart: an error, an empty optional and a value.
 */
#include "provider_utils/adapter/option_member.hpp"

#include <fmt/format.h>

#include "core/json/error.hpp"

namespace qelvo::adapter {

core::CoreError wrong_type(std::string_view path, const json::Value& given,
                           std::string_view expected) {
  return core::CoreError::invalid_argument(json::wrong_type_text(path, given, expected));
}

// No separator is added: prefix `provider_options.openai` without its final dot would give
// `provider_options.openaidimensions`.
std::string OptionMember::path(std::string_view key) const {
  return fmt::format("{}{}", prefix_, key);
}

// The constructor keeps only objects, so `member_` is either null or an object by the time `find`
// runs.
const json::Value* OptionMember::any(std::string_view key) const {
  if (member_ == nullptr) return nullptr;
  const json::Value* value = member_->find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

OptionMember::Read<std::int64_t> OptionMember::integer(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  // The test is for presence, not truth, so a given 0 is returned as a value.
  if (std::optional<std::int64_t> i = value->get_i64()) return *i;
  return std::unexpected(wrong_type(path(key), *value, "an integer"));
}

OptionMember::Read<std::uint64_t> OptionMember::count(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  if (std::optional<std::uint64_t> u = value->get_u64()) return *u;
  return std::unexpected(wrong_type(path(key), *value, "a non-negative integer"));
}

OptionMember::Read<double> OptionMember::number(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  if (std::optional<double> d = value->get_double()) return *d;
  return std::unexpected(wrong_type(path(key), *value, "a number"));
}

OptionMember::Read<std::string_view> OptionMember::string(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  // The view doesn't own its characters, so it must not outlive the caller's JSON.
  if (value->is_string()) return std::string_view(value->as_string());
  return std::unexpected(wrong_type(path(key), *value, "a string"));
}

OptionMember::Read<bool> OptionMember::boolean(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  // A given `false` comes back as a filled optional, distinct from an absent key.
  if (value->is_bool()) return value->as_bool();
  return std::unexpected(wrong_type(path(key), *value, "a boolean"));
}

OptionMember::Read<const json::Value*> OptionMember::object(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  // A filled optional never holds a null pointer, since absence has already returned above.
  if (value->is_object()) return value;
  return std::unexpected(wrong_type(path(key), *value, "an object"));
}

OptionMember::Read<const json::Value*> OptionMember::array(std::string_view key) const {
  const json::Value* value = any(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_array()) return value;
  return std::unexpected(wrong_type(path(key), *value, "an array"));
}

}  // namespace qelvo::adapter
