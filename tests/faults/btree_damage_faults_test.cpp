// The built executable on copies of generated releases whose scanned B-tree (the minimal
// release's primary-key index, the full release's METADATA table) was edited in place: child
// pointers swapped, interior keys raised or lowered, a few bytes of an interior page changed.
// And on valid releases whose keys a split scan could misread: UTF-16 text, NULL in a key
// column declared NOT NULL. Whatever the thread count, a run writes what one thread writes or
// fails with exit 1 and a clear message; a one-thread failure never becomes a success.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "db/split/parallel_scan.h"
#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

// ---- The file image: SQLite's page format ----

uint32_t be16(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b.at(at))) << 8) | uint8_t(b.at(at + 1));
}
uint32_t be32(const std::string& b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// SQLite's varint at `at`: its value, and its length in `*length`.
uint64_t read_varint(const std::string& b, size_t at, size_t* length) {
  uint64_t x = 0;
  for (size_t i = 0; i < 9; ++i) {
    uint8_t c = uint8_t(b.at(at + i));
    if (i == 8) {
      *length = 9;
      return (x << 8) | c;
    }
    x = (x << 7) | (c & 0x7f);
    if (!(c & 0x80)) {
      *length = i + 1;
      return x;
    }
  }
  throw std::logic_error("unreachable");
}

// `v` as a varint of exactly `length` bytes (1 to 8; leading bytes 0x80 where v is small):
// the cell keeps its size, so nothing else on the page moves.
std::string varint_bytes(uint64_t v, size_t length) {
  if (length < 1 || length > 8 || v >> (7 * length)) {
    throw std::runtime_error(fmt::format("{} needs more than {} varint bytes", v, length));
  }
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    out[i] = char(((v >> (7 * (length - 1 - i))) & 0x7f) | (i + 1 < length ? 0x80 : 0));
  }
  return out;
}

constexpr uint8_t kIndexInterior = 0x02, kTableInterior = 0x05;
constexpr uint8_t kIndexLeaf = 0x0a, kTableLeaf = 0x0d;

// One page of the image: where its header and cells lie.
struct Page {
  Page(const std::string& file, uint32_t page_size, uint32_t number)
      : number(number), base(size_t(number - 1) * page_size), header(number == 1 ? 100 : 0) {
    type = uint8_t(file.at(base + header));
    if (!interior()) return;  // only the type of a leaf is read
    cells = be16(file, base + header + 3);
    for (unsigned i = 0; i < cells; ++i) {
      cell.push_back(base + be16(file, base + header + 12 + 2 * i));
    }
  }
  bool interior() const { return type == kIndexInterior || type == kTableInterior; }
  // Where child `i` is written: the left child of cell i, or the right-most pointer (i == cells).
  size_t child_at(unsigned i) const { return i == cells ? base + header + 8 : cell.at(i); }

  uint32_t number;
  size_t base, header;
  uint8_t type = 0;
  unsigned cells = 0;
  std::vector<size_t> cell;  // absolute offsets of the cells, in key order
};

// The B-tree rooted at a page: its interior pages level by level, in key order.
struct Tree {
  uint32_t page_size = 0;
  bool index = false;
  std::vector<std::vector<uint32_t>> levels;  // levels[0] = {root}
  size_t leaves = 0;
};

Tree read_tree(const std::string& file, uint32_t root, bool index) {
  Tree t;
  t.page_size = be16(file, 16) == 1 ? 65536 : be16(file, 16);
  t.index = index;
  std::vector<uint32_t> level{root};
  for (;;) {
    Page first(file, t.page_size, level.front());
    if (first.type == (index ? kIndexLeaf : kTableLeaf)) {
      t.leaves = level.size();
      return t;
    }
    std::vector<uint32_t> below;
    for (uint32_t n : level) {
      Page p(file, t.page_size, n);
      if (p.type != (index ? kIndexInterior : kTableInterior)) {
        throw std::runtime_error(fmt::format("page {} is no interior page of the tree", n));
      }
      for (unsigned i = 0; i <= p.cells; ++i) below.push_back(be32(file, p.child_at(i)));
    }
    t.levels.push_back(std::move(level));
    level = std::move(below);
  }
}

