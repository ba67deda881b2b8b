#pragma once

// Connects the text calls of the core, which cannot see the logging facility, to it: their
// "generate" span and "generate_end" event go through the process-wide subscriber.

namespace qelvo::logging {

// Installs the sink, at the first call (the module's initialisation); the later ones do nothing.
// Cheap: nothing is logged until a subscriber is set up.
void install_generate_log_sink();

}  // namespace qelvo::logging
