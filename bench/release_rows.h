// Synthetic NSRL rows for the release generator and the micro-benchmarks: hashes, file names,
// sizes and package ids that look like a real release, all derived from a seed so that every
// run (and every kind of release made from the same seed) holds the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::bench {

// One row of the FILE table as a release holds it: a file (its content, named by `file_key`)
// seen in one package under one name.
struct FileRow {
  uint64_t file_key = 0;  // content identity: the hashes and the size derive from it
  uint64_t package_id = 0;
  uint32_t name_variant = 0;  // which spelling of the file's name (see file_name())
  bool repeat = false;        // true when an earlier row already holds this file's hashes
};

// The hashes of a file as upper-case hexadecimal text (not NUL-terminated) and its size.
struct FileHashes {
  char sha256[64];
  char sha1[40];
  char md5[32];
  char crc32[8];
  uint64_t size = 0;
  std::string_view sha256_view() const { return {sha256, sizeof sha256}; }
  std::string_view sha1_view() const { return {sha1, sizeof sha1}; }
  std::string_view md5_view() const { return {md5, sizeof md5}; }
  std::string_view crc32_view() const { return {crc32, sizeof crc32}; }
};

// The sequence of rows of a release, in the order a delta lists them. Packages hold 1 to 100
// consecutive rows. About `dup_percent` of the rows repeat a file of an earlier package (half
// of those one of the first thousand files, like the same runtime DLL shipped everywhere); the
// rest are new files. A file appears at most once per package, so the minimal release's
// composite primary key never clashes.
class RowStream {
 public:
  RowStream(uint64_t seed, double dup_percent);
  FileRow next();
  uint64_t rows() const { return rows_; }
  uint64_t distinct_files() const { return next_key_; }

 private:
  uint64_t random();

  uint64_t rng_;                    // state of the row decisions (splitmix64)
  uint64_t dup_threshold_;          // a row repeats a file when random() < this
  uint64_t rows_ = 0;               // rows produced so far
  uint64_t next_key_ = 0;           // key of the next new file
  uint64_t package_id_ = 1000;      // current package
  uint64_t package_left_ = 0;       // rows still to come in the current package
  uint64_t package_first_key_ = 0;  // first new file of the current package
  uint64_t used_[100];              // repeated files of the current package
  uint32_t used_count_ = 0;
};

// Hashes and size of file `file_key`. Key 0 is the empty file, with its real hashes.
void file_hashes(uint64_t seed, uint64_t file_key, FileHashes* out);

// The first 8 bytes of the file's SHA-256 as a number: sorting by it sorts by the hex text.
uint64_t sha256_prefix(uint64_t seed, uint64_t file_key);

// The row's file name (UTF-8). Files 1 to 10, then about one file in a thousand, have an
// awkward name (a single quote, a comma, parentheses, a semicolon, non-ASCII letters); a few
// rows (one in 250,000, starting with row 97) carry a raw carriage return inside the name, like
// the macOS "Icon\r".
void file_name(uint64_t seed, const FileRow& row, std::string* out);

// Appends `s` as an SQL string literal: single quotes around it, inner single quotes doubled.
void append_sql_text(std::string& out, std::string_view s);

// Splits a name into the full release's file_name and extension columns (extension without
// the dot; empty when the name has none), so that the FILE view joins them back.
void split_extension(std::string_view name, std::string_view* stem, std::string_view* ext);

// A path for the full release's METADATA.path column.
void file_path(const FileRow& row, std::string* out);

// One line of a minimal delta, without the line feed:
// INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) VALUES(...);
void append_minimal_insert(std::string& out, uint64_t seed, const FileRow& row);

// One line of a full delta (`metadata_id` numbers the row from 1), without the line feed:
// INSERT INTO METADATA(metadata_id,object_id,key_hash,path,file_name,extension,bytes,mtime,
// recursion_level,extractee_id,crc32,md5,sha1,sha256) VALUES(...);
void append_full_insert(std::string& out, uint64_t seed, uint64_t metadata_id, const FileRow& row);

// The mtime text of a file, like 2021-03-04 05:06:07.
std::string_view file_mtime(uint64_t seed, uint64_t file_key, char (&buf)[20]);

}  // namespace quorvane::bench
