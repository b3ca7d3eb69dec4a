// Ordered work on threads: workers turn the producer's tasks into batches that the consumer takes
// in task order, as if one thread did every task. The engine's one way to run ordered work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "report/mutex.h"
#include "util/stop.h"

namespace quorvane {

// `Task` must be default-constructible and movable; batches move by ownership.
template <class Task, class Batch>
class OrderedPipeline {
 public:
  struct Limits {
    unsigned threads = 1;     // workers asked of the Env (fewer when it refuses; 0: the caller's)
    size_t tasks = 2;         // tasks begun and not yet taken whole by the consumer
    size_t bytes = SIZE_MAX;  // bytes of batches held for the consumer, beyond the one it is on
  };

  // What a worker hands the batches of its task to.
  class Sink {
   public:
    // Hands on `batch` (about `bytes` bytes) after the task's earlier ones; waits while the byte
    // budget is spent, unless the consumer is on this task. False once stopped: dropped; end task.
    bool put(std::unique_ptr<Batch> batch, size_t bytes = 0) {
      return pipeline_->put(id_, std::move(batch), bytes);
    }
    // Keeps the task open after the worker returns, for another thread to close() with a copy
    // of this sink; a worker that holds its task must throw nothing after.
    void hold() { pipeline_->hold(id_); }
    // Ends a task held open; `error` reaches the consumer after the task's batches.
    void close(std::exception_ptr error = nullptr) { pipeline_->close(id_, error); }
    // True once stopped: a task handing nothing over for long polls it to end early; cheap per row.
    bool stopped() const { return pipeline_->stopped_.load(std::memory_order_relaxed); }

   private:
    friend class OrderedPipeline;
    Sink(OrderedPipeline* pipeline, uint64_t id) : pipeline_(pipeline), id_(id) {}
    OrderedPipeline* pipeline_;
    uint64_t id_;  // the task's place in the order
  };

  // Sets `*task` to the next, false after the last; one thread at a time, unlocked: may be slow.
  using Producer = std::function<bool(Task*)>;
  // Turns a task into batches; what it throws reaches the consumer after the task's batches.
  using Worker = std::function<void(Task&, Sink&)>;

  // Starts a worker of `make_worker` on each thread of `env`; refused threads leave the work to
  // those started, or with none to next(). `stop` ends the run with CancelledError.
  OrderedPipeline(platform::Env& env, StopToken stop, Limits limits, Producer produce,
                  const std::function<Worker()>& make_worker)
      : stop_token_(stop), limits_(limits), produce_(std::move(produce)) {
    if (limits_.tasks == 0) limits_.tasks = 1;
    workers_.reserve(limits_.threads + 1);
    threads_.reserve(limits_.threads);
    try {
      for (unsigned i = 0; i < limits_.threads; ++i) {
        workers_.push_back(make_worker());
        Worker* worker = &workers_.back();
        try {
          threads_.push_back(env.start_thread([this, worker] {
            while (run_one(*worker)) {
            }
          }));
        } catch (const std::system_error&) {
          break;
        }
      }
      if (workers_.empty()) workers_.push_back(make_worker());
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  // Also after an early exit of the consumer: the workers end after their current task.
  ~OrderedPipeline() { stop_and_join(); }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Moves the next batch in task order into `*batch`; false after the last. Rethrows a task's
  // failure after its earlier batches, and on every later call; CancelledError once stopped.
  bool next(std::unique_ptr<Batch>* batch) ABSL_LOCKS_EXCLUDED(mu_) {
    for (;;) {
      {
        MutexLock lock(mu_);
        for (;;) {
          stop_token_.throw_if_requested();
          if (take(batch)) return true;
          if (window_.empty() && end_) return false;
          if (window_.empty() && threads_.empty()) break;  // this thread does the next task
          // The stop token sets no condition variable: it is looked at now and then.
          ready_.wait_for(mu_, std::chrono::milliseconds(50),
                          [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return can_take(); });
        }
      }
      run_one(workers_.back());
    }
  }

 private:
  struct Slot {
    std::deque<std::pair<std::unique_ptr<Batch>, size_t>> batches;  // with their bytes
    bool held = false;  // open after its worker returned
    bool done = false;
    std::exception_ptr error;
  };

  // The slot of the task `id`, which is in the window.
  Slot& slot(uint64_t id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return window_[id - first_]; }

  bool can_take() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (window_.empty()) return end_;
    return !window_.front().batches.empty() || window_.front().done;
  }

  // Takes the first task's next batch; drops a task done and taken whole, throwing what it threw.
  bool take(std::unique_ptr<Batch>* batch) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    while (!window_.empty()) {
      Slot& first = window_.front();
      if (!first.batches.empty()) {
        *batch = std::move(first.batches.front().first);
        held_ -= first.batches.front().second;
        first.batches.pop_front();
        if (budget_waiters_ > 0) budget_.signal_all();
        return true;
      }
      if (!first.done) return false;
      if (first.error) {
        stop_ = true;  // the run ends here: no more tasks
        stopped_.store(true, std::memory_order_relaxed);
        room_.signal_all();
        budget_.signal_all();
        std::rethrow_exception(first.error);
      }
      window_.pop_front();
      ++first_;
      room_.signal();  // a task may begin
      if (budget_waiters_ > 0) budget_.signal_all();  // the next task is now the consumer's
    }
    return false;
  }

