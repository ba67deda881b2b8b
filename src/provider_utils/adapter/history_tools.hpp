#pragma once
// The tools a conversation calls, for a provider that takes the tool-call and tool-result blocks
// of a history only beside declared tools (Converse, the Anthropic Messages API): a call that
// declares none declares these, each with a schema that takes any object (the conversation holds
// their calls, not their declarations), and says so by name. Each provider reads its own blocks;
// what is declared and how it is told is decided here once.

#include <string>
#include <string_view>
#include <vector>

#include "core/types/output.hpp"

namespace qelvo::adapter {

struct HistoryTool {
  std::string name;
  bool system = false;  // a tool the provider runs itself, declared as its own kind
};

class HistoryTools {
 public:
  // The conversation holds a tool-call or tool-result block.
  void saw_tool_block() noexcept { any_ = true; }
  // A call of `name`: kept once, in the order of its first call.
  void saw_call(std::string_view name, bool system);

  [[nodiscard]] bool any() const noexcept { return any_; }
  [[nodiscard]] const std::vector<HistoryTool>& tools() const noexcept { return tools_; }
  // "`a`, `b`": the tools in order, for a warning.
  [[nodiscard]] std::string names() const;

 private:
  bool any_ = false;
  std::vector<HistoryTool> tools_;
};

// The Other warning for the tools of `history` declared for a call that declares none: "<need>,
// and the call declares none: the tools the conversation calls (`a`, `b`) are declared with a
// schema that takes any object<then>", where `need` says why the provider needs them and `then`
// what the model may do with them.
[[nodiscard]] core::Warning declared_history_tools(std::string_view need,
                                                   const HistoryTools& history,
                                                   std::string_view then);

}  // namespace qelvo::adapter
