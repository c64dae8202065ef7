// The handle registry: handles for life, the reserved entry, 20-byte names, and a rescan pass that
// other threads never see half-done.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "src/devList.h"
#include "src/quorLimits.h"

TEST(DevListTest, FreshRegistryHoldsOnlyTheReservedEntry) {
  DevList list;
  EXPECT_EQ(1u, list.count());
  EXPECT_EQ(0u, list.find("Port 0"));
  EXPECT_EQ(0u, list.find(kReservedEntryName));
  EXPECT_EQ(0u, list.kind(0));
  EXPECT_FALSE(list.isPresent(0));
  char name[20];
  EXPECT_FALSE(list.copyName(0, name, sizeof(name)));
}

TEST(DevListTest, HandlesAreGivenInOrderAndKeptForLife) {
  DevList list;
  EXPECT_FALSE(list.add("Port 0", KindPort, true));
  EXPECT_FALSE(list.add("DISK-SERIAL-1", KindDisk, true));
  EXPECT_EQ(1u, list.find("Port 0"));
  EXPECT_EQ(2u, list.find("DISK-SERIAL-1"));
  EXPECT_EQ(3u, list.count());

  list.markAllAbsent();
  EXPECT_EQ(1u, list.find("Port 0"));
  EXPECT_FALSE(list.isPresent(1));
  EXPECT_EQ(0u, list.kind(1));
  EXPECT_FALSE(list.isPresent(2));

  // A name seen again comes back present under its old handle, with the kind given now, even when
  // the caller says not present.
  EXPECT_TRUE(list.add("DISK-SERIAL-1", KindRaidDisk, false));
  EXPECT_EQ(2u, list.find("DISK-SERIAL-1"));
  EXPECT_TRUE(list.isPresent(2));
  EXPECT_EQ(static_cast<uint32_t>(KindRaidDisk), list.kind(2));
  EXPECT_FALSE(list.isPresent(1));
  EXPECT_EQ(3u, list.count());
}

// Objects of different kinds may share a name: each keeps its own handle, a name finds the present
// one first, and a disk keeps its handle when the driver changes its kind.
TEST(DevListTest, ObjectsOfDifferentKindsWithOneNameKeepTheirOwnEntries) {
  DevList list;
  EXPECT_FALSE(list.add("P0", KindDisk, true));
  EXPECT_FALSE(list.add("Array_0000", KindArray, true));
  EXPECT_FALSE(list.add("P0", KindVolume, true));
  EXPECT_FALSE(list.add("Array_0000", KindVolume, true));
  EXPECT_EQ(5u, list.count());
  EXPECT_EQ(static_cast<uint32_t>(KindDisk), list.kind(1));
  EXPECT_EQ(static_cast<uint32_t>(KindVolume), list.kind(3));
  EXPECT_EQ(1u, list.find("P0"));
  EXPECT_EQ(3u, list.find("P0", KindVolume));
  EXPECT_EQ(2u, list.find("Array_0000", KindArray));
  EXPECT_EQ(0u, list.find("P0", KindPort));

  // The next rescan finds the volume and the disk, now claimed, but no longer the array.
  list.markAllAbsent();
  EXPECT_TRUE(list.add("P0", KindVolume, true));
  EXPECT_TRUE(list.add("Array_0000", KindVolume, true));
  EXPECT_TRUE(list.add("P0", KindRaidDisk, true));
  EXPECT_EQ(5u, list.count());
  EXPECT_EQ(static_cast<uint32_t>(KindRaidDisk), list.kind(1));
  EXPECT_EQ(4u, list.find("Array_0000")) << "the present one";
  EXPECT_EQ(2u, list.find("Array_0000", KindArray)) << "absent, still found by its kind";
}

