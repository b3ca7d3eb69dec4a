// Prints the options the linked SQLite was compiled with, one a line, as
// `PRAGMA compile_options` does; sqlite_compile_options.cmake compares them with the host's.
#include <sqlite3.h>

#include <cstdio>

int main() {
  for (int i = 0; const char* option = sqlite3_compileoption_get(i); ++i) {
    std::printf("%s\n", option);
  }
  return 0;
}
