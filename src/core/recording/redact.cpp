/*
 * Decides which JSON member names name a credential and masks the values held under them. The name
 * test asks the general header test first, then judges names containing "token" more narrowly. The
 * masking walks objects and arrays recursively, and the copying form runs the in-place form on its
 * copy, so both mask alike.
 */
#include "core/recording/redact.hpp"

#include <string>
#include <string_view>

#include "core/encoding/ascii_case.hpp"

namespace qelvo::core {

namespace {

using encoding::lower_ascii;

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
  // data_ may point at this object's own small_, so a copied pointer would refer to the wrong
  // buffer.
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

bool is_sensitive_json_key(std::string_view name) {
  if (!is_sensitive_header(name)) return false;
  LowerName lower(name);
  const std::string_view text = lower.view();
  std::size_t found = text.find("token");
  if (found == std::string_view::npos) return true;
  // Read before the loop, which edits the buffer that text looks at: "access_token" turns into
  // "access_t_k_n" there, and its ending would be lost.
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

}  // namespace qelvo::core
