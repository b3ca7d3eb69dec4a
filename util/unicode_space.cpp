// The white-space characters outside ASCII, matched on their UTF-8 bytes.
#include "util/unicode_space.h"

namespace quorvane {

namespace detail {

namespace {

// True for the white-space code points: U+0009-000D, U+001C-0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Code point of a two- or three-byte UTF-8 sequence, or 0 when it is not one.
char32_t decode2(unsigned char a, unsigned char b) {
  if ((a & 0xE0) != 0xC0 || (b & 0xC0) != 0x80) return 0;
  return (char32_t(a & 0x1F) << 6) | (b & 0x3F);
}
char32_t decode3(unsigned char a, unsigned char b, unsigned char c) {
  if ((a & 0xF0) != 0xE0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80) return 0;
  return (char32_t(a & 0x0F) << 12) | (char32_t(b & 0x3F) << 6) | (c & 0x3F);
}

}  // namespace

// Non-ASCII white space is two bytes (lead C2: U+0085, U+00A0) or three (lead E1, E2 or E3).
size_t leading_wide_space_len(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] == 0xC2 && s.size() >= 2) {
    return is_unicode_space(decode2(p[0], p[1])) ? 2 : 0;
  }
  if (p[0] >= 0xE1 && p[0] <= 0xE3 && s.size() >= 3) {
    char32_t c = decode3(p[0], p[1], p[2]);
    return c >= 0x800 && is_unicode_space(c) ? 3 : 0;
  }
  return 0;
}

size_t trailing_wide_space_len(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  if (n >= 2 && p[n - 2] == 0xC2) {
    return is_unicode_space(decode2(p[n - 2], p[n - 1])) ? 2 : 0;
  }
  if (n >= 3 && p[n - 3] >= 0xE1 && p[n - 3] <= 0xE3) {
    char32_t c = decode3(p[n - 3], p[n - 2], p[n - 1]);
    return c >= 0x800 && is_unicode_space(c) ? 3 : 0;
  }
  return 0;
}

}  // namespace detail
}  // namespace quorvane
