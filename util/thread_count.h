// How many threads a conversion spreads its work over.
#pragma once

namespace quorvane {

// QUORVANE_THREADS when set to a number from 1 to 64, else the processors this process may
// run on, at most 8 (past that the page cache's copy bandwidth, not the cores, sets the pace),
// and fewer under a limit on the address space.
unsigned conversion_threads();

}  // namespace quorvane
