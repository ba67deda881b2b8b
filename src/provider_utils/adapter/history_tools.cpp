/*
 * Collects the distinct tools a conversation calls and words the warning that lists them.
 */
#include "provider_utils/adapter/history_tools.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qelvo::adapter {

void HistoryTools::saw_call(std::string_view name, bool system) {
  any_ = true;
  // The first call also settles `system`: "a" seen with false and then with true stays one tool
  // with false.
  if (std::ranges::any_of(tools_, [&](const HistoryTool& tool) { return tool.name == name; }))
    return;
  tools_.push_back(HistoryTool{std::string(name), system});
}

std::string HistoryTools::names() const {
  std::string out;
  // `out` is empty only before the first tool, so no comma leads the list.
  for (const HistoryTool& tool : tools_)
    out += fmt::format("{}`{}`", out.empty() ? "" : ", ", tool.name);
  return out;
}

core::Warning declared_history_tools(std::string_view need, const HistoryTools& history,
                                     std::string_view then) {
  return core::Warning::other(fmt::format(
      "{}, and the call declares none: the tools the conversation calls ({}) are declared with a "
      "schema that takes any object{}",
      need, history.names(), then));
}

}  // namespace qelvo::adapter
