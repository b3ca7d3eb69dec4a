// The value set of the scan-and-set de-duplication.
#include "db/distinct_scan.h"

#include <cmath>
#include <cstring>

namespace quorvane {

// Tells whether a column value is new by its storage class: texts go to the hash set, NULL to a
// flag, and blobs and numbers to a string set under a tagged key.
bool DistinctValues::first_time(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(st, column);
      return first_text(std::string_view(reinterpret_cast<const char*>(t),
                                         static_cast<size_t>(sqlite3_column_bytes(st, column))));
    }
    case SQLITE_NULL:
      return first_null();
    default:
      return first_other(other_key(st, column));
  }
}

std::string DistinctValues::other_key(sqlite3_stmt* st, int column) {
  if (sqlite3_column_type(st, column) == SQLITE_BLOB) {
    const void* b = sqlite3_column_blob(st, column);
    // The tag keeps a blob apart from a number whose eight bytes happen to match.
    std::string key = "B";
    key.append(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, column)));
    return key;
  }
  // Integers and reals compare by value: a real holding a whole number in the 64-bit range
  // equals that integer.
  char key[9];
  if (sqlite3_column_type(st, column) == SQLITE_INTEGER) {
    key[0] = 'I';
    sqlite3_int64 v = sqlite3_column_int64(st, column);
    std::memcpy(key + 1, &v, 8);
  } else {
    double d = sqlite3_column_double(st, column);
    // The upper bound is exclusive because 2^63 does not fit the cast. So 3.0 gets the key of
    // integer 3, while 2.5 and infinity keep an 'R' key.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      key[0] = 'I';
      sqlite3_int64 v = static_cast<sqlite3_int64>(d);
      std::memcpy(key + 1, &v, 8);
    } else {
      key[0] = 'R';
      std::memcpy(key + 1, &d, 8);
    }
  }
  // The length is explicit because the number's bytes may contain zeros.
  return std::string(key, 9);
}

}  // namespace quorvane
