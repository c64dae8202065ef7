// Rescans and enumerations on two threads at once, as the event threads and the console's own
// thread run them: an enumeration sees the registry before or after a rescan pass, never the
// objects marked absent in the middle of one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "system/devobjs_support.h"

namespace {

TEST(DevObjsThreads, EnumerationDuringRescansSeesEveryObject) {
  Quor q;
  const unsigned long expected = q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_EQ(14u, expected);

  std::atomic<bool> stop{false};
  std::thread rescanner([&] {
    while (!stop.load()) q.rescan();
  });
  int short_ = 0;
  for (int i = 0; i < 40; ++i) {
    if (q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu) != expected) ++short_;
  }
  stop = true;
  rescanner.join();
  EXPECT_EQ(0, short_);
}

}  // namespace
