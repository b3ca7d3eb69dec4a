// Text form of the conversion summary, as both front ends print it.
#include "convert/summary.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ConversionSummary, TextFormListsMembersInOrder) {
  EXPECT_EQ(ConversionSummary::db(2742153, "FILE").to_text(),
            "{'mode': 'db', 'exported': 2742153, 'view': 'FILE'}");
  EXPECT_EQ(ConversionSummary::db(0, "DISTINCT_HASH").to_text(),
            "{'mode': 'db', 'exported': 0, 'view': 'DISTINCT_HASH'}");
  EXPECT_EQ(ConversionSummary::delta(1500, 1480).to_text(),
            "{'mode': 'delta', 'encountered': 1500, 'unique': 1480}");
}

}  // namespace
}  // namespace quorvane
