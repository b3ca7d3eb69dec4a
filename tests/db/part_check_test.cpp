// The order check of a tree's leaves reads keys of every kind as SQLite orders them: a sound
// tree holding them passes, and two cells swapped in one leaf fail it.
#include "db/split/part_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "db/split/btree_page.h"
#include "db/split/btree_walk.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// A table `t(v)` with an index `i` on `v`, small pages so that both trees have many levels.
// Its values: integers of every stored width and sign (0 and 1 among them), reals, NULLs,
// texts and blobs short and long enough to spill onto overflow pages; all distinct.
std::string make_database(const testing::TempDir& dir, const char* encoding) {
  std::string path = dir.file(fmt::format("keys-{}.db", encoding));
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, fmt::format("PRAGMA page_size=512; PRAGMA encoding='{}';", encoding));
  exec(db, "CREATE TABLE t(v); CREATE INDEX i ON t(v); BEGIN");
  std::mt19937_64 random(7);
  std::string values;
  for (int i = 0; i < 3000; ++i) {
    int bits = 1 + static_cast<int>(random() % 63);
    int64_t magnitude = static_cast<int64_t>(random() >> (64 - bits));
    int64_t integer = random() % 2 ? -magnitude : magnitude;
    values += fmt::format("({}),", integer);
    if (i % 3 == 0) values += fmt::format("({}.5),", integer / 3);
    if (i % 2 == 0) values += fmt::format("('k{}{}'),", std::string(random() % 400, 'x'), i);
    if (i % 5 == 0) values += fmt::format("(x'{:016x}{}'),", random(), std::string(2 * (random() % 350), 'a'));
  }
  values += "(NULL),(NULL),(0),(1)";
  exec(db, "INSERT OR IGNORE INTO t SELECT DISTINCT column1 FROM (VALUES " + values + ")");
  exec(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

uint32_t root_of(const std::string& path, const char* name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  uint32_t root = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return root;
}

// Checks the whole tree, a part at a time, as a split scan checks a tree it looks rows up in.
bool tree_passes(const std::string& path, uint32_t root, bool index_tree, std::string* why) {
  std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(path);
  EXPECT_TRUE(file);
  PageGeometry geometry;
  EXPECT_TRUE(read_page_geometry(*file, &geometry));
  bool passed = true;
  try {
    TreeCheckParts parts(*file, {LookupTree{root, index_tree}});
    PartLeaves part;
    std::optional<TreeKey> lower;
    for (size_t tree; parts.next(&part, &lower, &tree);) {
      check_part_leaves(*file, geometry, index_tree, lower, part);
    }
  } catch (const DamagedTree& e) {
    passed = false;
    *why = e.what();
  }
  return passed;
}

// The leaves of the tree rooted at `root`, in key order.
std::vector<uint32_t> leaves_of(const std::string& path, uint32_t root, bool index_tree) {
  std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(path);
  EXPECT_TRUE(file);
  BtreeWalk walk(*file, root, index_tree, BtreeWalk::Purpose::kCheck);
  EXPECT_TRUE(walk.splittable());
  std::vector<uint32_t> leaves;
  PartLeaves stretch;
  while (walk.next(1024, &stretch)) {
    leaves.insert(leaves.end(), stretch.leaves.begin(), stretch.leaves.end());
    stretch.clear();
  }
  return leaves;
}

// Swaps the first two cell pointers of a copy of `path`, in the first of `leaves` from `from`
// on that has two cells; the copy's path.
std::string swap_two_cells(const std::string& path, const std::vector<uint32_t>& leaves,
                           size_t from) {
  std::string copy = path + ".damaged";
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(copy);
  EXPECT_TRUE(file);
  PageGeometry geometry;
  EXPECT_TRUE(read_page_geometry(*file, &geometry));
  BtreePage page;
  uint32_t leaf = 0;
  for (size_t i = from; i < leaves.size() && !leaf; ++i) {
    EXPECT_TRUE(page.read(*file, geometry, leaves[i]));
    EXPECT_FALSE(page.interior());
    if (page.cells() >= 2) leaf = leaves[i];
  }
  EXPECT_NE(leaf, 0u);
  int fd = ::open(copy.c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  off_t pointers = off_t(leaf - 1) * geometry.page_size + 8;
  uint8_t p[4];
  EXPECT_EQ(::pread(fd, p, 4, pointers), 4);
  uint8_t swapped[4] = {p[2], p[3], p[0], p[1]};
  EXPECT_EQ(::pwrite(fd, swapped, 4, pointers), 4);
  ::close(fd);
  return copy;
}

TEST(PartCheck, KeysOfEveryKindInSqlitesOrderPassAndSwappedCellsFail) {
  testing::TempDir dir;
  for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
    SCOPED_TRACE(encoding);
    std::string path = make_database(dir, encoding);
    uint32_t table = root_of(path, "t"), index = root_of(path, "i");
    ASSERT_NE(table, 0u);
    ASSERT_NE(index, 0u);
    std::string why;
    EXPECT_TRUE(tree_passes(path, table, false, &why)) << why;
    EXPECT_TRUE(tree_passes(path, index, true, &why)) << why;

    // A leaf of numbers, one of texts and one of blobs, most of them spilling onto overflow
    // pages; then a leaf of the table.
    std::vector<uint32_t> leaves = leaves_of(path, index, true);
    ASSERT_GT(leaves.size(), 100u);
    for (size_t at : {leaves.size() / 20, leaves.size() / 2, leaves.size() * 9 / 10}) {
      std::string copy = swap_two_cells(path, leaves, at);
      EXPECT_FALSE(tree_passes(copy, index, true, &why)) << "leaf " << at;
      EXPECT_NE(why.find("out of order"), std::string::npos) << why;
      std::remove(copy.c_str());
    }
    std::string copy = swap_two_cells(path, leaves_of(path, table, false), 5);
    EXPECT_FALSE(tree_passes(copy, table, false, &why));
    EXPECT_NE(why.find("out of order"), std::string::npos) << why;
    std::remove(copy.c_str());
  }
}

}  // namespace
}  // namespace quorvane
