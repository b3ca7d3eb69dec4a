// An SQLite VFS over the default one that reads a release file in blocks where the pages
// asked for move forward through it, and hands later pages of the block from memory: a scan
// whose leaves lie a few pages apart then costs one system call per block instead of one per
// page. Everything but reading goes to the default VFS unchanged.
#pragma once

namespace quorvane {

// Name of the VFS, registered on first use (not as the default); pass it to sqlite3_open_v2.
const char* read_ahead_vfs();

}  // namespace quorvane
