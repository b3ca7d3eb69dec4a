// Progress meters: a thread per conversion that logs how far the converting thread has come
// every five seconds, and a completion entry at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/env.h"
#include "report/mutex.h"

namespace quorvane {

// Rows or lines handled and whether the output is complete. Written only by the converting thread
// (advance once hashes are written, then set_done, or abandon on failure); read any time by the
// meter and a ProgressSink. Per row it costs one relaxed store: no lock, no clock, no log call.
class ProgressRecord {
 public:
  void advance() { advance(1); }
  void advance(uint64_t n) {
    count_.store(count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  // The output is complete. Wakes the meter at once.
  void set_done();
  // Failure path: the meter ends at once without its completion entry.
  void abandon();

  uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // The meter: sleeps up to `pause`, less when set_done() or abandon() come first.
  void pause(std::chrono::milliseconds pause);

 private:
  void end(std::atomic<bool>& flag);  // sets `flag` and wakes the meter
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> abandoned_{false};
  Mutex mu_;  // only for the meter's wake-up, never taken per row
  CondVar wake_;
};

inline constexpr std::chrono::milliseconds METER_PAUSE{5000};

// Meter against a total (0: no total). Entries "Processed {count} out of {total} {label}
// ({pct:.2f}%)", capped at 99.90, and "Processing complete: ..." at the end.
void progress_meter(uint64_t total_rows, ProgressRecord& processed_rows,
                    const std::string& label = "hashes",
                    std::chrono::milliseconds pause = METER_PAUSE);

// Meter without a total: "Processed {count} {label}..." and "Processing complete: ...".
void progress_meter_unknown(ProgressRecord& processed_rows, const std::string& label = "hashes",
                            std::chrono::milliseconds pause = METER_PAUSE);

// Where a front end follows the conversion: each meter tells it when its count begins and ends.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `record` lives until ended(record); `total` is 0 when no total is known.
  virtual void begun(const ProgressRecord& record, uint64_t total) = 0;
  virtual void ended(const ProgressRecord& record) = 0;
  // A sink that keeps nothing: the command line, whose progress is the log.
  static ProgressSink& none();
};

// What a front end may show of the running conversion: polled, never pushed.
struct ProgressSnapshot {
  bool active = false;    // a meter is running
  uint64_t count = 0;     // rows or lines handled
  uint64_t total = 0;     // 0: no total known
  bool done = false;      // output complete
};

// The sink the window polls from its own thread.
class PolledProgress final : public ProgressSink {
 public:
  void begun(const ProgressRecord& record, uint64_t total) override;
  void ended(const ProgressRecord& record) override;
  ProgressSnapshot snapshot();

 private:
  Mutex mu_;
  const ProgressRecord* record_ ABSL_GUARDED_BY(mu_) = nullptr;
  uint64_t total_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t last_count_ ABSL_GUARDED_BY(mu_) = 0;
  bool last_done_ ABSL_GUARDED_BY(mu_) = false;
};

// Runs one meter on a thread of `env` while it lives; `sink` hears of its record. finish() is the
// success path: done is set, the meter joined after its completion entry. Destruction without
// finish() (a failure) ends the meter at once, without that entry, and joins it.
class MeterThread {
 public:
  // total_rows: nullopt-like sentinel `kNoTotal` selects progress_meter_unknown.
  static constexpr uint64_t kNoTotal = UINT64_MAX;
  // Throws std::system_error when `env` refuses the thread.
  MeterThread(ProgressRecord& record, uint64_t total_rows, std::string label,
              ProgressSink& sink, platform::Env& env,
              std::chrono::milliseconds pause = METER_PAUSE);
  ~MeterThread();
  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;

  void finish();

 private:
  ProgressRecord& record_;
  ProgressSink& sink_;
  std::thread thread_;
};

}  // namespace quorvane
