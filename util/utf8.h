// UTF-8 checks and repair: every ill-formed sequence becomes U+FFFD, one per maximal ill-formed
// subpart (the rule of the Unicode standard that common decoders follow in "replace" mode).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Length of the valid UTF-8 sequence that starts s[0], or 0 when s[0] starts an ill-formed
// subpart; then *bad_len is set to the length of that maximal subpart (at least 1).
size_t utf8_sequence_length(std::string_view s, size_t* bad_len);

// Appends `in` to `out`, replacing each maximal ill-formed subpart by U+FFFD (EF BF BD).
void append_utf8_replacing(std::string& out, std::string_view in);

bool is_valid_utf8(std::string_view in);

}  // namespace quorvane
