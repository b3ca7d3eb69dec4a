// Readiness test and request building of the conversion window.
#include "gui/request.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>

#include "app/command_line.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// White space as Unicode defines it for trimming (the set Python's str.strip() uses), so a
// path pasted with a no-break space or an ideographic space around it still trims clean.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the well-formed UTF-8 sequence of `len` bytes at `p`; UINT32_MAX when it is not one.
uint32_t decode(const unsigned char* p, size_t len) {
  if (len == 1) return p[0] < 0x80 ? p[0] : UINT32_MAX;
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr unsigned char kLeadBits[] = {0, 0, 0xC0, 0xE0, 0xF0};
  if (len > 4 || (p[0] & ~kLeadMask[len]) != kLeadBits[len]) return UINT32_MAX;
  uint32_t cp = p[0] & kLeadMask[len];
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return UINT32_MAX;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp < kSmallest[len] ? UINT32_MAX : cp;  // an over-long form is not a character
}

// Length of the UTF-8 sequence that a lead byte announces (1 for anything else).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string trim_name(std::string_view text) {
  auto bytes = [&](size_t i) { return reinterpret_cast<const unsigned char*>(text.data()) + i; };
  // Front: one code point at a time while it is white space.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = sequence_length(*bytes(begin));
    if (begin + len > text.size() || !is_unicode_space(decode(bytes(begin), len))) break;
    begin += len;
  }
  // Back: step over continuation bytes to the last code point's lead byte.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (*bytes(start) & 0xC0) == 0x80) --start;
    if (sequence_length(*bytes(start)) != end - start ||
        !is_unicode_space(decode(bytes(start), end - start))) {
      break;
    }
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string trim_path(std::string_view text) {
  std::string s = trim_name(text);
  size_t begin = s.find_first_not_of('"');
  if (begin == std::string::npos) return std::string();
  size_t end = s.find_last_not_of('"');
  return s.substr(begin, end - begin + 1);
}

bool can_convert(const FormValues& values) {
  std::error_code ec;
  std::string inp = trim_path(values.input_path);
  if (inp.empty() || !fs::is_regular_file(inp, ec)) return false;
  std::string folder = trim_path(values.out_folder);
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  if (trim_name(values.out_name).empty()) return false;
  return ends_with_ci(inp, ".db") || ends_with_ci(inp, ".sql");
}

std::string join_output_path(const std::string& folder, const std::string& name) {
  size_t skip = name.find_first_not_of('/');
  std::string_view rest =
      skip == std::string::npos ? std::string_view() : std::string_view(name).substr(skip);
  if (folder.empty() || folder.back() == '/') return folder + std::string(rest);
  return folder + "/" + std::string(rest);
}

ConversionRequest take_request(const FormValues& values) {
  ConversionRequest r;
  r.inp = trim_path(values.input_path);
  std::string folder = trim_path(values.out_folder);
  std::string name = trim_name(values.out_name);
  r.hash_type = values.hash_type;
  r.out_fmt = values.output_format;
  r.dedup = values.dedup;
  r.out_path = _ensure_output_extension(join_output_path(folder, name), r.out_fmt);
  return r;
}

const char* extension_label(std::string_view output_format) {
  return output_format == "json" ? ".json" : ".txt";
}

bool output_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string overwrite_question(const std::string& out_path) {
  return "Output file already exists:\n\n" + out_path + "\n\nOverwrite?";
}

std::vector<std::string> request_lines(const ConversionRequest& request) {
  return {
      "",
      "Input:  " + request.inp,
      "Output: " + request.out_path,
      "Hash:   " + request.hash_type + " | Format: " + request.out_fmt +
          " | Dedup (Full DB): " + (request.dedup ? "True" : "False"),
      "",
      "Starting conversion...",
  };
}

}  // namespace quorvane
