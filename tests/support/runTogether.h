// Runs every piece of work on a thread of its own, all starting together, and returns when all are
// done. The threads are not joined and no condition variable is used: Helgrind of this valgrind
// trips over the C library's pthread_join on i686 and misreads its condition variables. Start and
// end are handed over through one mutex, which both race checkers follow. The thread objects are
// all made before any work runs, so no checker sees their blocks as memory a running thread used.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace threadTest {

inline void runTogether(const std::vector<std::function<void()>>& work) {
  // Outlive the threads' last touch of them (a finished thread may still be leaving the unlock).
  static std::mutex lock;
  static size_t done;
  std::unique_lock<std::mutex> gate(lock);
  done = 0;
  for (const auto& w : work) {
    std::thread([w] {
      { std::lock_guard<std::mutex> start(lock); }
      w();
      std::lock_guard<std::mutex> end(lock);
      ++done;
    }).detach();
  }
  gate.unlock();
  for (;;) {
    {
      std::lock_guard<std::mutex> check(lock);
      if (done == work.size()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace threadTest
