#pragma once

// What the processor can do beyond the build's x86-64 baseline, for the codecs with a faster path
// that needs it (JSON escaping, Latin-1, CRC folding). Each is asked of the processor once.

#include <cstdlib>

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

// AVX-512 with byte permutations and compression (VBMI, VBMI2), which the string decoders' widest
// paths take. QELVO_NO_AVX512 set to anything but "" turns them off, so that the narrower paths
// can be run, and compared with these, on a processor that has both.
inline bool has_avx512_vbmi2() noexcept {
  static const bool has = [] {
    const char* off = std::getenv("QELVO_NO_AVX512");
    if (off != nullptr && *off != '\0') return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  }();
  return has;
}

// Each asked while the library loads: a first use that raced a fork would leave the child waiting
// for an initialisation whose thread it does not have.
inline const bool g_cpu_features_at_load = (has_ssse3(), has_clmul(), has_avx512_vbmi2(), true);

// Between these, functions are compiled for the processors has_avx512_vbmi2 finds, and must run
// only where it does.
// _Pragma takes one string literal, which must not be split.
// clang-format off
#if defined(__clang__)
#define QELVO_AVX512_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt\"))), apply_to = function)")
#define QELVO_AVX512_END _Pragma("clang attribute pop")
#else
#define QELVO_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt\")")
#define QELVO_AVX512_END _Pragma("GCC pop_options")
#endif
// clang-format on
#else
inline bool has_avx512_vbmi2() noexcept {
  return false;
}
#endif

}  // namespace qelvo::encoding
