// Runs a test once per vector instruction level of the text scanners (simd_level.h), so the
// baseline forms are tested on machines that would otherwise use AVX2. On a processor without
// AVX2 both runs use the baseline.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "delta/simd_level.h"

namespace quorvane::testing {

class AtEachSimdLevel : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override { limit_simd_level(GetParam()); }
  void TearDown() override { limit_simd_level(SimdLevel::kAvx2); }
};

inline std::string simd_level_name(const ::testing::TestParamInfo<SimdLevel>& info) {
  return info.param == SimdLevel::kAvx2 ? "Avx2" : "Baseline";
}

}  // namespace quorvane::testing

#define QUORVANE_AT_EACH_SIMD_LEVEL(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Levels, suite,                                                   \
                           ::testing::Values(::quorvane::SimdLevel::kBaseline,              \
                                             ::quorvane::SimdLevel::kAvx2),                 \
                           ::quorvane::testing::simd_level_name)
