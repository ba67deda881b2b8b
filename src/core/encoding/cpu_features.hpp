#pragma once

// What the processor can do beyond the build's x86-64 baseline, for the codecs with a faster path
// that needs it (JSON escaping, Latin-1, CRC folding). Each is asked of the processor once.

namespace qelvo::encoding {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
inline bool has_ssse3() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// Carry-less multiplication and the SSE4.1 it is used with.
inline bool has_clmul() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}
#endif

}  // namespace qelvo::encoding
