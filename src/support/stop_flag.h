// The flag the stop signals' handler sets. Workers of a run read it while
// the handler may write it, so both sides use atomic accesses; a lock-free
// store of an int is safe in a signal handler.
#pragma once

#include <csignal>

namespace hexquill {

inline bool stop_requested(const volatile sig_atomic_t *stop)
{
  return stop != nullptr && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
}

inline void request_stop(volatile sig_atomic_t *stop, int signal_number)
{
  __atomic_store_n(stop, signal_number, __ATOMIC_RELAXED);
}

}  // namespace hexquill
