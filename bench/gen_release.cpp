// quorvane_genrelease: makes NSRL-shaped releases of any size with NIST's own schemas, for the
// benchmarks, the demo and tests.
//
//   quorvane_genrelease --kind minimal|full|delta|full-delta --rows N [--seed S]
//                       [--dup-percent P] [--layout key|random] --out PATH
//
// minimal     a minimal release database: N rows in the table FILE, view DISTINCT_HASH.
// full        a full release database: N rows in METADATA, each with its PACKAGE_OBJECT row, so
//             the view FILE yields N rows.
// delta       a minimal delta: BEGIN TRANSACTION;, one INSERT INTO FILE(...) line per row, COMMIT;
// full-delta  the same with INSERT INTO METADATA(...) lines.
//
// --layout (databases only) decides where the rows' pages land in the file. key (the default)
// inserts in key order, so a B-tree's pages follow each other in the file as a fresh release's
// do. random inserts the same rows, with the same ids and rowids, in a seeded random order, as
// in a release grown by years of deltas: the minimal release's primary-key index and the full
// release's METADATA table then have their pages in key order scattered over the file.
//
// The same seed gives the same rows in every kind (minimal and delta, full and full-delta), so
// a delta's distinct hashes are those of the database of the same seed. The file is built
// under a temporary name beside PATH and renamed over PATH when complete.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/release_rows.h"
#include "bench/release_schemas.h"

namespace quorvane::bench {
namespace {

// Bumped whenever the generated content changes, so cached releases are made anew.
constexpr int kFormatVersion = 1;

enum class Kind { Minimal, Full, Delta, FullDelta };
enum class Layout { Key, Random };

struct Options {
  Kind kind = Kind::Minimal;
  std::string kind_name;
  uint64_t rows = 0;
  uint64_t seed = 1;
  double dup_percent = 20.0;
  Layout layout = Layout::Key;
  std::string out;
};

struct Stats {
  uint64_t rows = 0;
  uint64_t files = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
  fmt::print(stderr,
             "quorvane_genrelease: {}\n"
             "usage: quorvane_genrelease --kind minimal|full|delta|full-delta --rows N "
             "[--seed S] [--dup-percent P] [--layout key|random] --out PATH\n",
             message);
  std::exit(2);
}

uint64_t parse_count(const std::string& flag, const std::string& v) {
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) {
    usage_error(fmt::format("{} needs a whole number, not '{}'", flag, v));
  }
  return std::stoull(v);
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_kind = false, have_rows = false, have_layout = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--version") {
      fmt::print("quorvane_genrelease {}\n", kFormatVersion);
      std::exit(0);
    }
    if (arg == "-h" || arg == "--help") usage_error("makes NSRL-shaped release files");
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      usage_error(fmt::format("{} needs a value", arg));
    }
    if (arg == "--kind") {
      have_kind = true;
      o.kind_name = value;
      if (value == "minimal")
        o.kind = Kind::Minimal;
      else if (value == "full")
        o.kind = Kind::Full;
      else if (value == "delta")
        o.kind = Kind::Delta;
      else if (value == "full-delta")
        o.kind = Kind::FullDelta;
      else
        usage_error(fmt::format("unknown kind '{}'", value));
    } else if (arg == "--rows") {
      have_rows = true;
      o.rows = parse_count(arg, value);
    } else if (arg == "--seed") {
      o.seed = parse_count(arg, value);
    } else if (arg == "--dup-percent") {
      char* end = nullptr;
      o.dup_percent = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || !(o.dup_percent >= 0 && o.dup_percent <= 100)) {
        usage_error(fmt::format("--dup-percent needs a number from 0 to 100, not '{}'", value));
      }
    } else if (arg == "--layout") {
      have_layout = true;
      if (value == "key")
        o.layout = Layout::Key;
      else if (value == "random")
        o.layout = Layout::Random;
      else
        usage_error(fmt::format("unknown layout '{}' (key or random)", value));
    } else if (arg == "--out") {
      o.out = value;
    } else {
      usage_error(fmt::format("unknown option '{}'", arg));
    }
  }
  if (!have_kind) usage_error("--kind is required");
  if (!have_rows) usage_error("--rows is required");
  if (o.out.empty()) usage_error("--out is required");
  if (have_layout && (o.kind == Kind::Delta || o.kind == Kind::FullDelta)) {
    usage_error(fmt::format("--layout applies to databases only: a {} lists its rows in stream order",
                            o.kind_name));
  }
  if (o.layout == Layout::Random && o.rows > UINT32_MAX) {
    usage_error("--layout random is limited to 2^32 rows");
  }
  return o;
}

