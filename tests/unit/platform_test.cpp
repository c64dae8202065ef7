// What the library relies on from either backend: the same results from the system and from the
// host stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace {

// Each worker adds 10000, so four of them must leave exactly 40000, and one lost update would show
// as a smaller count. The decrement must then return 39999, the value after the change and not the
// one before it.
TEST(Platform, HeapZeroFillsAndInterlockedCountsReturnTheNewValue) {
  unsigned char* block = static_cast<unsigned char*>(os::HeapAlloc(os::GetProcessHeap(), os::kHeapZeroMemory, 100));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(block, block + 100), std::vector<unsigned char>(100, 0));
  EXPECT_TRUE(os::HeapFree(os::GetProcessHeap(), 0, block));

  // volatile does not make the additions atomic; that comes from InterlockedIncrement alone. The
  // plain reads of count further down are sound because they come after every worker has been
  // joined.
  volatile long count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) os::InterlockedIncrement(&count);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 40000);
  EXPECT_EQ(os::InterlockedDecrement(&count), 39999);
}

// Kept at namespace scope because the run-once routine takes no argument through which a counter
// could be passed.
std::atomic<int> gRuns{0};
void countRun() { ++gRuns; }

// Four threads compete for the same flag, so the routine may be requested while another thread is
// still running it. The flag is static and gRuns is global: both keep their state if the test is
// repeated in one process, so the count stays 1. Resetting just one of them would break that.
TEST(Platform, RunOnceRunsTheRoutineOnce) {
  static os::OnceFlag flag;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([] { os::RunOnce(&flag, countRun); });
  for (auto& t : threads) t.join();
  // A fifth call after the joins covers the case where the routine has certainly finished already.
  os::RunOnce(&flag, countRun);
  EXPECT_EQ(gRuns.load(), 1);
}

// The two zeros passed at creation ask for an auto-reset event that starts unsignalled. Setting it
// through one handle and waiting through the other proves that both name the same object. The
// first wait consumes the signal, so the second, with a timeout of 0, must time out.
TEST(Platform, NamedEventsShareOneObjectAndAutoResetOnTheWait) {
  const char* name = "QuorPlatformTestEvent";
  os::Handle first = os::CreateEventA(nullptr, 0, 0, name);
  ASSERT_NE(first, nullptr);
  os::Handle second = os::CreateEventA(nullptr, 0, 0, name);
  ASSERT_NE(second, nullptr);
  // An existing name is not a failure: the call still returns a usable handle, and only the last
  // error tells the two cases apart. It has to be read before another os call can replace it.
  EXPECT_EQ(os::GetLastError(), 183u);  // ERROR_ALREADY_EXISTS
  EXPECT_TRUE(os::SetEvent(second));
  EXPECT_EQ(os::WaitForSingleObject(first, 1000), os::kWaitObject0);
  EXPECT_EQ(os::WaitForSingleObject(first, 0), os::kWaitTimeout);
  EXPECT_TRUE(os::CloseHandle(first));
  EXPECT_TRUE(os::CloseHandle(second));
}

// The parameter is the event handle itself, not a pointer to it as in the mutex routines below.
// The wait has no limit, so a thread running this ends only once the event is set.
uint32_t OS_WINAPI finishAfterEvent(void* parameter) {
  os::WaitForSingleObject(static_cast<os::Handle>(parameter), os::kInfinite);
  return 0;
}