std::optional<uint32_t> root_page(const std::string& db, const std::string& name) {
  sqlite3* conn = nullptr;
  std::optional<uint32_t> root;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "';";
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      root = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return root;
}

// One value of column 0 of `sql`, as an integer.
int64_t query_number(const std::string& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  int64_t v = -1;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return v;
}

// ---- Mutants ----

struct Patch {
  size_t at;
  std::string bytes;
};

struct Mutant {
  std::string name;
  std::vector<Patch> patches;
  bool keeps_every_row = false;  // SQLite's own scan still meets every row once
};

// A patch replacing `bytes` at `at`; throws when it would change nothing (a mutant equal to
// its release tests nothing).
Patch patch(const std::string& file, size_t at, std::string bytes) {
  if (file.compare(at, bytes.size(), bytes) == 0) {
    throw std::runtime_error(fmt::format("the edit at byte {} changes nothing", at));
  }
  return {at, std::move(bytes)};
}

std::string level_name(const Tree& t, size_t level) {
  return level == 0 ? "the root"
                    : fmt::format("level {} of {} below the root", level, t.levels.size() - 1);
}

// The interior page in the middle of `level`.
uint32_t middle_page(const Tree& t, size_t level) {
  return t.levels[level][t.levels[level].size() / 2];
}

// Child pointers swapped: the root's first two children, a left child with the right-most
// pointer, and pages of the lowest interior level (two leaves change places) and a middle one.
std::vector<Mutant> swapped_children(const std::string& file, const Tree& t) {
  struct Swap {
    size_t level;
    int a, b;  // child positions; -1 is the page's middle cell, -2 the right-most pointer
  };
  const size_t lowest = t.levels.size() - 1;
  std::vector<Swap> swaps = {{0, 0, 1}, {0, -1, -2}, {lowest, 0, -1}, {lowest, -1, -2}};
  if (lowest >= 2) swaps.push_back({lowest / 2, 0, 1});
  std::vector<Mutant> out;
  for (const Swap& s : swaps) {
    Page p(file, t.page_size, s.level == 0 ? t.levels[0][0] : middle_page(t, s.level));
    auto position = [&](int k) -> unsigned {
      if (k == -2) return p.cells;
      if (k == -1) return std::max(1u, p.cells / 2);
      return unsigned(k);
    };
    unsigned a = position(s.a), b = position(s.b);
    // A root of one cell has two children only: its two swaps are one.
    if (a == b || a > p.cells || b > p.cells) continue;
    std::string name = fmt::format("children {} and {} of page {} ({}) swapped", a,
                                   b == p.cells ? "right-most" : std::to_string(b), p.number,
                                   level_name(t, s.level));
    if (std::any_of(out.begin(), out.end(), [&](const Mutant& m) { return m.name == name; })) {
      continue;
    }
    std::string pa = file.substr(p.child_at(a), 4), pb = file.substr(p.child_at(b), 4);
    Mutant m;
    m.name = name;
    m.patches = {patch(file, p.child_at(a), pb), patch(file, p.child_at(b), pa)};
    m.keeps_every_row = true;
    out.push_back(std::move(m));
  }
  return out;
}

// The rowid key of a table interior cell: offset and length of its varint, and its value.
struct RowidKey {
  size_t at, length;
  uint64_t value;
};
RowidKey rowid_key(const std::string& file, size_t cell) {
  RowidKey k{cell + 4, 0, 0};
  k.value = read_varint(file, k.at, &k.length);
  return k;
}

