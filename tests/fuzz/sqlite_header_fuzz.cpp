// Fuzz target: the SQLite header test on any file content. It must agree with a plain
// comparison of the first 16 bytes and never fail.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/database_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/quorvane-header-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(tmpl);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  bool expected = size >= 16 && std::memcmp(data, "SQLite format 3\0", 16) == 0;
  if (quorvane::is_sqlite_file(path) != expected) std::abort();
  return 0;
}
