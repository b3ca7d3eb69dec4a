// The Windows device names, told apart from file names.
#include "platform/device_name.h"

namespace quorvane::platform {

namespace {

bool same_letters(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 32) : s[i];
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool is_windows_device_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;  // "C:nul", relative to C:
  std::string_view name = path.substr(start);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // Windows looks at the name before its extension (or a colon), spaces before it dropped.
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.size() < 3) return false;
  std::string_view word = name.substr(0, 3), number = name.substr(3);
  if (number.empty()) {
    return same_letters(word, "NUL") || same_letters(word, "CON") || same_letters(word, "PRN") ||
           same_letters(word, "AUX");
  }
  if (!same_letters(word, "COM") && !same_letters(word, "LPT")) return false;
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";  // UTF-8 ¹ ² ³
}

bool is_reserved_device_name(const std::string& path) {
#if defined(_WIN32)
  return is_windows_device_name(path);
#else
  (void)path;
  return false;
#endif
}

}  // namespace quorvane::platform
