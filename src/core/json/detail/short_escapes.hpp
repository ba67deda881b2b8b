#pragma once
// The two-character escapes of JSON strings, shared by the writer (byte to letter) and the
// parser (letter to byte), so that the two can never disagree.

#include <array>
#include <utility>

namespace qelvo::json::detail {

// {byte, letter}: the byte is written as a backslash and the letter. The parser also reads "\/"
// as '/', which the writer never writes.
inline constexpr std::array<std::pair<char, char>, 7> kShortEscapes{{
    {'"', '"'},
    {'\\', '\\'},
    {'\b', 'b'},
    {'\f', 'f'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
}};

}  // namespace qelvo::json::detail
