// Process-wide request to stop the running conversion (window closed, SIGINT, SIGTERM).
// Conversions look at it once per row or line and stop with CancelledError; setting it is
// async-signal-safe.
#pragma once

#include <atomic>

namespace quorvane {

namespace detail {
inline std::atomic<int> cancel_signal{0};  // 0: not asked; -1: asked by the window; else a signal
}

inline void request_cancel(int signal_number = -1) {
  detail::cancel_signal.store(signal_number == 0 ? -1 : signal_number, std::memory_order_relaxed);
}
inline bool cancel_requested() {
  return detail::cancel_signal.load(std::memory_order_relaxed) != 0;
}
// The signal that asked for the stop, -1 for the window, 0 when nobody asked.
inline int cancel_signal() { return detail::cancel_signal.load(std::memory_order_relaxed); }
inline void clear_cancel() { detail::cancel_signal.store(0, std::memory_order_relaxed); }

// Throws CancelledError when a stop was asked for.
void throw_if_cancelled();

}  // namespace quorvane
