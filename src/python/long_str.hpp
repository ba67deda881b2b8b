// The str of a long UTF-8 text. The interpreter's UTF-8 decoder takes non-ASCII text a
// character at a time, and prose has an accented letter every few words: a result that holds a
// long prompt cost it about as much as the whole call did besides. Its Latin-1 decoder copies
// whole blocks, so a text is rewritten as Latin-1 in its own place, sixteen bytes at a time, for
// as long as its characters are all below U+0100. What follows a wider character (or text that
// is not well-formed UTF-8, whose error is then the decoder's own, of the whole text) goes to the
// UTF-8 decoder, and the two strs are joined.
#pragma once

#include <Python.h>

#include <string>

namespace qelvo::python {

// A new str of UTF-8 text (nullptr with a Python error on failure). The text's bytes are used as
// room for the Latin-1 form: it is left unspecified.
PyObject* new_long_str(std::string& text);

}  // namespace qelvo::python
