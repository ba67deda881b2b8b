#pragma once

#include "core/types/error.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::providers::anthropic {

// Where the stream handler writes its parts: emit one, fail the stream (one Error part, then
// the error Finish), or complete it (the terminal event was seen).
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual void emit(core::StreamPart part) = 0;
  virtual void fail(core::CoreError error) = 0;
  virtual void complete() = 0;
};

}  // namespace qelvo::providers::anthropic
