// Detection of the processor's vector instructions, once per process.
#include "delta/simd_level.h"

#include <atomic>

namespace quorvane {

namespace {

SimdLevel detected() {
#if defined(__x86_64__) && defined(__GNUC__)
  // libgcc sets "avx2" only when the OS saves the AVX registers. POPCNT, BMI and BMI2, also in
  // the AVX2 form and on every known AVX2 processor, are tested all the same.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    return SimdLevel::kAvx2;
  }
#endif
  return SimdLevel::kBaseline;
}

std::atomic<SimdLevel> limit{SimdLevel::kAvx2};

}  // namespace

SimdLevel simd_level() {
  static const SimdLevel offered = detected();
  SimdLevel cap = limit.load(std::memory_order_relaxed);
  return offered < cap ? offered : cap;
}

void limit_simd_level(SimdLevel level) { limit.store(level, std::memory_order_relaxed); }

}  // namespace quorvane
