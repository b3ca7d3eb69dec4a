// How many threads a conversion spreads its work over.
#pragma once

namespace quorvane {

// QUORVANE_THREADS when set to a number from 1 to 64 (any other value is logged as a warning,
// once in the life of the process, and ignored), else the processors this process may
// run on, at most 8 (past that the converting thread, which writes every new hash, sets the
// pace of a JSON list, and more workers take processors from it), and fewer under a limit on
// the address space.
unsigned conversion_threads();

// The readers of a split database scan: as conversion_threads(), but from 7 processors on one
// fewer than the processors, and at most `at_most`. The converting thread writes every row the
// readers decode; past 6 readers it is what the run waits for, and a processor of its own
// gains more than one more reader loses.
unsigned scan_reader_threads(unsigned at_most = 16);

}  // namespace quorvane
