#include "core/types/merge_patch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

struct PatchCase {
  std::string target;
  std::string patch;
  std::string expected;  // compact, in the resulting member order
};

class MergeJsonPatch : public ::testing::TestWithParam<PatchCase> {};

TEST_P(MergeJsonPatch, ProducesTheMergedValueInOrder) {
  const auto& c = GetParam();
  json::Value target = parse(c.target);
  const json::Value patch = parse(c.patch);
  merge_json_patch(target, patch);
  EXPECT_EQ(json::write(target), c.expected);
  EXPECT_EQ(json::write(patch), json::write(parse(c.patch))) << "the patch is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeJsonPatch,
    ::testing::Values(
        PatchCase{R"({"a":1,"b":2})", R"({"b":null,"c":3})", R"({"a":1,"c":3})"},
        // The last member fills the place of the removed one.
        PatchCase{R"({"a":1,"b":2,"c":3})", R"({"a":null})", R"({"c":3,"b":2})"},
        PatchCase{R"({"a":1})", R"({"b":null})", R"({"a":1})"},
        // A nested object that meets no object is copied with its null members.
        PatchCase{R"({})", R"({"x":{"y":null}})", R"({"x":{"y":null}})"},
        PatchCase{R"({"x":1})", R"({"x":{"y":null,"z":2}})", R"({"x":{"y":null,"z":2}})"},
        PatchCase{R"("s")", R"({"a":1})", R"({"a":1})"}, PatchCase{R"({"a":1})", R"(5)", R"(5)"},
        PatchCase{R"({"a":1})", R"(null)", R"(null)"},
        PatchCase{R"([1,2])", R"({"k":null})", R"({"k":null})"},
        // Objects merge recursively; names the patch leaves alone keep value and place.
        PatchCase{R"({"a":{"b":1,"c":2,"d":3},"e":4})", R"({"a":{"b":null,"x":9},"f":[1]})",
                  R"({"a":{"d":3,"c":2,"x":9},"e":4,"f":[1]})"},
        // Arrays are replaced, never merged.
        PatchCase{R"({"a":[1,2,3]})", R"({"a":[{"b":null}]})", R"({"a":[{"b":null}]})"},
        PatchCase{R"({"a":1,"b":2})", R"({})", R"({"a":1,"b":2})"}));

}  // namespace
}  // namespace qelvo::core
