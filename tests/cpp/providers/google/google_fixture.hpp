#pragma once

// The shared test kit under the names the Gemini and Vertex tests use: call options built the
// way the binding does, JSON compared as compact text, and warnings as one line.

#include "testing/call_options.hpp"
#include "testing/json_text.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::providers::google::testing {

using qelvo::testing::call_options;
using qelvo::testing::compact;
using qelvo::testing::parse;
using qelvo::testing::warnings_text;

}  // namespace qelvo::providers::google::testing
