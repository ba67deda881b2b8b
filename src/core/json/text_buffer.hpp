#pragma once
// One spare buffer for long JSON texts (a request body, a result that holds it), handed from the
// text that is done with it to the next one. A call with a long prompt writes its body and its
// result into memory that is already there instead of into fresh pages: the allocator hands
// blocks of that size out as new mappings each time, and touching a fresh page costs more than
// writing it.

#include <cstddef>
#include <string>

namespace qelvo::json {

// From this capacity on a text is long: the spare buffer keeps it. Shorter texts come from the
// allocator's own reused memory anyway.
inline constexpr std::size_t long_text_capacity = std::size_t{64} * 1024;

// An empty string: the spare buffer when there is one, else a new string.
std::string take_text_buffer();

// Offers a text that is no longer needed as the spare buffer. Only a long one is kept (and none
// past a bound, so that one huge call leaves no huge buffer behind); the rest are freed.
void keep_text_buffer(std::string&& text) noexcept;

}  // namespace qelvo::json