TEST(Platform, AThreadHandleIsSignalledWhenTheThreadEnds) {
  // Manual-reset and initially unsignalled: the thread stays blocked until SetEvent, and the
  // signal remains even if the thread has not reached its wait yet.
  os::Handle go = os::CreateEventA(nullptr, 1, 0, nullptr);
  uint32_t id = 0;
  os::Handle thread = os::CreateThread(nullptr, 0, finishAfterEvent, go, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The thread is still blocked on the event, so its handle must stay unsignalled for the whole 20
  // ms.
  EXPECT_EQ(os::WaitForSingleObject(thread, 20), os::kWaitTimeout);
  os::SetEvent(go);
  EXPECT_EQ(os::WaitForSingleObject(thread, 5000), os::kWaitObject0);
  EXPECT_TRUE(os::CloseHandle(thread));
  // The event is closed last, because the thread waits on it for as long as it runs.
  EXPECT_TRUE(os::CloseHandle(go));
}

// The owner may take a mutex again and must give it up as often; another thread cannot take it
// meanwhile, nor give it up; a thread that ends holding it leaves it abandoned to the next owner.
std::atomic<uint32_t> gThreadExit{0};

// 1: owned elsewhere (and giving it up was refused), 2: taken and given up.
uint32_t OS_WINAPI takeMutex(void* parameter) {
  // The parameter points at the caller's handle variable, which must therefore outlive the thread.
  os::Handle mutex = *static_cast<os::Handle*>(parameter);
  uint32_t got = os::WaitForSingleObject(mutex, 0);
  if (got == os::kWaitObject0) {
    // 3 means the mutex was taken but could not be given up.
    gThreadExit = os::ReleaseMutex(mutex) != 0 ? 2 : 3;
  } else {
    // The order of the two tests matters: the last error is read directly after the refused
    // release, and only if the release was refused.
    bool refused = os::ReleaseMutex(mutex) == 0 && os::GetLastError() == os::kErrorNotOwner;
    // 1 needs both a timeout and a refused release. Every other mix, such as an abandoned mutex or
    // an accepted release, gives 4.
    gThreadExit = got == os::kWaitTimeout && refused ? 1 : 4;
  }
  return 0;
}

// Reports 0 when it got the mutex and 1 when it did not. It returns without a release on purpose:
// ending as the owner is what abandons the mutex.
uint32_t OS_WINAPI takeMutexAndEnd(void* parameter) {
  gThreadExit = os::WaitForSingleObject(*static_cast<os::Handle*>(parameter), 0) == os::kWaitObject0 ? 0 : 1;
  return 0;
}

// The result travels through gThreadExit, not through the thread's own exit code. It is preset to
// 99 so that an earlier result cannot be taken for a new one; 99 therefore means that no thread
// was created or that the routine stored nothing.
uint32_t exitCodeOf(os::ThreadStartRoutine routine, void* parameter) {
  gThreadExit = 99;
  uint32_t id = 0;
  os::Handle thread = os::CreateThread(nullptr, 0, routine, parameter, 0, &id);
  if (thread == nullptr) return 99;
  os::WaitForSingleObject(thread, 5000);
  os::CloseHandle(thread);
  return gThreadExit;
}

// Both handles name one mutex, and ownership is counted per thread, not per handle. The two waits
// raise the count to 2, the release through the first handle leaves 1, so the worker is still
// refused, and the release through the second leaves 0. A third release then fails, and the worker
// can take it.
TEST(Platform, AMutexHasOneOwnerThreadAndIsAbandonedWhenItEnds) {
  const char* name = "Global\\QuorPlatformTestMutex";
  os::Handle mutex = os::CreateMutexA(nullptr, 0, name);
  ASSERT_NE(mutex, nullptr);
  os::Handle again = os::CreateMutexA(nullptr, 0, name);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);

  ASSERT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitObject0);
  EXPECT_EQ(os::WaitForSingleObject(again, 0), os::kWaitObject0) << "the owner takes it again";
  EXPECT_EQ(exitCodeOf(takeMutex, &mutex), 1u) << "owned here";
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_EQ(exitCodeOf(takeMutex, &mutex), 1u) << "still owned once";
  EXPECT_TRUE(os::ReleaseMutex(again));
  EXPECT_FALSE(os::ReleaseMutex(mutex));
  EXPECT_EQ(os::GetLastError(), os::kErrorNotOwner);
  EXPECT_EQ(exitCodeOf(takeMutex, &mutex), 2u) << "free";

  EXPECT_EQ(exitCodeOf(takeMutexAndEnd, &mutex), 0u);
  // An abandoned result still grants ownership. Together with the next wait this thread owns the
  // mutex twice, hence the two releases that follow.
  EXPECT_EQ(os::WaitForSingleObject(mutex, 1000), os::kWaitAbandoned);
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitObject0) << "abandoned is said once";
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_TRUE(os::CloseHandle(again));
  EXPECT_TRUE(os::CloseHandle(mutex));
}