// The first key column's text in an index interior cell: offset and length.
std::pair<size_t, size_t> first_text(const std::string& file, size_t cell) {
  size_t n;
  read_varint(file, cell + 4, &n);  // payload size
  size_t record = cell + 4 + n;
  size_t header_length, type_length;
  uint64_t header = read_varint(file, record, &header_length);
  uint64_t type = read_varint(file, record + header_length, &type_length);
  if (type < 13 || type % 2 == 0) throw std::runtime_error("an index key that is no text");
  return {record + header, (type - 13) / 2};
}

// One interior key moved out of order: raised above the next key of its page, or lowered
// below the one before (past the keys of the neighbouring subtree where the cell has no such
// neighbour); in the root and in the lowest interior level. Texts become all 'F' (above every
// hex key) or all '0'.
std::vector<Mutant> moved_keys(const std::string& file, const Tree& t) {
  std::vector<Mutant> out;
  for (size_t level : {size_t(0), t.levels.size() - 1}) {
    Page p(file, t.page_size, level == 0 ? t.levels[0][0] : middle_page(t, level));
    for (bool raise : {true, false}) {
      // The middle cell, or the first (raised) or last (lowered) cell of the root.
      unsigned want = level == 0 ? (raise ? 0 : p.cells - 1) : p.cells / 2;
      std::optional<Mutant> made;
      // A rowid may not fit in its varint's bytes: then the next cell is tried.
      for (unsigned k = 0; k < p.cells && !made; ++k) {
        unsigned i = (want + (raise ? k : p.cells - k)) % p.cells;
        Mutant m;
        if (!t.index) {
          RowidKey key = rowid_key(file, p.cell[i]);
          const uint64_t most = (uint64_t(1) << (7 * key.length)) - 1;
          uint64_t to = raise ? (i + 1 < p.cells ? rowid_key(file, p.cell[i + 1]).value + 1 : most)
                              : (i > 0 ? rowid_key(file, p.cell[i - 1]).value - 1 : 1);
          if (to > most || (raise ? to <= key.value : to >= key.value)) continue;
          m.name = fmt::format("key {} of page {} ({}) {} from {} to {}", i, p.number,
                               level_name(t, level), raise ? "raised" : "lowered", key.value, to);
          m.patches = {patch(file, key.at, varint_bytes(to, key.length))};
        } else {
          auto [at, length] = first_text(file, p.cell[i]);
          std::string to(length, raise ? 'F' : '0');
          m.name = fmt::format("key {} of page {} ({}) {} to '{}...'", i, p.number,
                               level_name(t, level), raise ? "raised" : "lowered",
                               to.substr(0, 8));
          m.patches = {patch(file, at, to)};
        }
        made = std::move(m);
      }
      if (!made) throw std::runtime_error(fmt::format("no key of page {} can move", p.number));
      out.push_back(std::move(*made));
    }
  }
  return out;
}

// `count` mutants with 1 to 4 bytes of one interior page changed, from a fixed seed: the
// same mutants on every run and machine (mt19937's output is fixed by the standard). Half the
// bytes lie anywhere in the page, half in the first 12 bytes of a cell, where its child
// pointer and the start of its key are: those are what a scan's descent and a split read.
std::vector<Mutant> random_bytes(const std::string& file, const Tree& t, uint32_t seed,
                                 int count) {
  std::vector<std::pair<uint32_t, size_t>> pages;  // number, level
  for (size_t l = 0; l < t.levels.size(); ++l) {
    for (uint32_t n : t.levels[l]) pages.push_back({n, l});
  }
  std::mt19937 rng(seed);
  std::vector<Mutant> out;
  for (int k = 0; k < count; ++k) {
    auto [number, level] = pages[rng() % pages.size()];
    Page p(file, t.page_size, number);
    Mutant m;
    std::vector<size_t> offsets;
    for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
      size_t at = p.base + p.header + rng() % (t.page_size - p.header);
      if (rng() % 2 && p.cells > 0) {
        size_t cell = p.cell[rng() % p.cells];
        at = std::min<size_t>(cell + rng() % 12, p.base + t.page_size - 1);
      }
      if (std::find(offsets.begin(), offsets.end(), at - p.base) != offsets.end()) continue;
      char to = char(uint8_t(file[at]) ^ uint8_t(1 + rng() % 255));
      m.patches.push_back(patch(file, at, std::string(1, to)));
      offsets.push_back(at - p.base);
    }
    m.name = fmt::format("random bytes #{} of page {} ({}) at {}", k, number,
                         level_name(t, level), fmt::join(offsets, ", "));
    out.push_back(std::move(m));
  }
  return out;
}

