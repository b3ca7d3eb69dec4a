// Checks that a part's leaves lie in key order between the separators around them, which the range
// queries rest on: a reader checks leaves as SQLite reads them (read once, checked while cached);
// the trees its query looks rows up in are checked whole, a part at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/split/block_vfs.h"
#include "db/split/btree_page.h"
#include "db/split/btree_walk.h"
#include "db/split/split_scan.h"
#include "platform/env.h"

namespace quorvane {

class PartCheck : public PageWatcher {
 public:
  PartCheck(const PageGeometry& geometry, bool index_tree)
      : geometry_(geometry), index_tree_(index_tree) {}

  // Starts the check of `part`, whose keys lie above `lower` (the end of the part before; none
  // for the first), in the database file `file`. All three must outlive finish().
  void begin(platform::ReadFile& file, const PartLeaves& part,
             const std::optional<TreeKey>& lower);
  // A page as SQLite read it: summed up where it is one of the part's leaves.
  void see(uint32_t page, const uint8_t* bytes) override;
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
  platform::ReadFile* file_ = nullptr;
  BtreePage page_;
  std::vector<uint8_t> window_;
  const PartLeaves* part_ = nullptr;
  const std::optional<TreeKey>* lower_ = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> positions_;  // (page, position in the part)
  std::vector<Leaf> leaves_;
  std::string spills_[2];
};

// Reads the leaves of `part` and checks them as PartCheck does. Throws DamagedTree.
void check_part_leaves(platform::ReadFile& file, const PageGeometry& geometry, bool index_tree,
                       const std::optional<TreeKey>& lower, const PartLeaves& part);

// The order check of whole trees in parts, tree after tree, each asked of the kernel when named:
// check_part_leaves on each checks every key as the walk and part check do a split scan's tree.
class TreeCheckParts {
 public:
  static constexpr size_t kLeavesPerPart = 1024;

  // `file` must outlive this.
  TreeCheckParts(platform::ReadFile& file, std::vector<LookupTree> trees)
      : file_(file), trees_(std::move(trees)) {}
  // The next part into `*part`, above `*lower`, of trees()[*tree]; false after the last.
  // Throws DamagedTree, after which it names no more parts.
  bool next(PartLeaves* part, std::optional<TreeKey>* lower, size_t* tree);
  const std::vector<LookupTree>& trees() const { return trees_; }

 private:
  platform::ReadFile& file_;
  const std::vector<LookupTree> trees_;
  size_t tree_ = 0;                  // the tree being checked
  std::unique_ptr<BtreeWalk> walk_;  // its walk, once its root is read
  std::optional<TreeKey> lower_;     // the end of its part before
};

}  // namespace quorvane
