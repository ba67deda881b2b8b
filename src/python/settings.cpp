// The process settings: the logging set-up and the proxy setting. Both take effect once per
// process; later calls are accepted and ignored (a later proxy setting that differs, or one that
// comes after the clients were built, with a warning).
#include <array>
#include <string>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/http/client.hpp"
#include "provider_utils/http/proxy.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"
#include "python/args.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

PyObject* init_logging(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"level"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "init_logging", params, 1}, args, kwargs, slots)) return nullptr;
    std::optional<std::string> level = extract_text(slots[0], "level");
    if (!level) return nullptr;
    // Blank means the default level. Checked on every call, the ignored later ones too: a level
    // that is none would otherwise pass for the default without a word.
    if (!is_blank(*level) && !logging::parse_level_filter(core::trim_unicode_space(*level))) {
      return raise(core::CoreError::invalid_argument(
          "init_logging: unknown level `" + *level +
          "`; the levels are off, error, warn, info, debug and trace (an empty text is warn)"));
    }
    logging::init_logging_with_level(is_blank(*level) ? "warn" : *level);
    Py_RETURN_NONE;
  });
}

PyObject* init_proxy(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"config"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "init_proxy", params, 1}, args, kwargs, slots)) return nullptr;
    std::optional<std::string> config = extract_text(slots[0], "config");
    if (!config) return nullptr;
    std::vector<core::Warning> warnings;
    core::Result<http::ProxyConfig> read =
        read_noticing([&] { return http::read_proxy_config(*config); }, warnings);
    if (!read) return raise(read.error());
    std::vector<core::Warning> unapplied =
        http::unapplied_proxy_warnings(*read, http::shared_clients_built());
    warnings.insert(warnings.end(), unapplied.begin(), unapplied.end());
    // A process setting has no result: what it leaves undone is told before it is stored, so
    // that a warning made an error stores nothing.
    if (!warn_setting("qelvo::proxy", "init_proxy", warnings)) return nullptr;
    (void)http::set_proxy_config(std::move(*read));
    Py_RETURN_NONE;
  });
}

}  // namespace

PyMethodDef keywords_function(const char* name,
                              PyObject* (*function)(PyObject*, PyObject*, PyObject*),
                              const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

PyMethodDef init_logging_def() {
  return keywords_function("init_logging", &init_logging, docs::init_logging);
}

PyMethodDef init_proxy_def() {
  return keywords_function("init_proxy", &init_proxy, docs::init_proxy);
}

}  // namespace qelvo::python
