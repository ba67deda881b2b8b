// Argument binding shared by the provider constructors: every parameter is text, the first
// `required` ones must be str, the others str or None.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "python/args.hpp"

namespace qelvo::python {

// Binds and converts text arguments in parameter order. nullopt with the Python error set on the
// first failure.
template <std::size_t N>
std::optional<std::array<std::optional<std::string>, N>> text_arguments(
    const char* function, const std::array<const char*, N>& params, std::size_t required,
    PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, N> slots{};
  if (!bind_arguments({nullptr, function, params, required}, args, kwargs, slots)) {
    return std::nullopt;
  }
  std::array<std::optional<std::string>, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i < required) {
      out[i] = extract_text(slots[i], params[i]);
      if (!out[i]) return std::nullopt;
    } else {
      auto text = extract_optional_text(slots[i], params[i]);
      if (!text) return std::nullopt;
      out[i] = std::move(*text);
    }
  }
  return out;
}

}  // namespace qelvo::python