std::atomic<int> gTicks{0};
// Called from inside PumpMessages on the thread that set the timer, so it runs between the test's
// own statements and not beside them.
void OS_WINAPI tick(void*, unsigned int message, uintptr_t, uint32_t) {
  EXPECT_EQ(message, 0x113u);
  ++gTicks;
}

TEST(Platform, AThreadTimerRunsWhileItsThreadPumps) {
  // The timer has no window, so the returned id is the one that KillTimer needs later.
  uintptr_t id = os::SetTimer(nullptr, 0, 30, tick);
  ASSERT_NE(id, 0u);
  // Sleeping covers three 30 ms periods but dispatches nothing, so no tick may be counted yet.
  os::Sleep(100);
  EXPECT_EQ(gTicks.load(), 0);
  uint32_t start = os::GetTickCount();
  os::PumpMessages(200);
  // The unsigned subtraction stays right even if the tick counter wraps in between. The bound of
  // 190 allows for a coarse tick clock.
  EXPECT_GE(os::GetTickCount() - start, 190u);
  EXPECT_GE(gTicks.load(), 1);
  // A thread timer belongs to its thread: another thread cannot kill it.
  bool killedElsewhere = true;
  // join orders the write before the read below, so a plain bool is enough.
  std::thread([&] { killedElsewhere = os::KillTimer(nullptr, id) != 0; }).join();
  EXPECT_FALSE(killedElsewhere);
  EXPECT_TRUE(os::KillTimer(nullptr, id));
  // Compared with the count after another 100 ms of pumping: a timer that survived KillTimer would
  // raise it.
  int ticks = gTicks.load();
  os::PumpMessages(100);
  EXPECT_EQ(gTicks.load(), ticks);
}

// Three ways of reporting failure are held apart here: CreateFileA returns the invalid handle
// value and not null, the registry call returns its error code directly, and LoadLibraryA returns
// null and leaves the code in the last error.
TEST(Platform, MissingDevicesKeysAndModulesFailWithTheirErrors) {
  os::Handle device = os::CreateFileA("\\\\.\\Scsi63:", os::kGenericRead | os::kGenericWrite,
                                      os::kFileShareRead | os::kFileShareWrite, nullptr, os::kOpenExisting, 0, nullptr);
  EXPECT_EQ(device, os::kInvalidHandleValue);

  os::RegKey key = nullptr;
  EXPECT_EQ(os::RegOpenKeyExA(os::kHkeyLocalMachine, "SOFTWARE\\QuorNoSuchKey\\Below", 0,
                              os::kKeyRead | os::kKeyWow64_64Key, &key),
            static_cast<long>(os::kErrorFileNotFound));

  EXPECT_EQ(os::LoadLibraryA("C:\\QuorNoSuchFolder\\DriverSim.dll"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorModNotFound);
}

// countRun is compiled into the test program, so the module found from its address must have the
// same file name as the null module, which stands for the program. The unchanged-refcount flag
// means that the module handle needs no release.
TEST(Platform, TheModuleOfAnAddressIsTheProgramItself) {
  os::Module module = nullptr;
  ASSERT_TRUE(os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount,
                                     reinterpret_cast<const void*>(&countRun), &module));
  char byAddress[1024];
  char program[1024];
  uint32_t length = os::GetModuleFileNameA(module, byAddress, sizeof byAddress);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminating null character.
  EXPECT_EQ(length, std::strlen(byAddress));
  ASSERT_EQ(os::GetModuleFileNameA(nullptr, program, sizeof program), length);
  EXPECT_STREQ(byAddress, program);
}

TEST(Platform, TheSystemVersionIsReported) {
  os::OsVersionInfo info{};
  // The caller must fill in the size before the call, since the system uses it to tell which form
  // of the structure it was given.
  info.versionInfoSize = sizeof info;
  ASSERT_TRUE(os::GetVersionExA(&info));
  EXPECT_GE(info.majorVersion, 5u);
}

}  // namespace
