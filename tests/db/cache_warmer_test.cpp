// The straight read of a cold release: the pages of a release not in the cache get there, the
// interior pages of its B-trees first.
#include "db/split/split_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/split/btree_walk.h"
#include "platform/env.h"

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

// A file read through a descriptor the test opened itself, so that the test's own hints (no
// read-ahead by the kernel) hold for the reads.
class DescriptorFile final : public platform::ReadFile {
 public:
  DescriptorFile(int fd, const std::string& path) : ReadFile(path), fd_(fd) {}
  ~DescriptorFile() override { ::close(fd_); }
  int64_t read_some(void* buf, size_t n) override { return ::read(fd_, buf, n); }
  int64_t read_at(void* buf, size_t n, uint64_t offset) override {
    return ::pread(fd_, buf, n, static_cast<off_t>(offset));
  }
  bool info(platform::FileInfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *info = {platform::FileType::kRegular, static_cast<uint64_t>(st.st_size), st.st_nlink > 0};
    return true;
  }
  void advise_sequential() override {}
  void advise_will_need(uint64_t offset, uint64_t length) override {
    ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
  }
  // The system's no-wait read, on this descriptor so that it starts no read-ahead of its own.
  bool byte_cached(uint64_t offset) override {
    char byte;
    struct iovec v = {&byte, 1};
    return ::preadv2(fd_, &v, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1;
  }

 private:
  const int fd_;
};

constexpr uint64_t kBlocks = 24;
constexpr uint64_t kBytes = kBlocks * ReleaseCacheWarmer::kBlockBytes;

// Which 4 KiB pages of the first `bytes` of `path` are in the cache (mincore, which reads
// nothing itself).
std::vector<bool> resident_pages(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  std::vector<unsigned char> resident((bytes + 4095) / 4096);
  EXPECT_EQ(::mincore(map, bytes, resident.data()), 0);
  ::munmap(map, bytes);
  return std::vector<bool>(resident.begin(), resident.end());
}

uint64_t cached_pages(const std::string& path) {
  uint64_t n = 0;
  for (bool r : resident_pages(path, kBytes)) n += r;
  return n;
}

// Writes what is cached of `path` to the disk and drops it from the cache; false where the
// file system keeps it cached anyway.
bool drop_from_cache(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  for (bool r : resident_pages(path, bytes)) {
    if (r) return false;
  }
  return true;
}

// Writes a database at `path`: table t of `rows` rows of long random keys, with `indexed` also
// an index by_k of them. Returns the root page of `tree` ("t" or "by_k"), 0 on a failure.
uint32_t make_database(const std::string& path, int rows, bool indexed, const std::string& tree) {
  sqlite3* db = nullptr;
  std::string sql = fmt::format(
      "PRAGMA page_size = 4096; CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT); {}"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO t(k) SELECT hex(randomblob(50)) FROM n;",
      indexed ? "CREATE INDEX by_k ON t(k);" : "", rows);
  uint32_t root = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?;", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, tree.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) root = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return root;
}

uint64_t file_size(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

TEST(ReleaseCacheWarmer, AColdReleaseEndsUpInTheCache) {
  testing::TempDir dir;
  std::string path = dir.file("release.db");
  {
    std::string block(ReleaseCacheWarmer::kBlockBytes, 'x');
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (uint64_t i = 0; i < kBlocks; ++i) {
      ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::close(fd);
  }
  if (!drop_from_cache(path, kBytes)) GTEST_SKIP() << "this file system keeps written files cached";
  RunContext run;
  ReleaseCacheWarmer read_ahead(path, {}, run);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t cached = 0;
  while ((cached = cached_pages(path)) < kBytes / 4096 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cached, kBytes / 4096);
}

// A database whose index of long keys has three levels: its root, the leaves' parents, leaves.
TEST(ReadInteriorPages, ReadsEveryInteriorPageOfATreeAndFewOfItsLeaves) {
  testing::TempDir dir;
  std::string path = dir.file("release.db");
  uint32_t root = make_database(path, 40000, true, "by_k");
  ASSERT_NE(root, 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::vector<uint32_t> interior, leaves;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT pageno, pagetype FROM dbstat WHERE name = 'by_k';", -1, &st,
                         nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    GTEST_SKIP() << "this SQLite has no dbstat table";
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    uint32_t page = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    (type == "leaf" ? leaves : interior).push_back(page);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_GT(interior.size(), 10u);
  ASSERT_GT(leaves.size(), 20 * interior.size());

  uint64_t bytes = file_size(path);
  if (!drop_from_cache(path, bytes)) GTEST_SKIP() << "this file system keeps written files cached";
  int fd = ::open(path.c_str(), O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);  // only what is read or asked for comes in
  DescriptorFile file(fd, path);
  auto count = [&](const std::vector<uint32_t>& pages) {
    std::vector<bool> resident = resident_pages(path, bytes);
    size_t n = 0;
    for (uint32_t p : pages) n += resident[p - 1];
    return n;
  };

  std::atomic<bool> stop{true};
  read_interior_pages(file, {root}, stop);
  EXPECT_EQ(count(interior), 0u);

  stop = false;
  read_interior_pages(file, {root}, stop);
  EXPECT_EQ(count(interior), interior.size());
  EXPECT_LE(count(leaves), 4u);  // the one that tells where the leaves begin, and its neighbours
}

// A damaged tree whose root lists itself as every child: the walk still ends, having read
// the root.
TEST(ReadInteriorPages, ATreeThatPointsAtItselfEnds) {
  testing::TempDir dir;
  std::string path = dir.file("release.db");
  uint32_t root = make_database(path, 20000, false, "t");
  ASSERT_NE(root, 0u);

  int fd = ::open(path.c_str(), O_RDWR);
  std::vector<uint8_t> page(4096);
  off_t at = off_t(root - 1) * 4096;
  ASSERT_EQ(::pread(fd, page.data(), page.size(), at), 4096);
  ASSERT_EQ(page[0], 0x05);  // a table's interior page
  auto put32 = [&](size_t i, uint32_t v) {
    for (int b = 0; b < 4; ++b) page[i + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
  };
  unsigned cells = (page[3] << 8) | page[4];
  for (unsigned i = 0; i < cells; ++i) put32((page[12 + 2 * i] << 8) | page[13 + 2 * i], root);
  put32(8, root);
  ASSERT_EQ(::pwrite(fd, page.data(), page.size(), at), 4096);
  ::close(fd);
  uint64_t bytes = file_size(path);
  if (!drop_from_cache(path, bytes)) GTEST_SKIP() << "this file system keeps written files cached";

  std::atomic<bool> stop{false};
  read_interior_pages(*platform::Env::system().open_read(path), {root}, stop);
  EXPECT_TRUE(resident_pages(path, bytes)[root - 1]);
}

}  // namespace
}  // namespace quorvane