void write_mutant(const std::string& release, const Mutant& m, const std::string& path) {
  std::filesystem::copy_file(release, path, std::filesystem::copy_options::overwrite_existing);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const Patch& p : m.patches) {
    file.seekp(static_cast<std::streamoff>(p.at));
    file.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// ---- Runs ----

struct Format {
  const char* name;
  std::vector<std::string> options;
  // Compared with one thread; 0 is the program's own choice (no QUORVANE_THREADS). The parts
  // are the same at every count above one, so the formats that take longer get fewer.
  std::vector<unsigned> threads;
};

std::vector<Format> formats(bool full) {
  // Each run of the Windows build starts wine: one format and one count there.
  if (testing_windows_build()) return {{"md5 text", {"md5", "text"}, {3}}};
  std::vector<Format> f = {
      {"md5 text", {"md5", "text"}, {2, 8, 0}},
      {full ? "md5 json" : "sha1 json", {full ? "md5" : "sha1", "json"}, {3, 0}}};
  if (full) f.push_back({"md5 text --dedup", {"md5", "text", "--dedup"}, {3}});
  return f;
}

std::string threads_name(unsigned threads) {
  return threads ? fmt::format("{} threads", threads) : "the default thread count";
}

struct Outcome {
  bool ended = false;
  int exit_code = -1;
  std::string output;
  std::optional<uint64_t> exported;  // from the Summary entry
  std::string error;                 // the "Unexpected error: " entry's message
  std::string console;

  std::string rows() const { return exported ? std::to_string(*exported) : "no summary"; }
};

Outcome convert(const std::string& db, const TempDir& dir, const Format& f, unsigned threads) {
  bool json = f.options[1] == "json";
  std::string out = dir.file(json ? "out.json" : "out.txt");
  std::filesystem::remove(out);
  std::vector<std::string> args = {db, out};
  args.insert(args.end(), f.options.begin(), f.options.end());
  std::vector<std::string> env;
  if (threads) env.push_back(fmt::format("QUORVANE_THREADS={}", threads));
  Child child(quorvane_exe(), args, dir.path(), Child::Stdout::kCaptured, env);
  Outcome o;
  RunResult r = child.finish(kHangGuard, &o.ended);
  o.exit_code = r.exit_code;
  o.console = r.out + r.err;
  if (file_exists(out)) o.output = read_bytes(out);
  o.error = unexpected_error(r);
  for (const std::string& m : log_messages(r.out)) {
    const std::string prefix = "Summary: {'mode': 'db', 'exported': ";
    if (m.rfind(prefix, 0) == 0) o.exported = std::stoull(m.substr(prefix.size()));
  }
  return o;
}

// A failure an examiner can act on: the split's own check naming the release, or SQLite
// finding the damage.
bool clear_failure(const Outcome& o, const std::string& db) {
  if (!o.ended || o.exit_code != 1 || o.exported) return false;
  if (o.error.rfind(shown_path(db) + ": the release's B-tree is damaged", 0) == 0) return true;
  for (const char* message : {"database disk image is malformed", "file is not a database"}) {
    if (o.error.find(message) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const Outcome& o) {
  if (!o.ended) return "still running after the hang guard";
  if (o.exit_code != 0) {
    return fmt::format("exit {}: {}", o.exit_code, o.error.empty() ? o.console : o.error);
  }
  return fmt::format("exit 0, {} rows, {} bytes", o.rows(), o.output.size());
}

// Tallies of one case's mutants, printed at its end.
struct Tally {
  int mutants = 0, fail_with_one_thread = 0, some_runs_failed = 0, wrong = 0;
};

// Converts `db` with one thread and with other thread counts, in each format, and checks that
// no run succeeds with other bytes than one thread, nor succeeds where one thread fails; every
// failure has exit code 1 and a clear message. `must_convert`: the release is valid and every
// run must succeed. One failure per release lists what went wrong. Returns the one-thread
// outcomes, by format name.
std::map<std::string, Outcome> check_thread_counts(const std::string& name, const std::string& db,
                                                   bool full, bool must_convert,
                                                   const TempDir& dir, Tally* tally) {
  std::map<std::string, Outcome> ones;
  std::vector<std::string> wrong;
  bool any_failed = false, one_failed = false;
  for (const Format& f : formats(full)) {
    Outcome one = convert(db, dir, f, 1);
    if (one.exit_code != 0 && (must_convert || !clear_failure(one, db))) {
      wrong.push_back(fmt::format("{}, one thread: {}", f.name, describe(one)));
    }
    one_failed |= one.exit_code != 0;
    for (unsigned threads : f.threads) {
      Outcome many = convert(db, dir, f, threads);
      std::string at = fmt::format("{}, {}: ", f.name, threads_name(threads));
      if (one.exit_code != 0) {
        if (!clear_failure(many, db)) {
          wrong.push_back(at + describe(many) + " where one thread failed");
        }
      } else if (many.ended && many.exit_code == 0) {
        if (many.output != one.output || many.exported != one.exported) {
          wrong.push_back(at + fmt::format("exit 0 with other bytes: {} rows ({} bytes) against "
                                           "{} ({} bytes) with one thread",
                                           many.rows(), many.output.size(), one.rows(),
                                           one.output.size()));
        }
      } else {
        any_failed = true;
        if (!clear_failure(many, db)) {
          wrong.push_back(at + describe(many) + " without a clear message");
        } else if (must_convert) {
          wrong.push_back(at + "a valid release failed: " + describe(many));
        }
      }
    }
    ones.emplace(f.name, std::move(one));
  }
  if (!wrong.empty()) {
    ADD_FAILURE() << name << ":\n  " << fmt::format("{}", fmt::join(wrong, "\n  "));
  }
  ++tally->mutants;
  tally->fail_with_one_thread += one_failed;
  tally->some_runs_failed += any_failed && !one_failed;
  tally->wrong += !wrong.empty();
  return ones;
}

// ---- Releases ----

struct ReleaseCase {
  const char* name;
  LaidOutRelease layout;
};

// Each has at least four parts of ParallelScan::kLeavesPerPart leaves (checked below).
const ReleaseCase kReleases[] = {
    {"Minimal1024", {.rows = 20000, .page_size = 1024}},
    {"Minimal4096", {.rows = 40000, .page_size = 4096}},
    {"Full1024", {.full = true, .rows = 20000, .page_size = 1024}},
    {"Full4096", {.full = true, .rows = 40000, .page_size = 4096}},
};

struct Built {
  std::string path;
  std::string bytes;
  Tree tree;
  std::optional<Tree> lookup;  // a full release's object_id index, which the join looks up
};

// Releases are made once per process, when a case first needs one.
class Releases {
 public:
  static const Built& get(const ReleaseCase& c) {
    static TempDir dir;  // removed at exit
    static std::map<std::string, Built> made;
    auto it = made.find(c.name);
    if (it != made.end()) return it->second;
    Built b;
    b.path = dir.file(std::string(c.name) + ".db");
    make_laid_out_release(b.path, c.layout);
    b.bytes = read_bytes(b.path);
    std::optional<uint32_t> root =
        root_page(b.path, c.layout.full ? "METADATA" : "sqlite_autoindex_FILE_1");
    if (!root) throw std::runtime_error(std::string("no scanned B-tree in ") + c.name);
    b.tree = read_tree(b.bytes, *root, !c.layout.full);
    if (c.layout.full) {
      std::optional<uint32_t> index = root_page(b.path, "sqlite_autoindex_PACKAGE_OBJECT_2");
      if (!index) throw std::runtime_error(std::string("no object_id index in ") + c.name);
      b.lookup = read_tree(b.bytes, *index, true);
    }
    return made.emplace(c.name, std::move(b)).first->second;
  }
};

void expect_split_into_parts(const char* name, const Tree& t) {
  EXPECT_GE(t.leaves, 4 * ParallelScan::kLeavesPerPart)
      << name << ": too few leaves for the scan to be cut into several parts";
}

// ---- Damaged releases ----

// The last two damage the index a full release's rows are looked up in, not the scanned tree.
enum class Family {
  kSwappedChildren, kMovedKeys, kRandomBytes, kLookupSwappedChildren, kLookupRandomBytes
};

struct DamageCase {
  std::string name;
  const ReleaseCase* release;
  Family family;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedBtree : public ::testing::TestWithParam<DamageCase> {
 protected:
  // The program's own choice of threads is one of the counts compared.
  void SetUp() override { set_environment("QUORVANE_THREADS", nullptr); }
};

TEST_P(DamagedBtree, EveryThreadCountWritesTheOneThreadBytesOrFailsClearly) {
  const DamageCase& c = GetParam();
  const Built& release = Releases::get(*c.release);
  bool full = c.release->layout.full;
  expect_split_into_parts(c.release->name, release.tree);
  std::vector<Mutant> mutants;
  switch (c.family) {
    case Family::kSwappedChildren:
      mutants = swapped_children(release.bytes, release.tree);
      break;
    case Family::kMovedKeys:
      mutants = moved_keys(release.bytes, release.tree);
      break;
    case Family::kRandomBytes:
      // A seed per release, so the four releases are damaged in different places.
      mutants = random_bytes(release.bytes, release.tree,
                             0x5eed0000u + uint32_t(c.release - kReleases), 8);
      break;
    case Family::kLookupSwappedChildren:
      mutants = swapped_children(release.bytes, *release.lookup);
      break;
    case Family::kLookupRandomBytes:
      mutants = random_bytes(release.bytes, *release.lookup,
                             0x100c0000u + uint32_t(c.release - kReleases), 8);
      break;
  }
  const bool lookup = c.family == Family::kLookupSwappedChildren ||
                      c.family == Family::kLookupRandomBytes;
  ASSERT_GE(mutants.size(), 3u);
  if (testing_windows_build()) mutants.resize(2);

  TempDir dir;
  Tally tally;
  std::string db = dir.file("mutant.db");
  for (const Mutant& m : mutants) {
    write_mutant(release.path, m, db);
    std::string name = fmt::format("{}: {}", c.release->name, m.name);
    check_thread_counts(name, db, full, false, dir, &tally);
    if (m.keeps_every_row && !lookup) {
      // SQLite's own scan follows the pointers as they are and still lists every row: what
      // makes this damage silent, and a mutant that fails this is not the damage it is named.
      std::string listed = reference_list(db, full ? "SELECT md5 FROM FILE;"
                                                   : "SELECT md5 FROM DISTINCT_HASH;");
      EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), c.release->layout.rows) << name;
    }
  }
  std::cout << fmt::format("[ mutants  ] {}: {} mutants; {} fail with one thread, {} fail "
                           "with some other thread count, {} wrong\n",
                           c.name, tally.mutants, tally.fail_with_one_thread,
                           tally.some_runs_failed, tally.wrong);
}

std::vector<DamageCase> damage_cases() {
  std::vector<DamageCase> cases;
  for (const ReleaseCase& r : kReleases) {
    for (auto [family, label] : {std::pair{Family::kSwappedChildren, "SwappedChildren"},
                                 std::pair{Family::kMovedKeys, "MovedKeys"},
                                 std::pair{Family::kRandomBytes, "RandomBytes"}}) {
      cases.push_back({std::string(r.name) + label, &r, family});
    }
    if (!r.layout.full) continue;
    for (auto [family, label] : {std::pair{Family::kLookupSwappedChildren, "LookupSwappedChildren"},
                                 std::pair{Family::kLookupRandomBytes, "LookupRandomBytes"}}) {
      cases.push_back({std::string(r.name) + label, &r, family});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Mutants, DamagedBtree, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Valid releases ----

using ValidCase = ReleaseCase;

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidRelease : public ::testing::TestWithParam<ValidCase> {
 protected:
  void SetUp() override { set_environment("QUORVANE_THREADS", nullptr); }
};

// Every thread count converts, as one thread does, and one thread's list is the view's hash
// column in SQLite's scan order.
TEST_P(ValidRelease, ConvertsAtEveryThreadCountAsSqliteListsIt) {
  const ValidCase& c = GetParam();
  TempDir dir;
  std::string db = dir.file("release.db");
  make_laid_out_release(db, c.layout);
  bool full = c.layout.full;
  std::optional<uint32_t> root = root_page(db, full ? "METADATA" : "sqlite_autoindex_FILE_1");
  ASSERT_TRUE(root);
  expect_split_into_parts(c.name, read_tree(read_bytes(db), *root, !full));
  if (c.layout.null_keys) {
    // What the case is about: the schema forbids the NULLs the index holds.
    EXPECT_EQ(query_number(db, "SELECT \"notnull\" FROM pragma_table_info('FILE') "
                               "WHERE name = 'sha256';"),
              1);
    // typeof: SQLite takes "sha256 IS NULL" to be false on a NOT NULL column.
    EXPECT_EQ(query_number(db, "SELECT count(*) FROM FILE WHERE typeof(sha256) = 'null';"),
              c.layout.rows / 7);
  }
  if (!c.layout.encoding.empty()) {
    EXPECT_EQ(query_number(db, "SELECT encoding = '" + c.layout.encoding +
                               "' COLLATE NOCASE FROM pragma_encoding;"),
              1);
  }
  Tally tally;
  std::map<std::string, Outcome> ones = check_thread_counts(c.name, db, full, true, dir, &tally);
  const Outcome& text = ones.at("md5 text");
  std::string expected =
      reference_list(db, full ? "SELECT md5 FROM FILE;" : "SELECT md5 FROM DISTINCT_HASH;");
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), c.layout.rows);
  EXPECT_TRUE(unix_lines(text.output) == expected)
      << "one thread's list is not the view's md5 column in scan order: " << text.rows()
      << " rows against " << std::count(expected.begin(), expected.end(), '\n');
}

std::vector<ValidCase> valid_cases() {
  // The releases the mutants are made from, intact; then the unusual ones.
  std::vector<ValidCase> cases(std::begin(kReleases), std::end(kReleases));
  const ValidCase unusual[] = {
      {"MinimalNonAsciiUtf8", {.rows = 20000, .page_size = 1024, .non_ascii_keys = true}},
      {"MinimalNonAsciiUtf16le",
       {.rows = 20000, .page_size = 1024, .encoding = "UTF-16le", .non_ascii_keys = true}},
      {"MinimalNonAsciiUtf16be",
       {.rows = 20000, .page_size = 1024, .encoding = "UTF-16be", .non_ascii_keys = true}},
      {"MinimalNonAsciiUtf16le4096",
       {.rows = 40000, .page_size = 4096, .encoding = "UTF-16le", .non_ascii_keys = true}},
      {"FullUtf16le", {.full = true, .rows = 20000, .page_size = 1024, .encoding = "UTF-16le"}},
      {"MinimalNullKeys", {.rows = 20000, .page_size = 1024, .null_keys = true}},
      {"MinimalNullKeys4096", {.rows = 40000, .page_size = 4096, .null_keys = true}},
  };
  cases.insert(cases.end(), std::begin(unusual), std::end(unusual));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Valid, ValidRelease, ::testing::ValuesIn(valid_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
