// Runs every piece of work on a thread of its own and returns when all are done. The threads are
// not joined: Helgrind of this valgrind trips over the C library's pthread_join (and misreads its
// condition variables) on i686. Each thread's end is published on an atomic counter, and the
// annotations tell the race checkers what the counter orders.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#endif
#endif
#ifndef ANNOTATE_HAPPENS_BEFORE
#define ANNOTATE_HAPPENS_BEFORE(address) ((void)(address))
#define ANNOTATE_HAPPENS_AFTER(address) ((void)(address))
#endif

namespace threadTest {

inline void runTogether(const std::vector<std::function<void()>>& work) {
  // Outlives the threads' last touch of it (a finished thread may still be leaving fetch_add).
  static std::atomic<size_t> done;
  done = 0;
  for (const auto& w : work) {
    std::thread([w] {
      w();
      ANNOTATE_HAPPENS_BEFORE(&done);
      done.fetch_add(1, std::memory_order_release);
    }).detach();
  }
  while (done.load(std::memory_order_acquire) != work.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ANNOTATE_HAPPENS_AFTER(&done);
}

}  // namespace threadTest
