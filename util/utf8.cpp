// UTF-8 validation by the table of well-formed byte sequences.
#include "util/utf8.h"

#include <cstdint>

namespace quorvane {

// Measures one sequence at a time; the two loops below step over ASCII themselves and over the
// rest by its result. The input must not be empty, as its first byte is read unchecked.
size_t utf8_sequence_length(std::string_view s, size_t* bad_len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // Below A0 the form would be overlong; after ED, A0 and up would encode surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  size_t i = 1;
  // On a missing or wrong byte, i is the length of the bad subpart: E2 82 41 stops at 2, so 41 is
  // read afresh.
  for (; i < need; ++i) {
    if (i >= n) break;
    unsigned char b = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need) return need;
  *bad_len = i;
  return 0;
}

void append_utf8_replacing(std::string& out, std::string_view in) {
  size_t i = 0;
  size_t n = in.size();
  while (i < n) {
    // Copy a run of valid text in one piece.
    size_t start = i;
    size_t bad = 0;
    while (i < n) {
      if (static_cast<unsigned char>(in[i]) < 0x80) {
        ++i;
        continue;
      }
      size_t len = utf8_sequence_length(in.substr(i), &bad);
      if (len == 0) break;
      i += len;
    }
    out.append(in.data() + start, i - start);
    // Bytes are left only when the inner loop met an ill-formed subpart; bad is then at least 1,
    // so the loop advances.
    if (i < n) {
      out.append("\xEF\xBF\xBD", 3);
      i += bad;
    }
  }
}

bool is_valid_utf8(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence_length(in.substr(i), &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace quorvane