// ---- databases ----

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string m = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error(fmt::format("cannot create {}: {}", path, m));
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw std::runtime_error(fmt::format("SQL failed: {}", m));
    }
  }
  sqlite3* get() const { return db_; }
  // Closes now, reporting a failure (a full disk shows up here at the latest).
  void close() {
    if (sqlite3_close(db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Insert {
 public:
  Insert(Database& db, const char* sql) : db_(db.get()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(fmt::format("prepare failed: {}", sqlite3_errmsg(db_)));
    }
  }
  ~Insert() { sqlite3_finalize(st_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  // Bound values are not copied: they must stay alive until run() returns. An empty view is
  // bound as an empty text, never as NULL.
  void text(int i, std::string_view v) {
    sqlite3_bind_text(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                      SQLITE_STATIC);
  }
  void integer(int i, uint64_t v) { sqlite3_bind_int64(st_, i, static_cast<sqlite3_int64>(v)); }
  void run() {
    if (sqlite3_step(st_) != SQLITE_DONE) {
      throw std::runtime_error(fmt::format("insert failed: {}", sqlite3_errmsg(db_)));
    }
    sqlite3_reset(st_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Bulk-load settings: nothing to roll back or recover if the generator dies, since the file
// only gets its final name once complete. Inserting at random touches pages all over the
// B-trees, so the random layout gets a larger page cache.
void tune_for_bulk_load(Database& db, Layout layout) {
  db.exec(
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
      "PRAGMA temp_store=MEMORY;");
  db.exec(layout == Layout::Random ? "PRAGMA cache_size=-1048576;" : "PRAGMA cache_size=-262144;");
}

// Shuffles `items` in place (Fisher-Yates), the same way for the same seed on every platform.
template <class T>
void seeded_shuffle(std::vector<T>& items, uint64_t seed) {
  uint64_t state = seed ^ 0xA0761D6478BD642FULL;
  for (size_t i = items.size(); i > 1; --i) {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    size_t j = static_cast<size_t>(z % i);
    std::swap(items[i - 1], items[j]);
  }
}

// Every release carries its VERSION row.
void insert_version(Database& db, const Options& o, const char* build_set) {
  std::string sql = fmt::format(
      "INSERT INTO VERSION(version,build_set,build_date,release_date,description) VALUES("
      "'2026.09.1','{}','2026-09-01 00:00:00','2026-09-15 00:00:00',"
      "'Synthetic {} release, {} rows, seed {}');",
      build_set, o.kind_name, o.rows, o.seed);
  db.exec(sql.c_str());
}

Stats insert_minimal_rows(Database& db, const Options& o) {
  // The composite primary key's index is far cheaper to fill in key order than at random, so
  // the rows are collected and, for the key layout, sorted by SHA-256 and inserted in that
  // order; the random layout shuffles them instead.
  struct Item {
    uint64_t prefix;
    uint64_t package_id;
    uint32_t key;
    uint32_t name_variant;
  };
  if (o.rows > UINT32_MAX) throw std::runtime_error("a minimal release is limited to 2^32 rows");
  std::vector<Item> items;
  items.reserve(o.rows);
  RowStream stream(o.seed, o.dup_percent);
  for (uint64_t i = 0; i < o.rows; ++i) {
    FileRow r = stream.next();
    items.push_back({sha256_prefix(o.seed, r.file_key), r.package_id,
                     static_cast<uint32_t>(r.file_key), r.name_variant});
  }
  if (o.layout == Layout::Random) {
    seeded_shuffle(items, o.seed);
  } else {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (a.key != b.key) return a.key < b.key;
      return a.package_id < b.package_id;
    });
  }

  Insert ins(db,
             "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) "
             "VALUES(?,?,?,?,?,?,?);");
  FileHashes h;
  std::string name;
  for (const Item& it : items) {
    FileRow r;
    r.file_key = it.key;
    r.package_id = it.package_id;
    r.name_variant = it.name_variant;
    file_hashes(o.seed, r.file_key, &h);
    file_name(o.seed, r, &name);
    ins.text(1, h.sha256_view());
    ins.text(2, h.sha1_view());
    ins.text(3, h.md5_view());
    ins.text(4, h.crc32_view());
    ins.text(5, name);
    ins.integer(6, h.size);
    ins.integer(7, r.package_id);
    ins.run();
  }
  return {stream.rows(), stream.distinct_files()};
}

Stats write_minimal_db(const std::string& path, const Options& o) {
  Database db(path);
  tune_for_bulk_load(db, o.layout);
  db.exec(MINIMAL_SCHEMA_SQL);
  db.exec("BEGIN;");
  insert_version(db, o, "modern");
  db.exec(
      "INSERT INTO MFG VALUES(1,'Microsoft Corporation'),(2,'Apple Inc.'),(3,'The Debian "
      "Project'),(4,'Google LLC');"
      "INSERT INTO OS VALUES(10,'Windows','11',1),(11,'macOS','14',2),(12,'Debian','12',3),"
      "(13,'Android','14',4);"
      "INSERT INTO PKG VALUES(1001,'Visual C++ Redistributable','14.38',10,1,'English',"
      "'Runtime'),(1002,'Xcode','15.2',11,2,'English','Development'),(1003,'libc6','2.36',12,3,"
      "'Multilanguage','Library'),(1004,'Chrome','120.0',13,4,'English','Browser');");

  Stats stats = insert_minimal_rows(db, o);
  db.exec("COMMIT;");
  db.close();
  return stats;
}

// The METADATA row `id` and its PACKAGE_OBJECT row; the rowids equal the ids whatever the
// order of insertion.
class FullRowInserter {
 public:
  FullRowInserter(Database& db, uint64_t seed)
      : seed_(seed),
        meta_(db,
              "INSERT INTO METADATA(rowid,metadata_id,object_id,key_hash,path,file_name,extension,"
              "bytes,mtime,recursion_level,extractee_id,crc32,md5,sha1,sha256) "
              "VALUES(?1,?1,?1,?2,?3,?4,?5,?6,?7,0,0,?8,?9,?10,?11);"),
        object_(db,
                "INSERT INTO PACKAGE_OBJECT(package_object_id,package_id,object_id) "
                "VALUES(?1,?2,?1);") {}

  void insert(uint64_t id, const FileRow& r) {
    file_hashes(seed_, r.file_key, &h_);
    file_name(seed_, r, &name_);
    file_path(r, &path_);
    std::string_view stem, ext;
    split_extension(name_, &stem, &ext);
    meta_.integer(1, id);
    meta_.text(2, h_.sha1_view());
    meta_.text(3, path_);
    meta_.text(4, stem);
    meta_.text(5, ext);
    meta_.integer(6, h_.size);
    meta_.text(7, file_mtime(seed_, r.file_key, mtime_));
    meta_.text(8, h_.crc32_view());
    meta_.text(9, h_.md5_view());
    meta_.text(10, h_.sha1_view());
    meta_.text(11, h_.sha256_view());
    meta_.run();
    object_.integer(1, id);
    object_.integer(2, r.package_id);
    object_.run();
  }

 private:
  uint64_t seed_;
  Insert meta_;
  Insert object_;
  FileHashes h_;
  std::string name_, path_;
  char mtime_[20];
};

Stats insert_full_rows(Database& db, const Options& o) {
  FullRowInserter inserter(db, o.seed);
  RowStream stream(o.seed, o.dup_percent);
  if (o.layout == Layout::Key) {
    for (uint64_t id = 1; id <= o.rows; ++id) inserter.insert(id, stream.next());
    return {stream.rows(), stream.distinct_files()};
  }
  // The rows are collected with their ids, shuffled, then inserted.
  struct Item {
    uint32_t id;
    uint32_t key;
    uint32_t package_id;
    uint32_t name_variant;
  };
  std::vector<Item> items;
  items.reserve(o.rows);
  for (uint64_t id = 1; id <= o.rows; ++id) {
    FileRow r = stream.next();
    if (r.file_key > UINT32_MAX || r.package_id > UINT32_MAX) {
      throw std::runtime_error("--layout random is limited to 2^32 files and packages");
    }
    items.push_back({static_cast<uint32_t>(id), static_cast<uint32_t>(r.file_key),
                     static_cast<uint32_t>(r.package_id), r.name_variant});
  }
  seeded_shuffle(items, o.seed);
  for (const Item& it : items) {
    FileRow r;
    r.file_key = it.key;
    r.package_id = it.package_id;
    r.name_variant = it.name_variant;
    inserter.insert(it.id, r);
  }
  return {stream.rows(), stream.distinct_files()};
}

Stats write_full_db(const std::string& path, const Options& o) {
  Database db(path);
  tune_for_bulk_load(db, o.layout);
  db.exec(FULL_SCHEMA_SQL);
  db.exec("BEGIN;");
  insert_version(db, o, "modern");
  db.exec(
      "INSERT INTO MANUFACTURER(manufacturer_id,name) VALUES(1,'Microsoft Corporation'),"
      "(2,'Apple Inc.'),(3,'The Debian Project'),(4,'Google LLC');"
      "INSERT INTO OPERATING_SYSTEM(operating_system_id,name,version) VALUES(10,'Windows','11'),"
      "(11,'macOS','14'),(12,'Debian','12'),(13,'Android','14');"
      "INSERT INTO MANUFACTURER_OPERATING_SYSTEM VALUES(1,10,1),(2,11,2),(3,12,3),(4,13,4);");

  Stats stats = insert_full_rows(db, o);
  db.exec("COMMIT;");
  db.close();
  return stats;
}

// ---- delta files ----

class FileSink {
 public:
  explicit FileSink(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw std::runtime_error(fmt::format("cannot create {}: {}", path, std::strerror(errno)));
    buf_.reserve(kFlushAt + 4096);
  }
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string& buffer() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= kFlushAt) flush();
  }
  void close() {
    flush();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail();
  }

 private:
  static constexpr size_t kFlushAt = 4 << 20;
  void flush() {
    const char* p = buf_.data();
    size_t left = buf_.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail();
      p += n;
      left -= static_cast<size_t>(n);
    }
    buf_.clear();
  }
  [[noreturn]] void fail() {
    throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
  }

  std::string path_;
  std::string buf_;
  int fd_ = -1;
};

Stats write_delta(const std::string& path, const Options& o, bool full) {
  FileSink out(path);
  RowStream stream(o.seed, o.dup_percent);
  std::string& buf = out.buffer();
  buf.append("BEGIN TRANSACTION;\n");
  for (uint64_t id = 1; id <= o.rows; ++id) {
    FileRow r = stream.next();
    if (full) {
      append_full_insert(buf, o.seed, id, r);
    } else {
      append_minimal_insert(buf, o.seed, r);
    }
    buf.push_back('\n');
    out.maybe_flush();
  }
  buf.append("COMMIT;\n");
  out.close();
  return {stream.rows(), stream.distinct_files()};
}

int run(const Options& o) {
  auto start = std::chrono::steady_clock::now();
  std::string tmp = fmt::format("{}.partial-{}", o.out, ::getpid());
  ::unlink(tmp.c_str());
  Stats stats;
  try {
    switch (o.kind) {
      case Kind::Minimal:
        stats = write_minimal_db(tmp, o);
        break;
      case Kind::Full:
        stats = write_full_db(tmp, o);
        break;
      case Kind::Delta:
        stats = write_delta(tmp, o, false);
        break;
      case Kind::FullDelta:
        stats = write_delta(tmp, o, true);
        break;
    }
    if (::rename(tmp.c_str(), o.out.c_str()) != 0) {
      throw std::runtime_error(
          fmt::format("cannot rename {} to {}: {}", tmp, o.out, std::strerror(errno)));
    }
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("{}: {} rows, {} distinct files, {} repeated, seed {}, {:.1f} s -> {}\n", o.kind_name,
             stats.rows, stats.files, stats.rows - stats.files, o.seed, seconds, o.out);
  return 0;
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  quorvane::bench::Options o = quorvane::bench::parse_options(argc, argv);
  try {
    return quorvane::bench::run(o);
  } catch (const std::exception& e) {
    fmt::print(stderr, "quorvane_genrelease: {}\n", e.what());
    return 1;
  }
}
