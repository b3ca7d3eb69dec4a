// The window's form as plain values, its readiness test and the request it turns into.
// Nothing here touches a widget, so the rules can be tested without a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The current value of every keyed field of the form. A field that is absent reads as empty
// (the check box as not ticked).
struct FormValues {
  std::string input_path;
  std::string out_folder;
  std::string out_name;
  std::string hash_type;
  std::string output_format;
  bool dedup = false;
};

// One accepted conversion request: fixed when Convert is accepted, read by the job only.
struct ConversionRequest {
  std::string inp;       // input path, trimmed
  std::string out_path;  // folder joined with the name, extension applied
  std::string hash_type;
  std::string out_fmt;
  bool dedup = false;
};

// `text` without leading and trailing white space (Unicode white space, UTF-8 encoded; bytes
// that are not well-formed UTF-8 are never white space).
std::string trim_name(std::string_view text);

// `text` without leading and trailing white space, then without leading and trailing double
// quotes (any number on each side). White space inside the quotes stays.
std::string trim_path(std::string_view text);

// The readiness test: the trimmed input names an existing regular file ending in ".db" or
// ".sql" (any letter case), the trimmed folder names an existing folder and the trimmed name
// is not empty. Asks the file system afresh on every call; never opens the file.
bool can_convert(const FormValues& values);

// True when `path` ends in ".db" or ".sql", letter case ignored.
bool has_input_extension(std::string_view path);

// `name` placed inside `folder`, joined with the system's separator ("\\" on Windows).
// Leading separators of the name are dropped, so an absolute name cannot take the output out
// of the chosen folder.
std::string join_output_path(const std::string& folder, const std::string& name);

// The request the form holds: trimmed paths, the joined output path with the format's
// extension, the picks unchanged. Does not test readiness.
ConversionRequest take_request(const FormValues& values);

// ".json" for the format "json", ".txt" for anything else (an empty value included).
const char* extension_label(std::string_view output_format);

// True when anything (a file, a folder, even a dangling link) stands at `path`.
bool output_exists(const std::string& path);

// Pop-up texts of the Convert action.
inline constexpr const char* NOT_READY_TEXT =
    "Please select a valid input file, output folder, and output filename.";
std::string overwrite_question(const std::string& out_path);

// The six lines the window prints when a conversion starts (no line breaks inside).
std::vector<std::string> request_lines(const ConversionRequest& request);

}  // namespace quorvane
