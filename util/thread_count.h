// How many threads a conversion spreads its work over.
#pragma once

namespace quorvane {

// QUORVANE_THREADS when 1 to 64 (else warned of once and ignored), else the processors this
// process may run on, at most 8: past that the converting thread, writing every new hash, paces a
// JSON list and more workers take processors from it. Fewer under an address-space limit.
unsigned conversion_threads();

// Readers of a split database scan: as conversion_threads(), but at most `at_most` and, from 7
// processors, one fewer: the converting thread writes every row they decode, so with many
// readers the run waits for it, and a processor of its own gains more than one more reader.
unsigned scan_reader_threads(unsigned at_most = 16);

}  // namespace quorvane
