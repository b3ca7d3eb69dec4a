// The straight read of a cold release: the pages of a release not in the cache get there.
#include "db/release_read_ahead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

constexpr uint64_t kBlocks = 24;
constexpr uint64_t kBytes = kBlocks * ReleaseReadAhead::kBlockBytes;

// Pages of `path` in the cache (mincore, which reads nothing itself).
uint64_t cached_pages(const std::string& path) {
  // Mapping the file brings none of its pages in, so the count does not disturb what it measures.
  // The mapping outlives the closed descriptor.
  int fd = ::open(path.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  std::vector<unsigned char> resident(kBytes / 4096);
  EXPECT_EQ(::mincore(map, kBytes, resident.data()), 0);
  ::munmap(map, kBytes);
  uint64_t n = 0;
  // Only the lowest bit of each mincore byte says whether the page is resident; the other bits are
  // reserved.
  for (unsigned char r : resident) n += r & 1;
  return n;
}

TEST(ReleaseReadAhead, AColdReleaseEndsUpInTheCache) {
  testing::TempDir dir;
  std::string path = dir.file("release.db");
  {
    std::string block(ReleaseReadAhead::kBlockBytes, 'x');
    // The file is synced before POSIX_FADV_DONTNEED because the kernel does not drop dirty pages
    // on that advice.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (uint64_t i = 0; i < kBlocks; ++i) {
      ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  if (cached_pages(path) != 0) GTEST_SKIP() << "this file system keeps written files cached";
  // Construction is all that is asked of the object, and it stays in scope while the loop below
  // polls the cache.
  ReleaseReadAhead read_ahead(path);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t cached = 0;
  // The deadline turns a read that stalls into a failed count below instead of a test that hangs.
  while ((cached = cached_pages(path)) < kBytes / 4096 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cached, kBytes / 4096);
}

}  // namespace
}  // namespace quorvane
