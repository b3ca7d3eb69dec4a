// What a drop on the window fills: a release file the input field, a folder the output
// folder field. Anything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

struct DroppedPath {
  enum Field { kNone, kInput, kFolder };
  Field field = kNone;
  std::string path;  // the local path, for kInput and kFolder
};

// The dropped items as local paths (UTF-8), an empty entry for an item that is not a local
// file. One path naming an existing regular file that ends in ".db" or ".sql" (any letter
// case) is an input; one naming an existing folder is an output folder. Several items, other
// files and non-local items are nothing.
DroppedPath dropped_path(const std::vector<std::string>& paths);

}  // namespace quorvane
