/*
 * Turns the arguments of a Python call into C++ values in two steps. bind_arguments first sorts
 * positional and keyword arguments into one slot per parameter, then the extract functions convert
 * the slots one by one. The slots are borrowed from the call's tuple and dict, so they must be
 * used while those live. A false or an outer nullopt means that a Python exception is set, and the
 * caller must return without calling further into Python. All of it but the two text tests at the
 * end needs the interpreter lock.
 */
#include "python/args.hpp"

#include <string>

#include <fmt/format.h>

#include "core/types/error.hpp"
#include "core/types/unicode_space.hpp"
#include "python/exceptions.hpp"
#include "python/py_ref.hpp"

// Exported by every CPython this module loads in, with this signature since 3.3; the limited API
// of 3.9 that the module is built against does not declare it (it joins the stable ABI in 3.10).
extern "C" const char* PyUnicode_AsUTF8AndSize(PyObject* unicode, Py_ssize_t* size);

namespace qelvo::python {
namespace {

// A method gives "Owner.name()" and a module function, whose owner is nullptr, gives "name()"; the
// messages of bind_arguments begin with it.
std::string display_name(const Signature& s) {
  std::string name = s.owner != nullptr ? std::string(s.owner) + "." + s.name : s.name;
  return name + "()";
}

std::string quoted_list(std::span<const char* const> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator depends on the count: two names give 'a' and 'b', three give 'a', 'b', and
    // 'c', with the comma before "and" only from three on.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

}  // namespace

// Works in a fixed order: positional arguments, keywords, missing required ones, then None. The
// caller must pass at least as many slots as there are parameters, and a signature may have at
// most 16 of them, the size of the two local arrays. On failure some slots may already be filled,
// so `out` counts only after true.
bool bind_arguments(const Signature& s, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> out) {
  for (auto& slot : out)
    slot = nullptr;
  std::array<bool, 16> given{};
  const Py_ssize_t npos = args != nullptr ? PyTuple_Size(args) : 0;
  if (npos < 0) return false;
  const auto nparams = static_cast<Py_ssize_t>(s.params.size());
  if (npos > nparams) {
    // With 2 required of 3 parameters and 4 arguments given, the message reads "takes from 2 to 3
    // positional arguments but 4 were given"; when all are required it gives the single number.
    std::string takes = s.required == s.params.size() ? std::to_string(nparams)
                                                      : "from " + std::to_string(s.required) +
                                                            " to " + std::to_string(nparams);
    PyErr_Format(PyExc_TypeError, "%s takes %s positional argument%s but %zd %s given",
                 display_name(s).c_str(), takes.c_str(), nparams == 1 ? "" : "s", npos,
                 npos == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < npos; ++i) {
    out[i] = PyTuple_GetItem(args, i);
    given[i] = true;
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
      if (utf8 == nullptr) {
        // A name no parameter has, whatever its characters (shown as Python shows the str).
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument %R",
                     display_name(s).c_str(), key);
        return false;
      }
      const std::string_view name(utf8, static_cast<std::size_t>(size));
      // An index equal to the number of parameters stands for "no such name".
      std::size_t index = s.params.size();
      for (std::size_t k = 0; k < s.params.size(); ++k) {
        if (name == s.params[k]) index = k;
      }
      if (index == s.params.size()) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'",
                     display_name(s).c_str(), std::string(name).c_str());
        return false;
      }
      // Catches a parameter filled by position and named again by keyword, which would otherwise
      // silently replace the first value.
      if (given[index]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'",
                     display_name(s).c_str(), s.params[index]);
        return false;
      }
      out[index] = value;
      given[index] = true;
    }
  }
  std::array<const char*, 16> missing{};
  std::size_t nmissing = 0;
  // Only the leading required parameters are looked at. A None counts as given here, so it is
  // refused later by its conversion and not reported as missing.
  for (std::size_t k = 0; k < s.required; ++k) {
    if (!given[k]) missing[nmissing++] = s.params[k];
  }
  if (nmissing > 0) {
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional argument%s: %s",
                 display_name(s).c_str(), nmissing, nmissing == 1 ? "" : "s",
                 quoted_list(std::span(missing.data(), nmissing)).c_str());
    return false;
  }
  if (s.none_is_absent) {
    // Starts after the required parameters, so that a None given for one of those keeps its slot.
    for (std::size_t k = s.required; k < s.params.size(); ++k) {
      if (out[k] == Py_None) out[k] = nullptr;
    }
  }
  return true;
}

