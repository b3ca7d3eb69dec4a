// The straight read of a cold release beside its export.
#include <system_error>

#include "db/split/btree_walk.h"
#include "db/split/split_scan.h"
#include "platform/memory.h"

namespace quorvane {

namespace {

// Whether bytes spread over the file are all cached (a few asked: a warm run pays nothing more).
bool looks_cached(platform::ReadFile& file, uint64_t size) {
  constexpr uint64_t kProbes = 64;
  for (uint64_t i = 0; i < kProbes; ++i) {
    if (!file.byte_cached(size / kProbes * i)) return false;
  }
  return true;
}

}  // namespace

ReleaseCacheWarmer::ReleaseCacheWarmer(const std::string& path,
                                       std::vector<uint32_t> tree_roots, const RunContext& run)
    : file_(run.env->open_read(path)), roots_(std::move(tree_roots)), stop_(run.stop) {
  platform::FileInfo info;
  if (!file_ || !file_->info(&info) || info.type != platform::FileType::kRegular ||
      info.size == 0 || info.size > platform::available_memory() ||
      looks_cached(*file_, info.size)) {
    return;
  }
  size_ = info.size;
  try {
    thread_ = run.env->start_thread([this] { warm(); });
  } catch (const std::system_error&) {
    // No thread to spare: the export reads as it would anyway.
  }
}

ReleaseCacheWarmer::~ReleaseCacheWarmer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void ReleaseCacheWarmer::warm() {
  read_interior_pages(*file_, roots_, stopping_);
  // A block at a time: a request reads a few read-ahead windows at most and waits once the disk's
  // queue is full, keeping the disk's pace. Asking is enough: nothing is copied.
  for (uint64_t at = 0; at < size_ && !stopping_ && !stop_.requested(); at += kBlockBytes) {
    file_->advise_will_need(at, kBlockBytes);
  }
}

}  // namespace quorvane
