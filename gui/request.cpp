// Readiness test and request building of the conversion window.
#include "gui/request.h"

#include <cctype>
#include <filesystem>

#include "convert/convert.h"
#include "platform/file.h"
#include "platform/text.h"
#include "util/ascii.h"
#include "util/unicode_space.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;


}  // namespace

// Turns the form's raw text into a checked, trimmed request and the texts shown around it. The
// readiness test and the request builder trim in the same way, so the paths that were tested are
// the paths the job gets. No state is kept between calls, and can_convert() should come before
// take_request(), which checks nothing.
std::string trim_name(std::string_view text) { return std::string(trim_unicode_space(text)); }

std::string trim_path(std::string_view text) {
  std::string s = trim_name(text);
  // White space went first, so quotes behind it are now at the ends: ` "C:\a b.db" ` becomes `C:\a
  // b.db`.
  size_t begin = s.find_first_not_of('"');
  // Empty text, or nothing but quotes.
  if (begin == std::string::npos) return std::string();
  size_t end = s.find_last_not_of('"');
  return s.substr(begin, end - begin + 1);
}

bool can_convert(const FormValues& values) {
  // The overloads taking `ec` report a failed lookup as false; without it they would throw.
  std::error_code ec;
  std::string inp = trim_path(values.input_path);
  // UTF-8 inside, the system's own form (UTF-16 on Windows) at the file system.
  if (inp.empty() || !fs::is_regular_file(platform::to_path(inp), ec)) return false;
  std::string folder = trim_path(values.out_folder);
  if (folder.empty() || !fs::is_directory(platform::to_path(folder), ec)) return false;
  if (trim_name(values.out_name).empty()) return false;
  return has_input_extension(inp);
}

bool has_input_extension(std::string_view path) {
  return ends_with_ignoring_case(path, ".db") || ends_with_ignoring_case(path, ".sql");
}

std::string join_output_path(const std::string& folder, const std::string& name) {
  // The system's separator; Windows takes "/" as one too.
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // A null-terminated set, as find_first_not_of() expects.
  const char separators[] = {'/', separator, '\0'};
  // "//out" gives 2 and leaves "out"; a name made of separators alone leaves nothing.
  size_t skip = name.find_first_not_of(separators);
  std::string_view rest =
      skip == std::string::npos ? std::string_view() : std::string_view(name).substr(skip);
  // "C:/" already ends in a separator and gets no second one; an empty folder leaves the name
  // relative.
  if (folder.empty() || folder.back() == '/' || folder.back() == separator) {
    return folder + std::string(rest);
  }
  return folder + separator + std::string(rest);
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
  // A dangling link counts: writing the output would follow it.
  platform::FileInfo info;
  return platform::is_symlink(path) || platform::path_info(path, &info);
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
