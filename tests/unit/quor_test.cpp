// The facade: shared components, start-up and teardown, the initialised guard, and getTable's
// kinds, sizes and copy-back. The table builder is replaced through the test seam where the test
// needs a successful start-up; without it no driver answers here, so start-up cannot succeed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Shared/leBytes.h"
#include "src/devIo.h"
#include "src/quor.h"
#include "src/quorTestSeam.h"

namespace {

// One request as the builder saw it. sizeField is the size found in the record on entry, which
// need not be the size that the caller declared.
struct FillCall {
  uint32_t type;
  uint32_t sizeField;
  uint32_t handle;
};

// Calls in order of arrival, so back() is the latest one. Start-up adds an entry too, which the
// counts in the tests include.
std::vector<FillCall> g_fills;
// Any value but 0 makes fakeFill return it without writing to the record.
uint32_t g_fillResult = 0;

// Stands for the table builder: records the call and fills every byte after the size field with
// a pattern, so that the copy-back can be checked byte by byte.
uint32_t fakeFill(uint32_t type, uint8_t* record, uint32_t handle) {
  // The record must be at least as long as its own size field says, because the loop below writes
  // up to that length.
  const uint32_t size = le::get32(record, 0);
  g_fills.push_back({type, size, handle});
  // The call is recorded before this return, so failed requests are counted as well.
  if (g_fillResult != 0) return g_fillResult;
  // Starts at 4 to leave the size field alone, and keeps the low 8 bits: byte 131 of a type 2
  // record is 131 * 7 + 2 = 919, stored as 151.
  for (uint32_t i = 4; i < size; ++i) record[i] = static_cast<uint8_t>(i * 7 + type);
  return 0;
}

class QuorFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fills.clear();
    g_fillResult = 0;
    quorTestSeam::setTableFill(fakeFill);
  }
  void TearDown() override { quorTestSeam::setTableFill(nullptr); }
};

// A caller record of capacity bytes declaring declared, the rest filled with 0xEE.
std::vector<uint8_t> callerRecord(uint32_t capacity, uint32_t declared) {
  std::vector<uint8_t> record(capacity, 0xEE);
  le::put32(record.data(), 0, declared);
  return record;
}

