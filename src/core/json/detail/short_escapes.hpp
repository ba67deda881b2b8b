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

// The byte each escape letter stands for ("\n" -> '\n', and "\/" -> '/'), 0 for every other byte.
// Aligned for the wide decoder, which reads its first 128 bytes as a permutation table.
struct UnescapeTable {
  alignas(64) char byte[256];
  constexpr UnescapeTable() : byte{} {
    for (const auto& [b, letter] : kShortEscapes)
      byte[static_cast<unsigned char>(letter)] = b;
    byte[static_cast<unsigned char>('/')] = '/';
  }
};
inline constexpr UnescapeTable kUnescape;

}  // namespace qelvo::json::detail
