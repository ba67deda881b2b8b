// The str of a long UTF-8 text. The interpreter's UTF-8 decoder takes non-ASCII text a
// character at a time, and prose has an accented letter every few words: a result that holds a
// long prompt cost it about as much as the whole call did besides. Its Latin-1 decoder copies
// whole blocks, so a text is rewritten as Latin-1 in its own place, sixteen bytes at a time, for
// as long as its characters are all below U+0100. What follows a wider character (or text that
// is not well-formed UTF-8, whose error is then the decoder's own, of the whole text) goes to the
// UTF-8 decoder, and the two strs are joined.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace qelvo::python {

// A new str of UTF-8 text (nullptr with a Python error on failure). The text's bytes are used as
// room for the Latin-1 form: they are left unspecified.
PyObject* new_long_str(std::string& text);
PyObject* new_long_str(char* text, std::size_t size);

// A JSON text whose long strings a writer left out of it (json::Writer::leave_long_strings_out),
// and what holds those strings.
struct PiecedText {
  std::string text;
  std::vector<json::TextPiece> pieces;
  std::shared_ptr<const void> holds;
};

// The str of the whole text, its pieces in their places. Each different piece is made a str once
// and joined in wherever it stands (a result holds a generated file's data three times), and what
// holds the pieces is let go, with the lock released, before the whole is joined: the whole text
// is never held beside the str, and each different piece at most twice besides it (where it is
// held and as its own str) while the str is made. `text` is left unspecified, as by new_long_str,
// and `holds` empty.
PyObject* new_pieced_str(PiecedText& text);

}  // namespace qelvo::python
