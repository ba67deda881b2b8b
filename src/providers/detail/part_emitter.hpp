#pragma once

// Stand-in for the shared part emitter until the adapter kit lands: collects parts in order.

#include <vector>

#include "core/types/error.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::providers::detail {

class PartEmitter {
 public:
  template <class P>
  void emit(P part) {
    parts.emplace_back(std::move(part));
  }
  void fail(core::CoreError error) {
    parts.emplace_back(core::StreamPart::Error{std::move(error)});
    errored_ = true;
    closed_ = true;
  }
  void complete() { closed_ = true; }
  bool errored() const noexcept { return errored_; }
  bool closed() const noexcept { return closed_; }

  std::vector<core::StreamPart> parts;

 private:
  bool errored_ = false;
  bool closed_ = false;
};

}  // namespace qelvo::providers::detail
