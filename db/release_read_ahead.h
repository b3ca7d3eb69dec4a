// A cold release read from start to end beside the export. The export reads its pages in key
// order, which in a release that has taken years of deltas is no order at all in the file: a
// page at a time, the disk gives a fraction of what it gives one reader going straight through.
// Where the whole release fits in the memory the system has to give, one thread asks the
// system for it from start to end, so the export finds its pages in memory. The interior
// pages of its B-trees come first: every descent into a tree needs them before any leaf, and
// they lie anywhere in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {

class ReleaseReadAhead {
 public:
  static constexpr uint64_t kBlockBytes = 1 << 20;

  // Starts reading `path`, the B-trees rooted at `tree_roots` first, when part of it is not
  // cached and all of it fits in the memory available; else does nothing. Never fails: this
  // only changes when pages come from the disk.
  ReleaseReadAhead(const std::string& path, std::vector<uint32_t> tree_roots);
  ~ReleaseReadAhead();  // stops reading and waits for the thread
  ReleaseReadAhead(const ReleaseReadAhead&) = delete;
  ReleaseReadAhead& operator=(const ReleaseReadAhead&) = delete;

 private:
  void run();

  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint32_t> roots_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvane
