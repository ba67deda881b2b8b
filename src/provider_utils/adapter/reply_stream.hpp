#pragma once
// A whole reply as the parts a stream of it gives. A server may answer a stream call with the
// whole reply (one that ignores "stream": true): the call's answer is that reply all the same,
// read by the protocol's own reply reader and handed out as a stream, so that nothing it holds is
// lost and no caller sees a cut connection that never happened.

#include <vector>

#include "core/types/model.hpp"

namespace qelvo::adapter {

// StreamStart with `warnings`; ResponseMetadata when the reply names itself; each content part in
// order, text and reasoning as blocks of one delta each (numbered "0", "1", … in order), the
// caller's tool calls with their input as one piece, the provider's own calls, their results,
// files and sources as they are; then the Finish with the reply's reason, usage and provider
// metadata. A part's provider metadata goes where a live stream puts it: a text's on its start, a
// reasoning's on its end.
[[nodiscard]] std::vector<core::StreamItem> reply_stream_items(
    core::LanguageModelGenerateResult reply, std::vector<core::Warning> warnings);

}  // namespace qelvo::adapter
