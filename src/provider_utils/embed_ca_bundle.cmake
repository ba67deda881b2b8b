# Writes OUTPUT, a C++ source that holds the PEM file INPUT as a byte array, so that the trusted
# roots travel inside the module instead of being read from the machine at run time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "CA bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time. Do not edit.
#include \"provider_utils/http/tls_roots.hpp\"

namespace qelvo::http {
namespace {
constexpr unsigned char kBundle[] = {
${bytes}
};
}  // namespace

std::string_view embedded_root_bundle() noexcept {
  return {reinterpret_cast<const char*>(kBundle), ${size}};
}

}  // namespace qelvo::http
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
