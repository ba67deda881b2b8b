#pragma once
// A citation an answer gives, as the source every provider reports it as: one rule for all, so
// that a caller reads a citation of Bedrock, Cohere or any other provider the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::adapter {

// "<prefix><n>": the id of the next source of one answer, `counted` the answer's sources so far
// (moved on). Each answer numbers its own sources from 0, so that reading the same answer twice,
// whole or streamed, gives the same ids.
[[nodiscard]] std::string next_source_id(std::string_view prefix, std::uint64_t& counted);

// Source "citation-<index>" (`index` counts the answer's citations from 0): of type "url" when the
// citation names a web address, else "document"; `provider_metadata` is the provider's own record
// of the citation under its key, as received, so that nothing it said is lost.
[[nodiscard]] core::OutputContentPart::Source citation_source(std::uint64_t index,
                                                              std::optional<std::string> url,
                                                              std::optional<std::string> title,
                                                              json::Value provider_metadata);

}  // namespace qelvo::adapter