// Builds two TypeErrors, the bare conversion message and the same text with the argument's name in
// front, and chains them. A nullptr object is described as None, so its type reads 'NoneType'.
// When a step fails, the early return leaves that step's own Python error set instead.
void raise_argument_type_error(PyObject* object, const char* param, const char* target) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object != nullptr ? object : Py_None));
  PyRef type_name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!type_name) return;
  PyRef cause_text = PyRef::steal(
      PyUnicode_FromFormat("'%S' object cannot be converted to '%s'", type_name.get(), target));
  if (!cause_text) return;
  PyRef cause =
      PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, cause_text.get(), nullptr));
  PyRef text = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", param, cause_text.get()));
  if (!text || !cause) return;
  PyRef error = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!error) return;
  // PyException_SetCause takes over the reference, hence release(); PyErr_SetObject takes one of
  // its own, so `error` still frees the one it holds.
  PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, error.get());
}

namespace {

// A str with no UTF-8 form holds a lone surrogate (as text decoded with "surrogateescape" does,
// or json.dumps(..., ensure_ascii=False) of such text): the encoder's UnicodeEncodeError becomes
// the module's InvalidArgumentError, naming the argument, the surrogate and its index in the str.
// Any other failure is left as it is.
void refuse_unencodable(PyObject* text, const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes the error out of the thread state, since the look-ups below must not run with an
  // exception set. Normalizing makes sure that `value` is an exception instance with a "start"
  // attribute.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  PyRef start = PyRef::steal(value != nullptr ? PyObject_GetAttrString(value, "start") : nullptr);
  // Any failure to find the position ends as -1, which makes `c` a value outside the surrogate
  // range, so the general message below stays.
  const Py_ssize_t index = start ? PyLong_AsSsize_t(start.get()) : -1;
  const Py_UCS4 c = index >= 0 ? PyUnicode_ReadChar(text, index) : static_cast<Py_UCS4>(-1);
  // Drops what a failed look-up may have set, before the module's own error is raised.
  PyErr_Clear();
  std::string message =
      fmt::format("argument '{}' holds a character that has no UTF-8 form", param);
  // U+DCFF lies above U+DBFF and is called trailing; U+D83D lies below it and is called leading.
  if (c >= 0xd800 && c <= 0xdfff)
    message = fmt::format(
        "argument '{}' holds a lone {} surrogate, U+{:04X} at index {}, which has no UTF-8 form",
        param, c <= 0xdbff ? "leading" : "trailing", static_cast<unsigned>(c), index);
  raise_core_error(core::CoreError::invalid_argument(std::move(message)));
}

}  // namespace

std::optional<Utf8Text> extract_utf8(PyObject* object, const char* param) {
  if (object == nullptr || !PyUnicode_Check(object)) {
    raise_argument_type_error(object, param, "PyString");
    return std::nullopt;
  }
  // The str's own UTF-8 form: its very characters for ASCII text (what json.dumps writes), else a
  // form the str makes once and keeps, so a big prompt is not copied into a bytes object first.
  // An immutable str keeps it unchanged while it lives.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    refuse_unencodable(object, param);
    return std::nullopt;
  }
  // The view points into the str, and the argument is only borrowed, so this new reference is what
  // keeps the text alive; the caller must release it.
  Py_INCREF(object);
  return Utf8Text{object, std::string_view(data, static_cast<std::size_t>(size))};
}

std::optional<std::string> extract_text(PyObject* object, const char* param) {
  std::optional<Utf8Text> utf8 = extract_utf8(object, param);
  if (!utf8) return std::nullopt;
  // Takes over the reference of extract_utf8, so it is dropped once the text is copied, even if
  // the copy throws.
  PyRef owner = PyRef::steal(utf8->owner);
  return std::string(utf8->text);
}

std::optional<std::optional<std::string>> extract_optional_text(PyObject* object,
                                                                const char* param) {
  // An engaged outer optional with an empty inner one: a plain nullopt here would mean failure
  // with no Python error set. An empty str is not absent and comes back as an engaged empty
  // string.
  if (object == nullptr || object == Py_None) return std::optional<std::string>{};
  auto text = extract_text(object, param);
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

std::optional<bool> extract_bool(PyObject* object, const char* param) {
  // Python has just two bool objects, so comparing identity is enough. An int such as 1 is no bool
  // and ends in the TypeError.
  if (object != nullptr && PyBool_Check(object)) return object == Py_True;
  if (object != nullptr) {
    // NumPy's boolean scalar, recognised by name so that NumPy need not be imported.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
    PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
    // A type that lacks one of these attributes is simply not NumPy's; the failed look-up must not
    // hide the TypeError raised below.
    PyErr_Clear();
    if (name && module && PyUnicode_Check(name.get()) && PyUnicode_Check(module.get()) &&
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
        (PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0)) {
      const int truth = PyObject_IsTrue(object);
      if (truth < 0) return std::nullopt;
      return truth == 1;
    }
  }
  raise_argument_type_error(object, param, "PyBool");
  return std::nullopt;
}

bool is_blank(std::string_view text) {
  return core::trim_unicode_space(text).empty();
}

bool is_absent_json(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_space(text);
  // " null " and a blank text are absent, while "{}", "NULL" and the quoted JSON string "null" are
  // not.
  return trimmed.empty() || trimmed == "null";
}

}  // namespace qelvo::python
