#pragma once
// The file recorder's line of a record whose parts are left unbuilt: written straight from the
// call's options, the model's shared identity and the success's usage, without making the JSON
// values a Recording holds and then writing them. The bytes are those of building the parts and
// writing the record.

#include <string>

#include "core/recording/call_events.hpp"
#include "core/recording/recording.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

// Appends the line and a line feed to `out`: the same text as build_unbuilt(record, unbuilt)
// followed by append_recording_line(out, record). An outcome left to a builder is built into the
// record first; the rest of `unbuilt` is only read.
void append_recording_line(std::string& out, Recording& record, UnbuiltParts& unbuilt);

// Appends the JSON text of the options as a call's input records them: the text of
// redact_json_in_place applied to every top-level member of call_options_to_value(options).
void append_redacted_options(std::string& out, const CallOptions& options);

}  // namespace qelvo::core
