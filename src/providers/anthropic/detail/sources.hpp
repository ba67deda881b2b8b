#pragma once

// The sources of an answer: the pages a web search found and the passages its texts cite. A reply
// and a stream give the same sources (the output and stream parts share the record), each with the
// id "anthropic-source-<n>", n counting the answer's sources from 0 (`sources`, moved on).

#include <cstdint>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::anthropic {

// One web search result: its url and title when they are strings, and
// {"anthropic": {"pageAge": ...}}.
[[nodiscard]] core::output_part::Source web_search_source(const json::Value& item,
                                                          std::uint64_t& sources);

// One citation of a text block. A web search result, and a search result whose source is a web
// address, is a url source; any other citation points into a document the caller sent (char,
// page and content block locations, a search result of another source) and is a document
// source. Its title is the citation's document title or title, when a string; the citation
// itself, untouched, is {"anthropic": <citation>}.
[[nodiscard]] core::output_part::Source citation_source(const json::Value& citation,
                                                        std::uint64_t& sources);

}  // namespace qelvo::providers::anthropic