TEST(DevListTest, NamesCompareOverTwentyBytesAndCaseCounts) {
  DevList list;
  list.add("ABCDEFGHIJKLMNOPQRST-first", KindDisk, true);
  EXPECT_TRUE(list.add("ABCDEFGHIJKLMNOPQRST-second", KindDisk, true));
  EXPECT_EQ(2u, list.count());
  EXPECT_EQ(1u, list.find("ABCDEFGHIJKLMNOPQRST"));
  EXPECT_EQ(0u, list.find("ABCDEFGHIJKLMNOPQRS"));

  EXPECT_FALSE(list.add("abcdefghijklmnopqrst", KindDisk, true));
  EXPECT_EQ(2u, list.find("abcdefghijklmnopqrst"));

  // An entry absent since the last rescan is still found by name.
  list.markAllAbsent();
  EXPECT_EQ(2u, list.find("abcdefghijklmnopqrst"));
}

TEST(DevListTest, CopyNameNeedsTwentyBytesAndCopiesThePaddedName) {
  DevList list;
  list.add("Array_0001", KindArray, true);

  char small[19];
  std::memset(small, 'x', sizeof(small));
  EXPECT_FALSE(list.copyName(1, small, sizeof(small)));
  EXPECT_EQ(std::string(sizeof(small), 'x'), std::string(small, sizeof(small)));

  char name[21];
  std::memset(name, 'x', sizeof(name));
  ASSERT_TRUE(list.copyName(1, name, 20));
  EXPECT_STREQ("Array_0001", name);
  for (int i = 10; i < 20; ++i) EXPECT_EQ('\0', name[i]) << i;
  EXPECT_EQ('x', name[20]);

  EXPECT_FALSE(list.copyName(2, name, 20));
  EXPECT_EQ(0u, list.kind(2));
  EXPECT_FALSE(list.isPresent(2));
  EXPECT_FALSE(list.add(nullptr, KindDisk, true));
  EXPECT_EQ(0u, list.find(nullptr));
}

// A rescan re-registers every known name inside one guarded pass (and grows the table as it goes).
// A reader that takes the registry between passes must see every name present, never the marked
// absent state in the middle of a pass, and never storage released by a growth.
TEST(DevListTest, ReadersNeverSeeAHalfDoneRescan) {
  DevList list;
  for (int i = 0; i < 8; ++i) list.add(("Port " + std::to_string(i)).c_str(), KindPort, true);

  std::atomic<bool> stop{false};
  std::atomic<int> halfDone{0};
  std::thread reader([&] {
    while (!stop.load()) {
      uint32_t n = list.count();
      for (uint32_t h = 1; h < n; ++h) {
        char name[20];
        if (!list.isPresent(h) || !list.copyName(h, name, sizeof(name))) ++halfDone;
      }
    }
  });

  for (int pass = 0; pass < 200; ++pass) {
    DevList::RescanGuard guard(list);
    list.markAllAbsent();
    uint32_t n = list.count();
    for (uint32_t h = 1; h < n; ++h) {
      char name[21] = {};
      list.copyName(h, name, 20);
      list.add(name, std::strncmp(name, "Disk ", 5) == 0 ? KindDisk : KindPort, true);
    }
    list.add(("Disk " + std::to_string(pass)).c_str(), KindDisk, true);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(0, halfDone.load());
  EXPECT_EQ(209u, list.count());
}

// Handles live until teardown, so a driver that renames its objects on every rescan must not grow
// the registry (and the cost of each registration, a search of every entry) without end.
TEST(DevListTest, RegistrationStopsAtTheRegistryLimit) {
  DevList list;
  char name[20];
  for (uint32_t i = 1; i < QuorLimit::kRegistryEntries; ++i) {
    std::snprintf(name, sizeof(name), "Volume %u", i);
    list.add(name, KindVolume, true);
  }
  ASSERT_EQ(QuorLimit::kRegistryEntries, list.count());
  EXPECT_FALSE(list.add("One too many", KindVolume, true));
  EXPECT_EQ(0u, list.find("One too many"));
  EXPECT_EQ(QuorLimit::kRegistryEntries, list.count());
  // A name already registered still comes back under its handle.
  list.markAllAbsent();
  EXPECT_TRUE(list.add("Volume 7", KindVolume, true));
  EXPECT_TRUE(list.isPresent(7));
}
