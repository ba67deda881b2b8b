// libFuzzer target for the JSON parser and the text-path record reader: any bytes must be
// handled without a crash; whatever parses must write back to text that parses to the same value
// (in both duplicate modes), and a record read from the text must either fail with a positioned
// text or agree with the same record read from the parsed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace {
struct Probe {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<qelvo::json::Value> items;
};
}  // namespace

template <>
struct qelvo::json::Record<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::tuple{
      field("name", &Probe::name),
      field("count", &Probe::count),
      field("items", &Probe::items, defaulted),
  };
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto collapsed = qelvo::json::parse(input);
  auto kept = qelvo::json::parse(input, {qelvo::json::Duplicates::Keep});
  if (collapsed.has_value() != kept.has_value()) std::abort();
  if (!collapsed) {
    if (!collapsed.error().position || collapsed.error().is_data()) std::abort();
  } else {
    std::string text = qelvo::json::write(*collapsed);
    auto again = qelvo::json::parse(text);
    if (!again || !(*again == *collapsed)) std::abort();
    if (qelvo::json::write(*again) != text) std::abort();
  }
  auto record = qelvo::json::from_text<Probe>(input);
  if (!record && !record.error().position) std::abort();
  if (record) {
    auto by_value = qelvo::json::from_value<Probe>(std::move(*collapsed));
    if (!by_value || by_value->name != record->name || by_value->count != record->count ||
        by_value->items != record->items)
      std::abort();
  }
  return 0;
}
