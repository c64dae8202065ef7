// The host backend's one table of fault switches. Each call that can be made to fail asks
// faultHit at the point where the real system would fail it, after its own argument checks.
// Without the test controls (the installed backend) nothing arms the table.
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/host/hostControl.h"
#include "platform/host/hostInternal.h"

namespace {

struct Switch {
  uint32_t countdown = 0;  // 0: not armed, or met already
  bool persist = false;    // once met, every later call fails too
  bool failing = false;    // a persistent fault that was met
};

// Innermost lock of the backend: it is taken under the others and takes none itself. A lock rather
// than atomics, so that valgrind's race checkers see the ordering.
std::mutex& faultLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
Switch gSwitches[static_cast<int>(osTest::Call::Count)];

}  // namespace

namespace hostInternal {

bool faultHit(osTest::Call call) {
  std::lock_guard<std::mutex> lock(faultLock());
  Switch& s = gSwitches[static_cast<int>(call)];
  if (s.failing) return true;
  if (s.countdown == 0 || --s.countdown != 0) return false;
  s.failing = s.persist;
  return true;
}

void resetFaults() {
  std::lock_guard<std::mutex> lock(faultLock());
  for (Switch& s : gSwitches) s = Switch();
}

}  // namespace hostInternal

#ifdef QUOR_HOST_TEST_CONTROLS
namespace osTest {

void failCall(Call call, uint32_t nth, bool persist) {
  std::lock_guard<std::mutex> lock(faultLock());
  Switch& s = gSwitches[static_cast<int>(call)];
  s.countdown = nth;
  s.persist = nth != 0 && persist;
  s.failing = false;
}

bool faultArmed(Call call) {
  std::lock_guard<std::mutex> lock(faultLock());
  return gSwitches[static_cast<int>(call)].countdown != 0;
}

}  // namespace osTest
#endif  // QUOR_HOST_TEST_CONTROLS

#ifdef QUOR_HOST_TEST_CONTROLS
// The library's non-throwing allocations (new (std::nothrow)) come through here, as the heap's do
// through HeapAlloc, so that a test can fail them too. Unarmed, they are the standard ones.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (hostInternal::faultHit(osTest::Call::NothrowNew)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (hostInternal::faultHit(osTest::Call::NothrowNew)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
#endif  // QUOR_HOST_TEST_CONTROLS
