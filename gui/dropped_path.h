// What a drop on the window fills: a release file the input field, a folder the output
// folder field. Anything else is ignored.
#pragma once

#include <QList>
#include <QUrl>
#include <string>

namespace quorvane {

struct DroppedPath {
  enum Field { kNone, kInput, kFolder };
  Field field = kNone;
  std::string path;  // the local path, for kInput and kFolder
};

// One local URL naming an existing regular file that ends in ".db" or ".sql" (any letter case)
// is an input; one naming an existing folder is an output folder. Several URLs, other files
// and non-local URLs are nothing.
DroppedPath dropped_path(const QList<QUrl>& urls);

}  // namespace quorvane
