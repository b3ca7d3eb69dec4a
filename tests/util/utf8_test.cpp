// UTF-8 repair: one U+FFFD per maximal ill-formed subpart.
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Repair, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9"},       // valid two-byte
      {"\xE3\x80\x80", "\xE3\x80\x80"},                       // valid U+3000
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},               // valid four-byte
      {"\x80", R},                                            // lone continuation
      {"a\xFFz", "a" + R + "z"},                              // byte never valid
      {"\xC0\xAF", R + R},                                    // overlong lead: two subparts
      {"\xE0\x80\xAF", R + R + R},                            // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},                            // surrogate
      {"\xF0\x9F\x98", R},                                    // truncated four-byte: one
      {"\xF0\x9F\x98z", R + "z"},
      {"\xF4\x90\x80\x80", R + R + R + R},                    // above U+10FFFF
      {"\xE2\x82", R},                                        // truncated at the end
      {"\xC3", R},
      {std::string("\0", 1), std::string("\0", 1)},           // NUL is valid UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    append_utf8_replacing(out, c.in);
    EXPECT_EQ(out, c.out) << "input bytes: " << c.in.size();
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace quorvane
