#pragma once
// The bytes of a request body, written once and then only read: every attempt, redirect hop, log
// line and record of the request reads the same bytes, so a big body is never copied on its way
// to the wire.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/text_buffer.hpp"

namespace qelvo::http {

class SharedBytes {
 public:
  SharedBytes() = default;
  // From bytes of one's own (implicit, so that a body is written as the text it holds). When the
  // last holder lets go, a long buffer becomes the spare for the next long text.
  SharedBytes(std::string bytes)
      : bytes_(new std::string(std::move(bytes)), [](const std::string* done) {
          json::keep_text_buffer(std::move(*const_cast<std::string*>(done)));
          delete done;
        }) {}
  SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}

  std::string_view view() const noexcept { return bytes_ ? std::string_view(*bytes_) : ""; }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return bytes_ ? bytes_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // The bytes for a holder outside the transport (a result that shows the body it sent).
  std::shared_ptr<const std::string> share() const noexcept { return bytes_; }

  friend bool operator==(const SharedBytes& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace qelvo::http
