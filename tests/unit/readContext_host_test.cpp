// The read context's own rules, without a driver: what a call keeps, what the next call may still
// use, and what a poll, a write, a change of the port map or a failure ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "src/quorLimits.h"
#include "src/readContext.h"

namespace {

// Rows are kept and read back through static calls, so tests share nothing but the virtual clock,
// which moves only on advanceClock and makes ages exact to the millisecond.
class ReadContextUnit : public ::testing::Test {
 protected:
  void SetUp() override { osTest::useVirtualClock(true); }
  void TearDown() override { osTest::resetAll(); }

  // Fills the whole row with one byte, so that diskRow can tell from the first byte which row came
  // back.
  static void keepDiskRow(uint32_t index, uint8_t value) {
    uint8_t row[16];
    std::memset(row, value, sizeof(row));
    ReadContext::keepRow(ReadContext::DiskRows, index, 0, row, sizeof(row));
  }
  // Gives -1 when the context has no row; a real byte is 0 to 255, so the two cannot be confused.
  static int diskRow(uint32_t index) {
    const uint8_t* row = ReadContext::row(ReadContext::DiskRows, index, 0, 16);
    return row != nullptr ? row[0] : -1;
  }
};

TEST_F(ReadContextUnit, KeptRowsServeLaterCallsUntilTheirLifetimeEndsOrAWrite) {
  DevIO io(false);
  {
    ReadContext::Scope call;
    keepDiskRow(0, 7);
    ReadContext::keepScan(3);
    EXPECT_EQ(diskRow(0), 7);
    {
      ReadContext::FreshReads poll;
      EXPECT_EQ(diskRow(0), -1) << "a poll is never answered from the context";
      uint32_t count = 0;
      EXPECT_FALSE(ReadContext::scanned(&count));
    }
  }
  EXPECT_EQ(diskRow(0), -1) << "nothing answers outside a scope";
  // One millisecond short of the lifetime: the row kept at 0 is 1499 ms old in the next scope and
  // still answers.
  osTest::advanceClock(1499);
  {
    ReadContext::Scope next;
    EXPECT_EQ(diskRow(0), 7);
    ReadContext::noteMapChange();
    uint32_t count = 0;
    EXPECT_FALSE(ReadContext::scanned(&count)) << "the scan names devices by their place in the map";
    EXPECT_EQ(diskRow(0), 7) << "rows answer the same requests whatever the map";
    ReadContext::noteWrite();
    EXPECT_EQ(diskRow(0), -1);
    // A write drops what was kept before it, not what is kept after it. This row dates from 1499,
    // so at 2999 it is exactly 1500 ms old and already too old.
    keepDiskRow(0, 8);
  }
  osTest::advanceClock(1500);
  ReadContext::Scope late;
  EXPECT_EQ(diskRow(0), -1) << "1.5 s after its answers";
}

TEST_F(ReadContextUnit, WithoutTheCacheNothingOutlivesTheCall) {
  DevIO io(true);
  {
    ReadContext::Scope call;
    keepDiskRow(0, 7);
    {
      ReadContext::Scope nested;
      EXPECT_EQ(diskRow(0), 7);
    }
    EXPECT_EQ(diskRow(0), 7) << "the outermost scope counts";
  }
  ReadContext::Scope next;
  EXPECT_EQ(diskRow(0), -1);
}

TEST_F(ReadContextUnit, AFailedRowIsAskedForAgainOnlyByTheNextCall) {
  DevIO io(false);
  {
    ReadContext::Scope call;
    keepDiskRow(1, 7);
    EXPECT_FALSE(ReadContext::rowFailed(ReadContext::DiskRows, 0, 0));
    // The failure is held for one table and one index: row 0 of the volumes, asked for below, is
    // not affected.
    ReadContext::keepRowFailure(ReadContext::DiskRows, 0, 0);
    EXPECT_TRUE(ReadContext::rowFailed(ReadContext::DiskRows, 0, 0));
    EXPECT_FALSE(ReadContext::rowFailed(ReadContext::VolumeRows, 0, 0));
  }
  ReadContext::Scope next;
  EXPECT_FALSE(ReadContext::rowFailed(ReadContext::DiskRows, 0, 0));
  EXPECT_EQ(diskRow(1), -1) << "a call that saw a failure leaves nothing behind";
}

TEST_F(ReadContextUnit, ArraysCannotHaveMoreMembersInAllThanThereCanBeDiskRows) {
  EXPECT_TRUE(ReadContext::admitMembers(0, QuorLimit::kArrayMembers)) << "outside a context";
  EXPECT_TRUE(ReadContext::admitMembers(1, QuorLimit::kArrayMembers));
  ReadContext::Scope call;
  // The sum is over all arrays of the call: (limit - 2) + 2 just fits, and one member more in
  // array 2 is refused. Reading array 0 again with 1 replaces its earlier count, so the total
  // falls to 1 + 2 = 3 and array 2 then fits.
  EXPECT_TRUE(ReadContext::admitMembers(0, QuorLimit::kArrayMembers - 2));
  EXPECT_TRUE(ReadContext::admitMembers(1, 2));
  EXPECT_FALSE(ReadContext::admitMembers(2, 1));
  EXPECT_TRUE(ReadContext::admitMembers(0, 1)) << "the same array read again counts once";
  EXPECT_TRUE(ReadContext::admitMembers(2, 1));
}

}  // namespace