// Widening to uintptr_t first gives the integer the width of a pointer before the cast.
void* handleOf(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

// Without the fixture no builder is replaced, so start-up fails and the guard answers. The handle
// list's size is both input and output: 400 goes in and 0 must come back, so a caller does not
// read handles that were never written.
TEST(QuorWithoutDriver, GuardedOperationsReportNotInitialised) {
  Quor quor;
  unsigned long size = 400;
  void* handles[100];
  EXPECT_EQ(quor.getHandles(handles, &size, QuorKind::All, nullptr, 0xFFFFFFFF, 0xFFFFFFFF), Quor::NotInitialised);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(quor.getCount(QuorKind::All, nullptr, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
  EXPECT_EQ(quor.getHandle("Port 0"), nullptr);
  auto record = callerRecord(132, 132);
  EXPECT_EQ(quor.getTable(Quor::SystemTable, record.data(), nullptr), Quor::NotInitialised);
  EXPECT_EQ(record[4], 0xEE);
  EXPECT_EQ(quor.applyAction(handleOf(1), QuorAction::VolumeDriverAction2, nullptr), Quor::NotInitialised);
  EXPECT_EQ(quor.createEvent(1, 4, nullptr, nullptr, 0), Quor::NotInitialised);
  EXPECT_EQ(quor.killEvent(1), Quor::NotInitialised);
  // Not guarded: they reach their components, which find nothing.
  quor.rescan();
  quor.getRaidCrc();
  quor.getSataCrc();
}

// The blocks keep the two objects from overlapping. Components are shared, so a second object
// created while the first lived would not have its argument applied.
TEST(QuorWithoutDriver, DefaultArgumentKeepsTheCacheAndTrueLeavesItOff) {
  {
    Quor quor;
    EXPECT_TRUE(DevIO::hasCache());
  }
  EXPECT_FALSE(DevIO::hasCache());
  {
    Quor quor(true);
    EXPECT_FALSE(DevIO::hasCache());
  }
}

// The components live until the last object goes, whichever object created them. Both objects are
// on the heap so that the first can be destroyed before the second.
TEST_F(QuorFacade, ObjectsShareOneSetOfComponents) {
  auto* first = new Quor;
  ASSERT_EQ(g_fills.size(), 1u);  // start-up reads the system record once
  EXPECT_EQ(g_fills[0].type, Quor::SystemTable);
  EXPECT_EQ(g_fills[0].sizeField, 132u);
  EXPECT_EQ(DevIO::refCount(), 1);

  auto* second = new Quor(true);  // a later argument changes nothing
  EXPECT_EQ(g_fills.size(), 1u);
  EXPECT_TRUE(DevIO::hasCache());
  delete first;

  // The second object still works on the components the first one created.
  EXPECT_EQ(DevIO::refCount(), 1);
  auto record = callerRecord(132, 132);
  EXPECT_EQ(second->getTable(Quor::SystemTable, record.data(), nullptr), Quor::Success);
  delete second;
  EXPECT_EQ(DevIO::refCount(), 0);
  EXPECT_FALSE(DevIO::hasCache());
}

// Each Quor here is the only one alive, so its end tears the components down and the next one
// starts up again: fills go from 1 to 2 to 3.
TEST_F(QuorFacade, StartUpRunsAgainAfterTeardown) {
  { Quor quor; }
  g_fillResult = Quor::NotInitialised;
  {
    Quor quor;
    ASSERT_EQ(g_fills.size(), 2u);
    auto record = callerRecord(132, 132);
    EXPECT_EQ(quor.getTable(Quor::SystemTable, record.data(), nullptr), Quor::NotInitialised);
  }
  g_fillResult = 0;
  Quor quor;
  // Also proves that the guard refused the getTable call above. The builder would have returned
  // the same NotInitialised, but reaching it would have made this count 4.
  EXPECT_EQ(g_fills.size(), 3u);
  auto record = callerRecord(132, 132);
  EXPECT_EQ(quor.getTable(Quor::SystemTable, record.data(), nullptr), Quor::Success);
}

// A copy counts as an object of its own, so its destructor must be matched by a count taken in the
// copy constructor.
TEST_F(QuorFacade, CopiesAreLiveObjectsAndAssignmentChangesNothing) {
  Quor original;
  Quor other;
  Quor& assigned = (other = original);
  EXPECT_EQ(&assigned, &other);
  {
    Quor copy(original);
    (void)copy;
  }
  // Destroying the copy must not have torn the components down under the other objects.
  EXPECT_EQ(DevIO::refCount(), 1);
  auto record = callerRecord(132, 132);
  EXPECT_EQ(original.getTable(Quor::SystemTable, record.data(), nullptr), Quor::Success);
  // One fill from start-up and one from the getTable call; copying and assigning add none.
  EXPECT_EQ(g_fills.size(), 2u);
}

// The builder is given the full 1382 bytes whatever the caller declared, and only the declared
// part is copied back. For 814, bytes up to 813 are written and byte 814 stays 0xEE.
TEST_F(QuorFacade, DeviceRecordCopiesBackTheDeclaredSize) {
  Quor quor;
  for (uint32_t declared : {814u, 850u, 862u, 1382u}) {
    // A new record for each round is needed because success overwrites the size field with 1382. A
    // reused buffer would then declare more than its owner meant.
    auto record = callerRecord(1400, declared);
    ASSERT_EQ(quor.getTable(Quor::DeviceTable, record.data(), handleOf(5)), Quor::Success) << declared;
    EXPECT_EQ(le::get32(record.data(), 0), 1382u) << "the size field tells the full size";
    EXPECT_EQ(record[4], static_cast<uint8_t>(4 * 7 + 1));
    EXPECT_EQ(record[declared - 1], static_cast<uint8_t>((declared - 1) * 7 + 1));
    EXPECT_EQ(record[declared], 0xEE) << "nothing beyond the declared size";
    EXPECT_EQ(g_fills.back().type, Quor::DeviceTable);
    EXPECT_EQ(g_fills.back().sizeField, 1382u);
    EXPECT_EQ(g_fills.back().handle, 5u);
  }
}

// An unknown type is refused as such even when its size would suit another type, as with 4 and
// 132. A size is only accepted for its own type, so 132 fails for a device record.
TEST_F(QuorFacade, SizesAndKindsThatAreRefused) {
  Quor quor;
  const size_t fillsAfterStartUp = g_fills.size();
  const struct {
    uint32_t type;
    uint32_t declared;
    Quor::_Error expected;
  } cases[] = {
      {Quor::DeviceTable, 1000, Quor::UnsupportedTableSize}, {Quor::DeviceTable, 132, Quor::UnsupportedTableSize},
      {Quor::SystemTable, 131, Quor::UnsupportedTableSize},  {Quor::SystemTable, 1382, Quor::UnsupportedTableSize},
      {Quor::RaidLevelTable, 132, Quor::UnsupportedTableSize}, {Quor::RaidLevelTable, 40, Quor::UnsupportedTableSize},
      {4, 132, Quor::UnsupportedTableType},                  {4, 1382, Quor::UnsupportedTableType},
      {0, 41, Quor::UnsupportedTableType},
  };
  for (const auto& c : cases) {
    auto record = callerRecord(1400, c.declared);
    EXPECT_EQ(quor.getTable(static_cast<Quor::_TableType>(c.type), record.data(), handleOf(1)), c.expected)
        << c.type << "/" << c.declared;
    // Unlike after a success, the size field must still hold what the caller declared.
    EXPECT_EQ(le::get32(record.data(), 0), c.declared);
    EXPECT_EQ(record[4], 0xEE);
  }
  EXPECT_EQ(g_fills.size(), fillsAfterStartUp) << "refused requests never reach the builder";
  // A null record has no size to read, so it is refused as a wrong size.
  EXPECT_EQ(quor.getTable(Quor::DeviceTable, nullptr, handleOf(1)), Quor::UnsupportedTableSize);
}

// Both buffers are longer than the declared size, so the first byte after it can be checked for an
// overrun.
TEST_F(QuorFacade, SystemAndRaidLevelRecords) {
  Quor quor;
  auto system = callerRecord(200, 132);
  ASSERT_EQ(quor.getTable(Quor::SystemTable, system.data(), handleOf(0x1234)), Quor::Success);
  EXPECT_EQ(g_fills.back().handle, 0u) << "the system record takes no handle";
  EXPECT_EQ(le::get32(system.data(), 0), 132u);
  EXPECT_EQ(system[131], static_cast<uint8_t>(131 * 7 + 2));
  EXPECT_EQ(system[132], 0xEE);

  auto level = callerRecord(64, 41);
  ASSERT_EQ(quor.getTable(Quor::RaidLevelTable, level.data(), handleOf(5)), Quor::Success);
  EXPECT_EQ(g_fills.back().handle, 5u) << "the handle argument is the level bit";
  EXPECT_EQ(g_fills.back().sizeField, 41u);
  EXPECT_EQ(level[40], static_cast<uint8_t>(40 * 7 + 3));
  EXPECT_EQ(level[41], 0xEE);
}

TEST_F(QuorFacade, BuilderFailuresPassThroughAndLeaveTheBufferAlone) {
  Quor quor;
  // Set only after quor exists: start-up uses the same builder, and a failure there would make the
  // guard answer instead.
  g_fillResult = Quor::InvalidHandle;
  auto record = callerRecord(1400, 814);
  EXPECT_EQ(quor.getTable(Quor::DeviceTable, record.data(), handleOf(99)), Quor::InvalidHandle);
  EXPECT_EQ(le::get32(record.data(), 0), 814u);
  EXPECT_EQ(record[4], 0xEE);
}
