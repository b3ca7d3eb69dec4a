// The straight read of a cold release beside its export.
#include "db/release_read_ahead.h"

#include <system_error>

#include "db/btree_walk.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/read_hints.h"
#include "util/cancel.h"

namespace quorvane {

namespace {

// Whether bytes spread over the file are all cached (64 asked: a warm run pays nothing more).
bool looks_cached(int fd, uint64_t size) {
  constexpr uint64_t kProbes = 64;
  for (uint64_t i = 0; i < kProbes; ++i) {
    if (!platform::byte_cached(fd, size / kProbes * i)) return false;
  }
  return true;
}

}  // namespace

ReleaseReadAhead::ReleaseReadAhead(const std::string& path, std::vector<uint32_t> tree_roots)
    : roots_(std::move(tree_roots)) {
  platform::FileInfo info;
  fd_ = platform::open_read(path);
  if (fd_ < 0) return;
  if (!platform::file_info(fd_, &info) || info.type != platform::FileType::kRegular ||
      info.size == 0 || info.size > platform::available_memory() || looks_cached(fd_, info.size)) {
    return;
  }
  size_ = info.size;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the export reads as it would anyway.
  }
}

ReleaseReadAhead::~ReleaseReadAhead() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) platform::close_file(fd_);
}

void ReleaseReadAhead::run() {
  read_interior_pages(fd_, roots_, stopping_);
  // A block at a time: the system reads at most a few of its read-ahead windows per request,
  // and a request waits once the disk's queue is full, which keeps the thread at the disk's
  // pace. Asking is enough: nothing is copied.
  for (uint64_t at = 0; at < size_ && !stopping_ && !cancel_requested(); at += kBlockBytes) {
    platform::advise_will_need(fd_, at, kBlockBytes);
  }
}

}  // namespace quorvane
