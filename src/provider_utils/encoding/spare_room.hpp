#pragma once
// The rule stream decoders share for the room of what their reader hands back: a string's storage
// is kept for the next frame when it is larger than the spare already held, but never when it is
// huge, so that one outsized frame does not stay allocated for the rest of the stream.

#include <cstddef>
#include <string>
#include <utility>

namespace qelvo::encoding {

inline constexpr std::size_t kMaxSpareRoom = 16384;

inline void keep_spare_room(std::string& spare, std::string&& handed_back) {
  if (handed_back.capacity() <= kMaxSpareRoom && handed_back.capacity() > spare.capacity())
    spare = std::move(handed_back);
}

}  // namespace qelvo::encoding
