// A request to stop the conversion: the front end owns the StopSource (signal handler, Stop
// button); the engine polls the StopToken it is given once per row or line.
#pragma once

#include <atomic>

namespace quorvane {

class StopToken {
 public:
  StopToken() = default;  // a token that no one can set: the conversion runs to its end
  bool requested() const { return flag_->load(std::memory_order_relaxed) != 0; }
  // Throws CancelledError ("Conversion cancelled", "Conversion stopped by SIGINT"...) if asked.
  void throw_if_requested() const;

 private:
  friend class StopSource;
  static inline const std::atomic<int> kNever{0};
  explicit StopToken(const std::atomic<int>* flag) : flag_(flag) {}
  const std::atomic<int>* flag_ = &kNever;
};

class StopSource {
 public:
  // Async-signal-safe. `signal_number` 0 or -1: asked by the window.
  void request(int signal_number = -1) {
    signal_.store(signal_number == 0 ? -1 : signal_number, std::memory_order_relaxed);
  }
  // The signal that asked for the stop, -1 for the window, 0 when nobody asked.
  int signal() const { return signal_.load(std::memory_order_relaxed); }
  void clear() { signal_.store(0, std::memory_order_relaxed); }
  StopToken token() const { return StopToken(&signal_); }

 private:
  std::atomic<int> signal_{0};
};

}  // namespace quorvane
