// Checks that the leaves of a stretch of a B-tree lie in key order between the separators
// around them: what the range queries of a split scan rest on. A split scan's reader checks the
// leaves as SQLite reads them, so that they are read once and checked while in the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/btree_page.h"
#include "db/btree_walk.h"
#include "db/read_ahead_vfs.h"

namespace quorvane {

class StretchCheck : public PageObserver {
 public:
  StretchCheck(const PageGeometry& geometry, bool index_tree)
      : geometry_(geometry), index_tree_(index_tree) {}

  // Starts the check of `stretch`, whose keys lie above `lower` (the end of the stretch before;
  // none for the first), in the database file `fd`. Both must outlive finish().
  void begin(int fd, const ScanStretch& stretch, const std::optional<TreeKey>& lower);
  // A page as SQLite read it: summed up where it is one of the stretch's leaves.
  void observe(uint32_t page, const uint8_t* bytes) override;
  // Reads the leaves SQLite did not read, then checks the leaves' order. Throws DamagedTree.
  void finish();

 private:
  struct Leaf {
    bool seen = false;
    std::string damage;  // why the page is no leaf in order, if it is not
    unsigned cells = 0;
    TreeKey first, last;
  };
  void sum_up(uint32_t page, const uint8_t* bytes, Leaf* leaf);

  const PageGeometry& geometry_;
  const bool index_tree_;
  int fd_ = -1;
  BtreePage page_;
  std::vector<uint8_t> window_;
  const ScanStretch* stretch_ = nullptr;
  const std::optional<TreeKey>* lower_ = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> positions_;  // (page, position in the stretch)
  std::vector<Leaf> leaves_;
  std::string spills_[2];
};

// Reads the leaves of `stretch` and checks them as StretchCheck does. Throws DamagedTree.
void check_stretch(int fd, const PageGeometry& geometry, bool index_tree,
                   const std::optional<TreeKey>& lower, const ScanStretch& stretch);

// Checks the key order of the whole tree rooted at `root`, as the walk and check_stretch check
// a split scan's tree; gives up early when `stop` is set or the conversion is asked to stop.
// Throws DamagedTree.
void check_tree(int fd, const PageGeometry& geometry, uint32_t root, bool index_tree,
                const std::atomic<bool>& stop);

}  // namespace quorvane
