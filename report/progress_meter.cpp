// The two progress meters and the thread that runs one per conversion.
#include "report/progress_meter.h"

#include <fmt/format.h>

#include "report/run_log.h"

namespace quorvane {
namespace {

// The meter of the running conversion, for progress_snapshot(). At most one conversion runs
// at a time in this program; the board is only touched at meter start and end.
struct Board {
  Mutex mu;
  const ProgressRecord* record ABSL_GUARDED_BY(mu) = nullptr;
  uint64_t total ABSL_GUARDED_BY(mu) = 0;
  uint64_t last_count ABSL_GUARDED_BY(mu) = 0;
  bool last_done ABSL_GUARDED_BY(mu) = false;
};
Board& board() {
  // The board is allocated once and never freed, so a snapshot taken while the process exits still
  // finds a live mutex.
  static Board* b = new Board;
  return *b;
}

}  // namespace

void ProgressRecord::set_done() {
  {
    // The store is made under mu_ so that it cannot fall between the meter's test of the flags and
    // its sleep; the signal would then be missed and the meter would sleep out its whole pause.
    MutexLock lock(mu_);
    done_.store(true, std::memory_order_release);
  }
  wake_.signal_all();
}

void ProgressRecord::abandon() {
  {
    MutexLock lock(mu_);
    abandoned_.store(true, std::memory_order_release);
  }
  wake_.signal_all();
}

void ProgressRecord::pause(std::chrono::milliseconds pause) {
  MutexLock lock(mu_);
  wake_.wait_for(mu_, pause, [this] { return done() || abandoned(); });
}

void progress_meter(uint64_t total_rows, ProgressRecord& processed_rows, const std::string& label,
                    std::chrono::milliseconds pause) {
  uint64_t last_reported = 0;
  for (;;) {
    uint64_t count = processed_rows.count();
    bool done = processed_rows.done();
    // Tested before the break on done, so an abandoned record leaves without the completion entry.
    if (processed_rows.abandoned()) return;
    if (count > last_reported) {
      if (total_rows != 0) {
        double pct = static_cast<double>(count) / static_cast<double>(total_rows) * 100.0;
        // The total may be an estimate that the count overtakes: 1200 of 1000 gives 120 and is
        // shown as 99.90. 100.00% is left to the completion entry.
        if (pct > 99.9) pct = 99.9;
        log(fmt::format("Processed {} out of {} {} ({:.2f}%)", count, total_rows, label, pct));
      } else {
        log(fmt::format("Processed {} {}...", count, label));
      }
      last_reported = count;
    }
    if (done) break;
    processed_rows.pause(pause);
  }
  // Read again because rows may have been added after the count above. The acquire load that saw
  // done makes every advance before set_done() visible, so this is the final figure.
  uint64_t count = processed_rows.count();
  if (label == "hashes") {
    log(fmt::format("Processing complete: {} hashes exported (100.00%)", count));
  } else {
    log(fmt::format("Processing complete: {} {} processed (100.00%)", count, label));
  }
}

void progress_meter_unknown(ProgressRecord& processed_rows, const std::string& label,
                            std::chrono::milliseconds pause) {
  uint64_t last_reported = 0;
  for (;;) {
    // Tested before any progress entry, so a conversion already finished at the first look logs
    // just its completion, unlike in progress_meter().
    if (processed_rows.done()) break;
    if (processed_rows.abandoned()) return;
    uint64_t count = processed_rows.count();
    if (count > last_reported) {
      log(fmt::format("Processed {} {}...", count, label));
      last_reported = count;
    }
    processed_rows.pause(pause);
  }
  uint64_t count = processed_rows.count();
  if (label == "hashes") {
    log(fmt::format("Processing complete: {} hashes exported.", count));
  } else {
    log(fmt::format("Processing complete: {} {}.", count, label));
  }
}

MeterThread::MeterThread(ProgressRecord& record, uint64_t total_rows, std::string label,
                         std::chrono::milliseconds pause)
    : record_(record) {
  {
    Board& b = board();
    MutexLock lock(b.mu);
    b.record = &record;
    b.total = total_rows == kNoTotal ? 0 : total_rows;
  }
  if (total_rows == kNoTotal) {
    // The record is captured by reference and must outlive this object; the label is moved in
    // because the constructor's parameter is gone before the thread ends.
    thread_ = std::thread([&record, label = std::move(label), pause] {
      progress_meter_unknown(record, label, pause);
    });
  } else {
    thread_ = std::thread([&record, total_rows, label = std::move(label), pause] {
      progress_meter(total_rows, record, label, pause);
    });
  }
}

void MeterThread::finish() {
  // A second call does nothing, and the destructor skips abandon() after a finish() for the same
  // reason.
  if (!thread_.joinable()) return;
  record_.set_done();
  thread_.join();
}

MeterThread::~MeterThread() {
  if (thread_.joinable()) {
    record_.abandon();
    thread_.join();
  }
  Board& b = board();
  MutexLock lock(b.mu);
  // The final figures are copied because the record may die after this object. The test keeps a
  // record registered later from being cleared.
  if (b.record == &record_) {
    b.last_count = record_.count();
    b.last_done = record_.done();
    b.record = nullptr;
  }
}

ProgressSnapshot progress_snapshot() {
  Board& b = board();
  MutexLock lock(b.mu);
  ProgressSnapshot s;
  if (b.record) {
    s.active = true;
    s.count = b.record->count();
    s.done = b.record->done();
  } else {
    s.count = b.last_count;
    s.done = b.last_done;
  }
  s.total = b.total;
  return s;
}

}  // namespace quorvane
