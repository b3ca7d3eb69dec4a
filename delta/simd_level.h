// Which vector instructions the text scanners use: SSE2 (x86-64 baseline), and AVX2 for the
// INSERT value reader when the processor has it, so one build runs on any x86-64. Both forms
// give the same answers; tests limit the level to run the baseline on any machine.
#pragma once

namespace quorvane {

enum class SimdLevel { kBaseline, kAvx2 };

// The level the scanners use now: what the processor offers, unless limited below it.
SimdLevel simd_level();

// Makes the scanners created afterwards use at most `level`. For tests and benchmarks.
void limit_simd_level(SimdLevel level);

}  // namespace quorvane
