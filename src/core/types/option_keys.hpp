#pragma once
// Keys a caller wrote that no reader takes: a key of any record the caller gives (the options of a
// call, a tool, a message, a part, ...) that its table does not declare, a key under a provider's
// own member of `provider_options` that the provider does not read, or a member of
// `provider_options` that names no provider. Such a key is still ignored, but never in silence:
// the call warns once, naming it and the nearest key that is read there, since a misspelt limit
// would otherwise let the call run without it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/key_watch.hpp"
#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// The known key a caller most likely meant by `key`, or none. Keys are compared without regard
// to case and separators ("_", "-", "."), so "maxOutputTokens" finds "max_output_tokens"; a name
// other APIs use for a setting finds its key here ("temp", "max_tokens", "stop",
// "thinkingConfig"); then the slips a caller makes, from the surest: a key cut short
// ("dimension"), a letter dropped, added, changed or swapped ("descripton"; a word in the place
// of another is no slip: "max_input_tokens" finds no "max_output_tokens"), the words of a key
// each cut short or misspelt ("max_token", "max_tokns"), the words of a known key followed by
// more of the caller's ("thinking_budget" finds "thinking"; "parallel_tool_calls" does not find
// "tools"), the letters of a key in order
// ("maxtokens"). A word cut short keeps three letters at least. Two keys found equally near give
// none: no hint rather than a wrong one. A key
// more than twice as long as the longest of `known` (letters counted without separators) has no
// near key: it is turned away in one pass over it, so the hint costs the same for a key of any
// length.
[[nodiscard]] std::optional<std::string_view> nearest_key(std::string_view key,
                                                          std::span<const std::string_view> known);

// The call option that another API's name for a setting stands for ("thinkingConfig":
// "reasoning"), or none.
[[nodiscard]] std::optional<std::string_view> foreign_option_key(std::string_view key);

// The Unsupported warning of an unknown key, whose feature is `path` (the key, prefixed with the
// keys of what holds it: "timeout.total", "tools[0].descripton"), naming the nearest key of the
// same record: "unknown option `tools[0].descripton`; did you mean `description`?".
[[nodiscard]] Warning unknown_key_warning(std::string_view path,
                                          std::optional<std::string_view> nearest);

// Appends to `out` the warning of every key of `object` (when it is an object) not in `known`,
// in the object's order; `prefix` (with its trailing ".") goes before each key in its path. A key
// that is another API's name for a call option, with no near key in `known`, is pointed to the
// option. Past the first kWarningsListedPerKind unknown keys, the rest are counted by one warning
// (see warnings_bound.hpp).
void warn_unknown_keys(const json::Value& object, std::span<const std::string_view> known,
                       std::string_view prefix, std::vector<Warning>& out);

// The provider ids qelvo knows, for the check of the members of `provider_options`. The core
// knows no provider: the layer that does installs the lookup (`known`) and the ids offered as
// the nearest one (`listed`, asked for only when some id is unknown; may be null).
struct ProviderIdCatalogue {
  bool (*known)(std::string_view id);
  std::vector<std::string> (*listed)();
};
// Installs `catalogue`, which lives as long as the program (null: none, and no member is warned
// about). Calls read it without a lock, which a forked child could find taken.
void set_provider_id_catalogue(const ProviderIdCatalogue* catalogue);

// "unknown provider `opnai` in `provider_options`; did you mean `openai`?", whose feature is the
// member's path.
[[nodiscard]] Warning unknown_provider_warning(std::string_view path, std::string_view id,
                                               std::optional<std::string_view> nearest);

// Reads a caller's records with their unknown keys noticed: while it lives, every record read
// on this thread reports the keys its table does not take and the provider ids of its
// `provider_options`, and names the path of a value it refuses. Make one around the reading of
// one caller argument (`root` is the argument's own path, such as "prompt"; empty for an options
// record) and take its warnings once the record is read.
class CallerRecordKeys {
 public:
  explicit CallerRecordKeys(std::string root = {});

  // One warning per unknown key, with the nearest key of its record, in the order read; then one
  // per `provider_options` member that names no known provider. Of each of the two, the first
  // kWarningsListedPerKind are listed and one more warning counts the rest.
  [[nodiscard]] std::vector<Warning> warnings() const;

 private:
  json::KeyWatch watch_;
};

}  // namespace qelvo::core
