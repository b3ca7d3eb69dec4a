// The two progress meters and the thread that runs one per conversion.
#include "report/progress_meter.h"

#include <fmt/format.h>

#include "report/run_log.h"

namespace quorvane {
namespace {

class NoProgress final : public ProgressSink {
 public:
  void begun(const ProgressRecord&, uint64_t) override {}
  void ended(const ProgressRecord&) override {}
};

}  // namespace

ProgressSink& ProgressSink::none() {
  static NoProgress* sink = new NoProgress;
  return *sink;
}

void PolledProgress::begun(const ProgressRecord& record, uint64_t total) {
  MutexLock lock(mu_);
  record_ = &record;
  total_ = total;
}

void PolledProgress::ended(const ProgressRecord& record) {
  MutexLock lock(mu_);
  if (record_ != &record) return;
  last_count_ = record.count();
  last_done_ = record.done();
  record_ = nullptr;
}

ProgressSnapshot PolledProgress::snapshot() {
  MutexLock lock(mu_);
  ProgressSnapshot s;
  if (record_) {
    s.active = true;
    s.count = record_->count();
    s.done = record_->done();
  } else {
    s.count = last_count_;
    s.done = last_done_;
  }
  s.total = total_;
  return s;
}

void ProgressRecord::set_done() { end(done_); }

void ProgressRecord::abandon() { end(abandoned_); }

void ProgressRecord::end(std::atomic<bool>& flag) {
  {
    MutexLock lock(mu_);
    flag.store(true, std::memory_order_release);
  }
  wake_.signal_all();
}

void ProgressRecord::pause(std::chrono::milliseconds pause) {
  MutexLock lock(mu_);
  wake_.wait_for(mu_, pause, [this] { return done() || abandoned(); });
}

namespace {

// Both meters' loop: logs entry(count) whenever the count moved, until the record is done (with
// a last entry then when `entry_when_done`) or abandoned. Returns whether it is done.
template <class Entry>
bool meter_loop(ProgressRecord& rec, std::chrono::milliseconds pause, bool entry_when_done,
                Entry entry) {
  uint64_t last_reported = 0;
  for (;;) {
    uint64_t count = rec.count();
    bool done = rec.done();
    if (done && !entry_when_done) return true;
    if (rec.abandoned()) return false;
    if (count > last_reported) {
      log(entry(count));
      last_reported = count;
    }
    if (done) return true;
    rec.pause(pause);
  }
}

}  // namespace

void progress_meter(uint64_t total_rows, ProgressRecord& processed_rows, const std::string& label,
                    std::chrono::milliseconds pause) {
  bool done = meter_loop(processed_rows, pause, true, [&](uint64_t count) {
    if (total_rows == 0) return fmt::format("Processed {} {}...", count, label);
    double pct = static_cast<double>(count) / static_cast<double>(total_rows) * 100.0;
    return fmt::format("Processed {} out of {} {} ({:.2f}%)", count, total_rows, label,
                       pct > 99.9 ? 99.9 : pct);
  });
  if (!done) return;
  uint64_t count = processed_rows.count();
  if (label == "hashes") {
    log(fmt::format("Processing complete: {} hashes exported (100.00%)", count));
  } else {
    log(fmt::format("Processing complete: {} {} processed (100.00%)", count, label));
  }
}

void progress_meter_unknown(ProgressRecord& processed_rows, const std::string& label,
                            std::chrono::milliseconds pause) {
  bool done = meter_loop(processed_rows, pause, false, [&](uint64_t count) {
    return fmt::format("Processed {} {}...", count, label);
  });
  if (!done) return;
  uint64_t count = processed_rows.count();
  if (label == "hashes") {
    log(fmt::format("Processing complete: {} hashes exported.", count));
  } else {
    log(fmt::format("Processing complete: {} {}.", count, label));
  }
}

MeterThread::MeterThread(ProgressRecord& record, uint64_t total_rows, std::string label,
                         ProgressSink& sink, platform::Env& env, std::chrono::milliseconds pause)
    : record_(record), sink_(sink) {
  thread_ = env.start_thread([&record, total_rows, label = std::move(label), pause] {
    if (total_rows == kNoTotal) {
      progress_meter_unknown(record, label, pause);
    } else {
      progress_meter(total_rows, record, label, pause);
    }
  });
  sink_.begun(record, total_rows == kNoTotal ? 0 : total_rows);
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
  sink_.ended(record_);
}

}  // namespace quorvane
