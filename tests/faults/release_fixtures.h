// Releases for the fault tests, made with SQL and plain writes in milliseconds: databases with
// NIST's schemas and a given number of rows, delta files, and a "slow" release whose view
// computes every row at some cost, so a conversion runs for as long as a test needs while the
// files stay a few kilobytes.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::testing {

// Minimal release (view DISTINCT_HASH) of `rows` distinct hashes: md5 of row i is i as 32
// upper-case hex digits, sha1 as 40.
void make_minimal_release(const std::string& path, int rows);

// Full release (view FILE) of `rows` METADATA rows; every third md5 repeats an earlier one, so
// de-duplication has work to do.
void make_full_release(const std::string& path, int rows);

// Minimal delta: one "INSERT INTO FILE(...) VALUES (...);" line per row, hashes as in
// make_minimal_release, between BEGIN TRANSACTION; and COMMIT;.
void make_delta_release(const std::string& path, int rows);

// The same rows in the shortest lines a delta can hold ("INSERT INTO FILE(md5) VALUES
// ('...');"): the most rows per byte, for conversions that should take a while.
void make_compact_delta_release(const std::string& path, int rows);

// The md5 list of the first `rows` rows, one per line: what the three releases above yield.
std::string md5_list(int rows);

// A release whose DISTINCT_HASH view (FILE view when `full`) yields about 10^8 rows, each
// costing a 20 kB random blob: a conversion of it runs for minutes, writing little.
void make_slow_release(const std::string& path, bool full);

// A minimal release of `rows` hashes as make_minimal_release, kept in a plain table, whose
// DISTINCT_HASH view spends about `cost_bytes` of random-number work on each md5: a conversion
// reads the table's pages a little at a time over a second or more, so a test can change the
// file while the rows are being read.
void make_paced_release(const std::string& path, int rows, int cost_bytes);

// A release laid out for the split scan of the database export: the B-tree it cuts (the
// minimal release's index, the full release's METADATA table) spread over many pages.
struct LaidOutRelease {
  bool full = false;
  int rows = 0;
  int page_size = 4096;
  std::string encoding = {};    // "UTF-16le" or "UTF-16be"; empty for UTF-8
  bool non_ascii_keys = false;  // minimal: sha256 values begin with two Hangul syllables
  bool null_keys = false;       // minimal: every 7th sha256 NULL, though declared NOT NULL
};

// Minimal: sha256 values in an order unlike the rows' (the index fills pages unevenly), sha1
// and md5 of row i as make_minimal_release. Full: as make_full_release.
void make_laid_out_release(const std::string& path, const LaidOutRelease& layout);

// The delta line that inserts one row with the given md5 and file name (raw bytes).
std::string delta_line(const std::string& md5, const std::string& file_name);

}  // namespace quorvane::testing
