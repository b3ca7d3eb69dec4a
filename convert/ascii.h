// Letter-case helpers for the fixed ASCII words the program compares (hash types, formats,
// flags, file extensions). ASCII only and independent of the C locale, which the window's
// toolkit switches to the user's.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// True when `s` ends with `lower_suffix` (given in lower case), ignoring ASCII letter case.
inline bool ends_with_ignoring_case(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  s.remove_prefix(s.size() - lower_suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace quorvane
