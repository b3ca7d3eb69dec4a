// Sorting a drop into the field it fills.
#include "gui/dropped_path.h"

#include <filesystem>

#include "gui/request.h"

namespace quorvane {

// Sorts one local URL by what stands on disk; the extension counts only for files, so a folder
// named x.db is still a folder.
DroppedPath dropped_path(const QList<QUrl>& urls) {
  if (urls.size() != 1 || !urls[0].isLocalFile()) return {};
  std::string path = urls[0].toLocalFile().toStdString();
  if (path.empty()) return {};
  // With ec, a failed lookup yields false instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {DroppedPath::kFolder, path};
  if (std::filesystem::is_regular_file(path, ec) && has_input_extension(path)) {
    return {DroppedPath::kInput, path};
  }
  return {};
}

}  // namespace quorvane
