// White space as the delta parser sees it: Unicode White_Space plus ASCII 0x1C-0x1F, as Python's
// str.strip() and \s use; a delta line indented with U+00A0 or U+3000 is still a data line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane {

namespace detail {
inline constexpr uint64_t kAsciiSpaceMask =
    (1ULL << 0x09) | (1ULL << 0x0A) | (1ULL << 0x0B) | (1ULL << 0x0C) | (1ULL << 0x0D) |
    (1ULL << 0x1C) | (1ULL << 0x1D) | (1ULL << 0x1E) | (1ULL << 0x1F) | (1ULL << 0x20);
size_t leading_wide_space_len(std::string_view s);
size_t trailing_wide_space_len(std::string_view s);
}  // namespace detail

inline bool is_ascii_space(unsigned char c) {
  return c <= 0x20 && ((detail::kAsciiSpaceMask >> c) & 1);
}

// Length in bytes of the white-space character that `s` (UTF-8) starts with, 0 if none.
inline size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  return detail::leading_wide_space_len(s);
}

// Length in bytes of the white-space character that `s` (UTF-8) ends with, 0 if none.
inline size_t trailing_space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  return detail::trailing_wide_space_len(s);
}

// Position of the first character at or after `pos` that is not white space.
inline size_t skip_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t n = leading_space_len(s.substr(pos));
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// `s` without white space at either end; ill-formed UTF-8 is never taken for white space.
inline std::string_view trim_unicode_space(std::string_view s) {
  for (size_t n; (n = leading_space_len(s)) != 0;) s.remove_prefix(n);
  for (size_t n; (n = trailing_space_len(s)) != 0;) s.remove_suffix(n);
  return s;
}

}  // namespace quorvane