  bool put(uint64_t id, std::unique_ptr<Batch> batch, size_t bytes) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    ++budget_waiters_;
    budget_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stop_ || id == first_ || held_ == 0 || held_ + bytes <= limits_.bytes;
    });
    --budget_waiters_;
    if (stop_) return false;
    slot(id).batches.emplace_back(std::move(batch), bytes);
    held_ += bytes;
    if (id == first_) ready_.signal();
    return true;
  }

  // Takes the next task and works it on this thread; false once there is none or it stops.
  bool run_one(Worker& worker) ABSL_LOCKS_EXCLUDED(mu_) {
    {
      MutexLock lock(mu_);
      room_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
        return stop_ || end_ || (!producing_ && window_.size() < limits_.tasks);
      });
      if (stop_ || end_) return false;
      producing_ = true;
    }
    Task task;
    bool got = false;
    std::exception_ptr error;
    try {
      stop_token_.throw_if_requested();
      got = produce_(&task);
    } catch (...) {
      error = std::current_exception();
    }
    uint64_t id;
    {
      MutexLock lock(mu_);
      producing_ = false;
      id = first_ + window_.size();
      if (got || error) window_.emplace_back();
      if (!got) {
        end_ = true;  // a failing producer ends the tasks too; its failure comes last
        slot_done(id, error);
        room_.signal_all();
        return false;
      }
    }
    room_.signal();  // another thread may take the next task
    try {
      Sink sink(this, id);
      worker(task, sink);
    } catch (...) {
      error = std::current_exception();
    }
    MutexLock lock(mu_);
    if (id - first_ < window_.size() && !slot(id).held) slot_done(id, error);
    return true;
  }

  void hold(uint64_t id) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    slot(id).held = true;
  }
  void close(uint64_t id, std::exception_ptr error) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    slot_done(id, error);
  }

  void slot_done(uint64_t id, std::exception_ptr error) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (id - first_ < window_.size()) {
      slot(id).done = true;
      slot(id).error = error;
    }
    ready_.signal();
  }

  void stop_and_join() ABSL_LOCKS_EXCLUDED(mu_) {
    {
      MutexLock lock(mu_);
      stop_ = true;
      stopped_.store(true, std::memory_order_relaxed);
    }
    room_.signal_all();
    budget_.signal_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  const StopToken stop_token_;
  Limits limits_;
  Producer produce_;
  std::vector<Worker> workers_;  // one per thread, the last also the consumer's

  Mutex mu_;
  CondVar room_;    // workers wait for a task to take
  CondVar budget_;  // workers wait for room for a batch
  CondVar ready_;   // the consumer waits for a batch
  std::deque<Slot> window_ ABSL_GUARDED_BY(mu_);  // the tasks begun and not taken whole
  uint64_t first_ ABSL_GUARDED_BY(mu_) = 0;       // the place of window_.front() in the order
  size_t held_ ABSL_GUARDED_BY(mu_) = 0;          // bytes of the batches in the window
  int budget_waiters_ ABSL_GUARDED_BY(mu_) = 0;   // workers waiting in put()
  bool producing_ ABSL_GUARDED_BY(mu_) = false;   // a thread is in the producer
  bool end_ ABSL_GUARDED_BY(mu_) = false;         // the producer gave its last task
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  alignas(64) std::atomic<bool> stopped_{false};  // stop_, for workers that do not take the lock
  std::vector<std::thread> threads_;  // touched only by the thread that made the pipeline
};

}  // namespace quorvane
