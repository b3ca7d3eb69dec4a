// Sorting a drop into the field it fills.
#include "gui/dropped_path.h"

#include <filesystem>

#include "gui/request.h"
#include "platform/text.h"

namespace quorvane {

// Classifies a drop by asking the file system: one existing folder or one release file is
// accepted, the rest yields kNone.
DroppedPath dropped_path(const std::vector<std::string>& paths) {
  if (paths.size() != 1 || paths[0].empty()) return {};
  const std::string& path = paths[0];
  std::filesystem::path p = platform::to_path(path);
  std::error_code ec;
  // With `ec` a failed lookup reads as false instead of throwing.
  if (std::filesystem::is_directory(p, ec)) return {DroppedPath::kFolder, path};
  if (std::filesystem::is_regular_file(p, ec) && has_input_extension(path)) {
    return {DroppedPath::kInput, path};
  }
  return {};
}

}  // namespace quorvane
