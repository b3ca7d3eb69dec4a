// Which vector instructions the text scanners use. A scanner has a baseline form (SSE2, part
// of x86-64) and, where it was measured to pay (the value reader of INSERT lines), an AVX2
// form chosen at run time when the processor has AVX2, so one build runs on any x86-64
// machine and fast on most. Both forms give the same answers; tests run the baseline on any
// machine by limiting the level.
#pragma once

namespace quorvane {

enum class SimdLevel { kBaseline, kAvx2 };

// The level the scanners use now: what the processor offers, unless limited below it.
SimdLevel simd_level();

// Makes the scanners created afterwards use at most `level`. For tests and benchmarks.
void limit_simd_level(SimdLevel level);

}  // namespace quorvane
