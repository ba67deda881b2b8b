// Argument conventions shared by every function and method of the module: every parameter may be
// given by position or by keyword, an optional parameter given as None counts as not given, a
// required one given as None is refused by its conversion, text arguments must be str.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "python/py_str.hpp"

namespace qelvo::python {

// The parameters of one function: `owner` is the class name for methods, nullptr for module
// functions; the first `required` parameters must be given.
struct Signature {
  const char* owner;
  const char* name;
  std::span<const char* const> params;
  std::size_t required;
  // False where None is no way of leaving an optional parameter out but a value of the wrong
  // type, which its conversion refuses.
  bool none_is_absent = true;
};

// Matches positional and keyword arguments to the parameters. Each slot of `out` receives a
// borrowed reference, or nullptr when an optional parameter was not given or was None (unless the
// signature keeps None). A required parameter's slot is never nullptr on success: None stays
// None there, so that the parameter's conversion raises the argument's TypeError. Returns false
// with a TypeError set when the call does not fit the signature.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> out);

// Raises the TypeError of an argument of the wrong type: "argument '<param>': '<type>' object
// cannot be converted to '<target>'", with the bare conversion error as its cause.
void raise_argument_type_error(PyObject* object, const char* param, const char* target);

// The UTF-8 text of a str argument. On failure returns nullopt with a Python error set: a
// TypeError prefixed "argument '<name>': " for a non-str, an InvalidArgumentError for a str that
// has no UTF-8 form ("argument 'prompt_json' holds a lone trailing surrogate, U+DCFF at index 30,
// which has no UTF-8 form").
std::optional<std::string> extract_text(PyObject* object, const char* param);

// The same text read in place, without a copy: `text` stays valid, and unchanged, for as long as
// `owner` (a new reference) is held, so it can be read with the interpreter lock released too.
// nullopt with the error of extract_text set.
struct Utf8Text {
  PyObject* owner;
  std::string_view text;
};
std::optional<Utf8Text> extract_utf8(PyObject* object, const char* param);

// A bool argument (or NumPy's boolean scalar); anything else, None included, is a TypeError.
std::optional<bool> extract_bool(PyObject* object, const char* param);

// As extract_text, for an optional parameter: absent (nullptr or None) stays absent (the outer
// optional holds the outcome, the inner one the value).
std::optional<std::optional<std::string>> extract_optional_text(PyObject* object,
                                                                const char* param);

// Optional JSON arguments: absent, blank (Unicode white space) or exactly "null" after trimming
// mean "use the defaults".
bool is_absent_json(std::string_view text);

// True when the text is empty or holds Unicode white space only.
bool is_blank(std::string_view text);

}  // namespace qelvo::python
