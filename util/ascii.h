// ASCII letter case for the fixed words the program compares (hash types, formats, flags,
// extensions); independent of the C locale, which the window's toolkit switches to the user's.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// True when `s` equals `lower` (given in lower case), ignoring ASCII letter case.
inline bool equals_ignoring_case(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

// True when `s` ends with `lower_suffix` (given in lower case), ignoring ASCII letter case.
inline bool ends_with_ignoring_case(std::string_view s, std::string_view lower_suffix) {
  return s.size() >= lower_suffix.size() &&
         equals_ignoring_case(s.substr(s.size() - lower_suffix.size()), lower_suffix);
}

}  // namespace quorvane
