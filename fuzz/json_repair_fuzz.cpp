// libFuzzer target for the JSON repairer: any bytes must be handled without a crash, and the
// output must be a prefix of the input followed only by closers and literal completions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/generate/json_repair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string output = qelvo::core::repair_json(input);

  std::size_t common = 0;
  while (common < output.size() && common < input.size() && output[common] == input[common]) {
    ++common;
  }
  constexpr std::string_view kAppendable = "\"]}truefalsnl";
  for (std::size_t i = common; i < output.size(); ++i) {
    if (kAppendable.find(output[i]) == std::string_view::npos) std::abort();
  }
  return 0;
}
