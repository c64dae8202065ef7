// Triggers of the RAID register model, driven with the field writes and trigger numbers a driver
// client sends: creation, deletion, claiming, migration, the array flag and the driver's checks.
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#include "support/simWire.h"

using namespace simwire;

namespace {

// The plain enum with a fixed uint32_t base lets these names go into write32 and trigger without a
// cast. Triggers 7 and 13 have no name here and are written as bare numbers in the tests that need
// them.
enum : uint32_t {
  NoneTrigger = 0,
  VolumeActions = 1,
  DiskActions = 2,
  ParseCreation = 4,
  CreateVolume = 5,
  CreateVolumeFromDisk = 6,
  ParseMigration = 9,
  MigrateVolume = 10,
};

// The name starts with a digit, which ParseCreation otherwise refuses (21 for "1abc" in the table
// of name checks), yet the same table expects 0 for this one.
const char kSizeQueryName[] = "91F9443E12D745c";

// GoogleTest builds a new fixture for each test, so a test may change the model freely. In the
// default model disks 0 and 1 are pass-through, disk 2 belongs to array 0, and the volumes
// "Mirror" and "Stripe" are rows 0 and 1. The model is declared before the client because the
// client is constructed from it.
class SimTriggers : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};

  // Writes one action code per disk row, starting at row 0; nothing runs until a DiskActions
  // trigger, which consumes the codes. Rows past the end of the vector are not written. A failed
  // ASSERT leaves this helper but not the test that called it.
  void diskActions(std::vector<uint32_t> codes) {
    for (uint32_t i = 0; i < codes.size(); ++i) ASSERT_TRUE(client.write32(3, 107, i, codes[i]));
  }
  // Sets the selection of the disks for the next parse, 1 for ticked. Unlike parse(), the tests
  // that call this directly have to clear the ticks themselves.
  void checkBoxes(std::vector<uint32_t> ticks) {
    for (uint32_t i = 0; i < ticks.size(); ++i) ASSERT_TRUE(client.write32(3, 102, i, ticks[i]));
  }
  // One ParseCreation pass as a creation sends it: check boxes, array selection, the record.
  int parse(std::vector<uint32_t> ticks, uint32_t array, const Buf& record, uint32_t* maxMb = nullptr) {
    checkBoxes(ticks);
    // kAll asks for a new array, while an index such as 0 puts the volume into that existing
    // array. EXPECT is used here because the ASSERT macros do not compile in a function that
    // returns a value.
    EXPECT_TRUE(client.write32(1, 44, 0, array));
    EXPECT_TRUE(client.writeWhole(4, record));
    int err = client.trigger(ParseCreation);
    // The maximum size is an answer of the parse, so it is read after the trigger, and it is read
    // even if the parse failed.
    if (maxMb) *maxMb = client.field32(4, 131);
    // The ticks are gone when parse() returns. A test that goes on to a commit has to tick the
    // disks and run ParseCreation again.
    checkBoxes(std::vector<uint32_t>(ticks.size(), 0));
    return err;
  }
  // Bits seen in these tests: 0x10 online, 0x20 configured, 0x40 pass-through, 0x800 spare, 0x04
  // set during a rebuild. So 0x50 is a pass-through disk, 0x10 a claimed one, 0x30 an array member
  // and 0x20 a member that is missing.
  uint32_t state(uint32_t disk) { return get32(client.group(3, disk), 48); }
  // The index of the disk's array, or kAll for a disk that is in none.
  uint32_t arrayOf(uint32_t disk) { return get32(client.group(3, disk), 140); }
};

// The SSD's usable space: its size less the metadata the driver keeps, in whole MiB.
constexpr uint32_t kSsdMb = 488382;

TEST_F(SimTriggers, InProgressFlagsStayUpForTheConfiguredNumberOfReads) {
  int polls = -1;
  EXPECT_EQ(client.trigger(DiskActions, 50, &polls), 0);
  EXPECT_EQ(polls, 2);
  // The field is written directly instead of through client.trigger, so that the test can look at
  // the flags while the trigger is still in progress.
  ASSERT_TRUE(client.write32(1, 42, 0, VolumeActions));
  Buf c = client.config();
  EXPECT_NE(get32(c, 188), 0u) << "volume flag";
  EXPECT_EQ(get32(c, 192), 0u);
  EXPECT_EQ(get32(c, 184), 0u) << "not ready for shutdown while busy";
  ASSERT_EQ(model.control("set inProgressReads 0"), 0);
  // The VolumeActions written above is still running. These reads let it finish, since a trigger
  // written during another one is rejected.
  client.config();
  client.config();
  EXPECT_EQ(client.trigger(VolumeActions, 50, &polls), 0);
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(client.trigger(7), 19) << "ParseExpand is not implemented";
  // The field keeps the number last written, even though that trigger was refused.
  EXPECT_EQ(client.field32(1, 42), 7u);
}

TEST_F(SimTriggers, FullCreateSequenceOfANewArrayFromTwoPassThroughDisks) {
  // After the name come size in MB, strip, level, members and domains. A size of 0 asks for the
  // maximum. The strip counts 512-byte sectors, so 128 means 64 KB.
  Buf query = Client::newVolume(kSizeQueryName, 0, 128, 0, 2, 1);
  // Size query: the disks are still pass-through disks.
  ASSERT_TRUE(client.write32(1, 40, 0, kAll));
  uint32_t maxMb = 0;
  ASSERT_EQ(parse({1, 1, 0, 0}, kAll, query, &maxMb), 0);
  // RAID 0 adds up its members: 2 * 488382 = 976764 MB.
  EXPECT_EQ(maxMb, 2 * kSsdMb);
  EXPECT_EQ(client.volumeCount(), 2u) << "a size query creates nothing";

  // Creation: source disk cleared, claim, check boxes, array selection, record, parse twice,
  // commit, clean-up.
  ASSERT_TRUE(client.write32(1, 40, 0, kAll));
  // Action 1 claims a disk, which takes it out of pass-through so that CreateVolume accepts it as
  // a member.
  diskActions({1, 1, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  for (uint32_t i : {0u, 1u}) {
    Buf row = client.group(3, i);
    EXPECT_EQ(get32(row, 132), 0u) << "claim result";
    EXPECT_EQ(get32(row, 48) & 0x40, 0u) << "no longer pass-through";
    EXPECT_EQ(get32(row, 64), 0u) << "actions are consumed";
  }
  ASSERT_EQ(parse({1, 1, 0, 0}, kAll, Client::newVolume("Data", 0, 128, 0, 2, 1), &maxMb), 0);
  // parse() cleared the ticks, so they are set again for the second pass, which carries the real
  // size in place of 0. CreateVolume then commits what this second pass checked.
  checkBoxes({1, 1, 0, 0});
  ASSERT_TRUE(client.write32(1, 44, 0, kAll));
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Data", maxMb, 128, 0, 2, 1)));
  ASSERT_EQ(client.trigger(ParseCreation), 0);
  ASSERT_EQ(client.trigger(CreateVolume), 0);
  checkBoxes({0, 0, 0, 0});
  ASSERT_TRUE(client.write32(5, 168, 0, 0));

  EXPECT_EQ(client.volumeCount(), 3u);
  EXPECT_EQ(client.arrayCount(), 2u);
  Buf v = client.group(2, 2);
  EXPECT_EQ(text(v, 4, 16), "Data");
  EXPECT_EQ(get32(v, 24), 0u);
  // The volume row counts 512-byte sectors, 2048 to the MiB: 976764 * 2048 = 2000412672, which
  // still fits in 32 bits.
  EXPECT_EQ(get32(v, 32), maxMb * 2048);
  EXPECT_EQ(get32(v, 36), 128u);
  EXPECT_EQ(get32(v, 40), 2u);
  EXPECT_EQ(get32(v, 96), 1u);
  for (uint32_t i : {0u, 1u}) {
    EXPECT_EQ(state(i), 0x30u);
    // Array 0 existed before, so the new array takes index 1.
    EXPECT_EQ(arrayOf(i), 1u);
  }
  EXPECT_EQ(text(client.group(6, 1, 1), 4, 16), "HX3T0D2K1A7M55QW");
}

TEST_F(SimTriggers, CreationIntoTheExistingArrayIsRefusedWhenItHoldsTwoVolumes) {
  // No disk is ticked because array 0 brings its own members. The refusal comes from the two
  // volumes it already holds.
  EXPECT_EQ(parse({0, 0, 0, 0}, 0, Client::newVolume("Third", 0, 128, 0, 2, 1)), 2) << "VolumeTableFull";
}

TEST_F(SimTriggers, CreateFromADiskKeepsTheSourceUnclaimedUntilTheCommit) {
  ASSERT_TRUE(client.writeText(1, 39, 0, "SS512A7K3Q90"));  // the source disk's serial
  // Disk 1 alone is claimed. Disk 0 is the source and stays pass-through, so that its data can be
  // taken over.
  diskActions({0, 1, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  Buf record = Client::newVolume("Boot", 0, 64, 1, 2, 2);
  uint32_t maxMb = 0;
  ASSERT_EQ(parse({1, 1, 0, 0}, kAll, record, &maxMb), 0);
  // A mirror stores the same data on both disks, so the maximum is one disk's 488382 MB and not
  // the 976764 MB that RAID 0 gives on the same pair.
  EXPECT_EQ(maxMb, kSsdMb);
  checkBoxes({1, 1, 0, 0});
  // The array selection written inside parse() still stands; the ticks, which parse() cleared,
  // have been set again above.
  ASSERT_TRUE(client.writeWhole(4, record));
  ASSERT_EQ(client.trigger(ParseCreation), 0);
  EXPECT_EQ(client.trigger(CreateVolume), 36) << "a pass-through disk only serves as a source";
  // The commit was refused, so the creation is parsed once more before the other commit trigger.
  // The record and the ticks are still in place.
  ASSERT_EQ(client.trigger(ParseCreation), 0);
  ASSERT_EQ(client.trigger(CreateVolumeFromDisk), 0);
  // "Mirror" and "Stripe" occupy rows 0 and 1, so the new volume is row 2.
  Buf cfg = client.group(13, 2);
  EXPECT_EQ(get32(cfg, 132), 1u) << "the data is being copied";
  EXPECT_EQ(get32(cfg, 136), 4u) << "migration type: from disk";
  EXPECT_EQ(state(0), 0x30u) << "the source became a member";
}

TEST_F(SimTriggers, DeleteTheOnlyVolumeOfAnArrayThenReturnItsDisksToPassThrough) {
  ASSERT_EQ(model.control("set inProgressReads 0"), 0);
  // These steps build a second array holding a single volume, because deleting an array's last
  // volume cannot be shown on the default array with its two.
  diskActions({1, 1, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  uint32_t maxMb = 0;
  ASSERT_EQ(parse({1, 1, 0, 0}, kAll, Client::newVolume("Data", 0, 128, 0, 2, 1), &maxMb), 0);
  checkBoxes({1, 1, 0, 0});
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Data", 1000, 128, 0, 2, 1)));
  ASSERT_EQ(client.trigger(ParseCreation), 0);
  ASSERT_EQ(client.trigger(CreateVolume), 0);
  ASSERT_EQ(client.volumeCount(), 3u);

  // Delete: one action per volume, then VolumeActions.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(client.write32(2, 77, i, i == 2 ? 1 : 0));
  ASSERT_EQ(client.trigger(VolumeActions), 0);
  EXPECT_EQ(client.volumeCount(), 2u);
  EXPECT_EQ(client.arrayCount(), 1u) << "an array without volumes goes";
  for (uint32_t i : {0u, 1u}) {
    EXPECT_EQ(arrayOf(i), kAll);
    // Deleting the volume does not undo the claim: 0x10 lacks both the member bit 0x20 and the
    // pass-through bit 0x40.
    EXPECT_EQ(state(i), 0x10u) << "claimed, in no array";
  }
  // Each released disk gets its own DiskActions with action 2.
  for (uint32_t i : {0u, 1u}) {
    std::vector<uint32_t> codes(4, 0);
    // Action 2 returns a disk to pass-through. It works here because the disks have left their
    // array; for a member it is refused with 36.
    codes[i] = 2;
    diskActions(codes);
    ASSERT_EQ(client.trigger(DiskActions), 0);
  }
  EXPECT_EQ(state(0), 0x50u);
  EXPECT_EQ(state(1), 0x50u);
  // Offset 144 reads 5 for a pass-through disk and 1 for a spare.
  EXPECT_EQ(get32(client.group(3, 0), 144), 5u);
}

TEST_F(SimTriggers, DeletingOneOfTwoVolumesKeepsTheArrayAndItsMembers) {
  ASSERT_TRUE(client.write32(2, 77, 0, 1));
  ASSERT_TRUE(client.write32(2, 77, 1, 0));
  ASSERT_EQ(client.trigger(VolumeActions), 0);
  EXPECT_EQ(client.volumeCount(), 1u);
  // The rows close up after a deletion: "Stripe" was row 1 and is now row 0, so a row index must
  // not be kept across a delete.
  EXPECT_EQ(text(client.group(2, 0), 4, 16), "Stripe");
  EXPECT_EQ(client.arrayCount(), 1u);
  EXPECT_EQ(arrayOf(2), 0u);
  diskActions({0, 0, 2, 0});
  EXPECT_EQ(client.trigger(DiskActions), 36) << "a member cannot become pass-through";
}

TEST_F(SimTriggers, DriverSideNameAndLayoutChecksOfParseCreation) {
  // Each row gives the record's values, the disks to tick and the expected error. Where several
  // rules are broken the row also fixes which one is reported: "12345" does not start with a
  // letter either, yet the answer is 16 and not 21.
  struct Case {
    const char* name;
    uint32_t mb, strip, level, members, domains;
    std::vector<uint32_t> ticks;
    int error;
  } cases[] = {
      {"My Vol", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 3},       // embedded spaces
      {"12345", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 16},       // all numeric
      {"1abc", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 21},        // must start with a letter
      {"_abc", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 21},
      {"", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 5},             // too short
      {"Mirror", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 7},       // not unique
      {"Bad\\Name", 0, 128, 0, 2, 1, {1, 1, 0, 0}, 20},   // illegal character
      {kSizeQueryName, 0, 128, 0, 2, 1, {1, 1, 0, 0}, 0},  // the size query's stand-in name
      {"Data", 0, 128, 0, 3, 1, {1, 1, 0, 0}, 9},         // the record names more disks than ticked
      {"Data", 0, 128, 0, 1, 1, {1, 1, 0, 0}, 10},        // fewer
      {"Data", 0, 128, 0, 1, 1, {1, 0, 0, 0}, 9},         // one disk is too few for RAID 0
      {"Data", 0, 128, 5, 2, 1, {1, 1, 0, 0}, 11},        // RAID 5 needs three
      {"Data", 0, 128, 2, 2, 1, {1, 1, 0, 0}, 41},        // no such level
      {"Data", 0, 128, 1, 2, 1, {1, 1, 0, 0}, 41},        // a mirror has two domains
      {"Data", 0, 3, 0, 2, 1, {1, 1, 0, 0}, 37},          // strip size
      {"Data", 0, 512, 0, 2, 1, {1, 1, 0, 0}, 37},        // larger than offered
      {"Data", 2 * kSsdMb + 1, 128, 0, 2, 1, {1, 1, 0, 0}, 14},
      {"Data", 0, 128, 0, 0, 1, {0, 0, 0, 0}, 8},         // nothing selected
      {"Data", 0, 128, 0, 2, 1, {1, 0, 1, 0}, 36},        // a member disk in a new array
  };
  for (const Case& c : cases) {
    // The loop parses but does not commit, and parse() clears the ticks, so no case leaves a
    // volume or a selection behind for the next one.
    Buf record = Client::newVolume(c.name, c.mb, c.strip, c.level, c.members, c.domains);
    EXPECT_EQ(parse(c.ticks, kAll, record), c.error) << "'" << c.name << "' level " << c.level;
    Buf cfg = client.config();
    if (c.error) {
      EXPECT_FALSE(text(cfg, 20, 128).empty()) << "the driver explains error " << c.error;
    }
  }
}

TEST_F(SimTriggers, CommitWithoutAParsedCreationIsRefused) {
  // In a fresh model nothing has been parsed, so both commits answer 27.
  EXPECT_EQ(client.trigger(CreateVolume), 27);
  EXPECT_EQ(client.trigger(MigrateVolume), 27);
}

TEST_F(SimTriggers, MigrationProgressAdvancesToFullScaleAndThenTheLayoutIsNew) {
  // Mirror (RAID 1) to RAID 0 on the same two disks, as a modification sends it; slowly, so that
  // the clock between the reads adds nothing a test sees.
  ASSERT_EQ(model.control("set migrationMBps 1"), 0);
  ASSERT_TRUE(client.write32(1, 40, 0, kAll));
  // Nothing needs claiming because the members stay the same. The empty DiskActions is kept as
  // part of the sequence.
  diskActions({0, 0, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  ASSERT_TRUE(client.write32(1, 44, 0, kAll));
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Mirror", 0, 128, 0, 2, 1, 0)));
  ASSERT_EQ(client.trigger(ParseMigration), 0);
  // The mirror holds 500 GiB, which is 512000 MB. Without the second copy the same two disks hold
  // 2 * 512000 = 1024000 MB.
  EXPECT_EQ(client.field32(4, 131), 1024000u) << "the size after the migration";
  ASSERT_EQ(client.trigger(MigrateVolume), 0);

  Buf row = client.group(2, 0);
  EXPECT_EQ(get32(row, 24), 0u) << "the target level shows at once";
  // The volume and its array use different codes. Volume: 0 normal, 1 degraded, 3 rebuilding, 4
  // migrating. Array: 0 normal, 1 degraded, 2 rebuilding, 5 migrating.
  EXPECT_EQ(get32(row, 100), 4u) << "migrating";
  EXPECT_EQ(get32(client.group(5, 0), 20), 5u) << "the array is migrating";
  std::vector<uint32_t> progress;
  EXPECT_EQ(client.field32(13, 425, 0), 0u) << "reads alone move nothing";
  // A fifth of the 500 GiB moved at 1 MB/s: 107 375 seconds.
  for (int i = 0; i < 8 && (progress.empty() || progress.back() < 10000); ++i) {
    // A fifth of 536870912000 bytes takes 107374.2 s at 1 MB/s, rounded up so that each tick
    // reaches its mark. The excess of 0.8 s a tick is far below the 54 s or so of one progress
    // step, so the values stay exact.
    ASSERT_EQ(model.control("tick 107375"), 0);
    progress.push_back(client.field32(13, 425, 0));
  }
  // Comparing the whole list also catches a missing or an additional step. The loop's limit of
  // eight rounds ends the test if progress stalls.
  EXPECT_EQ(progress, (std::vector<uint32_t>{2000, 4000, 6000, 8000, 10000}));
  row = client.group(2, 0);
  EXPECT_EQ(get32(row, 100), 0u);
  // 1024000 MB * 2048 sectors = 2097152000.
  EXPECT_EQ(get32(row, 32), 2097152000u) << "two members' worth of data";
  EXPECT_EQ(get32(client.group(5, 0), 20), 0u);
  EXPECT_EQ(get32(client.group(13, 0), 132), 0u);
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Mirror", 0, 64, 1, 2, 2, 0)));
  EXPECT_EQ(client.trigger(ParseMigration), 19) << "RAID 0 does not go back to RAID 1";
}

TEST_F(SimTriggers, ApplyOptionTurnsTheMirrorIntoASynchronisedMirrorAndBack) {
  // The option is only stored here. Action 14, written to the volume's row next, applies it when
  // VolumeActions runs.
  ASSERT_TRUE(client.write32(13, 434, 0, 0x101));
  ASSERT_TRUE(client.write32(2, 77, 0, 14));
  ASSERT_EQ(client.trigger(VolumeActions), 0);
  EXPECT_EQ(get32(client.group(2, 0), 108) & 0x0C00, 0x0C00u) << "option bit 0 gives bits 10 and 11";
  EXPECT_EQ(get32(client.group(13, 0), 156), 0u) << "0x100: the first selected disk leads";
  // The option field is not rewritten: the same action on the same stored value toggles the option
  // off.
  ASSERT_TRUE(client.write32(2, 77, 0, 14));
  ASSERT_EQ(client.trigger(VolumeActions), 0);
  EXPECT_EQ(get32(client.group(2, 0), 108) & 0x0C00, 0u) << "applied again, the option goes";
  // Row 1 is "Stripe", which is not a mirror, so the action is refused.
  ASSERT_TRUE(client.write32(13, 434, 1, 0x100));
  ASSERT_TRUE(client.write32(2, 77, 1, 14));
  EXPECT_EQ(client.trigger(VolumeActions), 41) << "only a two-disk mirror takes the option";
}

TEST_F(SimTriggers, OtherActionCodesAreAcceptedAndUnknownOnesRefused) {
  // Deletion (1) and the option (14) are left out because they have tests of their own.
  for (uint32_t code : {2u, 3u, 4u, 6u, 9u, 10u, 13u}) {
    ASSERT_TRUE(client.write32(2, 77, 1, code));
    EXPECT_EQ(client.trigger(VolumeActions), 0) << "volume action " << code;
    EXPECT_EQ(client.field32(2, 77, 1), 0u) << "an action is consumed by its trigger";
  }
  ASSERT_TRUE(client.write32(2, 77, 1, 7));
  EXPECT_EQ(client.trigger(VolumeActions), 19);
  for (uint32_t code : {3u, 4u, 9u, 10u, 14u, 15u}) {
    // Rows 0 and 2 are used so that each code meets both a pass-through disk and an array member.
    diskActions({code, 0, code, 0});
    EXPECT_EQ(client.trigger(DiskActions), 0) << "disk action " << code;
  }
  diskActions({99, 0, 0, 0});
  EXPECT_EQ(client.trigger(DiskActions), 36);
  diskActions({5, 0, 0, 0});
  EXPECT_EQ(client.trigger(DiskActions), 36) << "a pass-through disk is claimed before it can be a spare";
  diskActions({1, 0, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  diskActions({5, 0, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  // 0x10 + 0x20 + 0x800 = 0x830.
  EXPECT_EQ(state(0), 0x830u) << "spare: online, configured, bit 11";
  EXPECT_EQ(get32(client.group(3, 0), 144), 1u);
  diskActions({11, 0, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  diskActions({2, 0, 0, 0});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  EXPECT_EQ(state(0), 0x50u) << "11 then 2: back to pass-through";
}

TEST_F(SimTriggers, ArrayFlagChangesWithTriggerThirteen) {
  // Trigger 13 works on the array selected here and takes the new flag from the value written to
  // that array's row.
  ASSERT_TRUE(client.write32(1, 44, 0, 0));
  ASSERT_TRUE(client.write32(5, 169, 0, 1));
  EXPECT_EQ(get32(client.group(5, 0), 32), 0u) << "not before the trigger";
  ASSERT_EQ(client.trigger(13), 0);
  EXPECT_EQ(get32(client.group(5, 0), 32), 1u);
  ASSERT_TRUE(client.write32(1, 44, 0, 3));
  EXPECT_EQ(client.trigger(13), 29) << "no array 3";
}

TEST_F(SimTriggers, ATriggerWrittenWhileAnotherRunsIsRejected) {
  ASSERT_TRUE(client.write32(1, 42, 0, DiskActions));
  // The write itself succeeds; the rejection shows afterwards as error 35 in the configuration.
  ASSERT_TRUE(client.write32(1, 42, 0, VolumeActions));
  EXPECT_EQ(get32(client.config(), 16), 35u);
  // With these reads the first trigger runs out. The history still holding one entry then proves
  // that the second was dropped and not queued.
  client.config();
  client.config();
  EXPECT_EQ(model.triggerHistory().size(), 1u);
  EXPECT_EQ(model.triggerHistory()[0].first, uint32_t(DiskActions));
}

// One array of two 1000G disks with one RAID 0 volume, and two pass-through disks: a 1000G and a
// 250G one, for the migrations that add disks.
const char kSingleVolumeArray[] = R"({
  "controller": { "mode": "raid", "pci": { "device": "0x5A50" } },
  "ports": [
    { "hba": 0, "devices": [ { "model": "HDD 1000G", "serial": "A1", "sectors": 1953525168 } ] },
    { "hba": 1, "devices": [ { "model": "HDD 1000G", "serial": "A2", "sectors": 1953525168 } ] },
    { "hba": 2, "devices": [ { "model": "HDD 1000G", "serial": "A3", "sectors": 1953525168 } ] },
    { "hba": 3, "devices": [ { "model": "HDD 250G", "serial": "S4", "sectors": 488397168 } ] }
  ],
  "raid": {
    "arrays": [ { "members": [ "A1", "A2" ] } ],
    "volumes": [ { "name": "Fast", "array": 0, "level": 0, "sizeMB": 1500000, "stripKB": 64 } ]
  },
  "timing": { "inProgressReads": 0, "migrationMBps": 1000 }
})";

// Runs the tests on the scenario above, where rows 0 and 1 are the members A1 and A2, row 2 is the
// free 1000G disk and row 3 the 250G one. A failed ASSERT in SetUp makes GoogleTest skip the test
// body.
class SimAddedDisks : public SimTriggers {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(model.loadScenario(kSingleVolumeArray, error)) << error;
    // Claim the two pass-through disks, as a modification does before it ticks them.
    diskActions({0, 0, 1, 1});
    ASSERT_EQ(client.trigger(DiskActions), 0);
  }
};

TEST_F(SimAddedDisks, RaidZeroToRaidFiveWithAnAddedDisk) {
  checkBoxes({0, 0, 0, 1});
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Fast", 0, 128, 5, 3, 1, 0)));
  // The 1500000 MB are spread over two disks' worth of data, before and after, so each member
  // needs 750000 MB. The 250G disk has 488397168 / 2048, about 238475 MB.
  EXPECT_EQ(client.trigger(ParseMigration), 17) << "the 250G disk is too small";
  checkBoxes({0, 0, 1, 0});
  // The record written before the refusal still stands; changing the ticks is enough to try again
  // with the larger disk.
  ASSERT_EQ(client.trigger(ParseMigration), 0);
  ASSERT_EQ(client.trigger(MigrateVolume), 0);
  Buf row = client.group(2, 0);
  EXPECT_EQ(get32(row, 24), 5u);
  EXPECT_EQ(get32(row, 40), 3u);
  EXPECT_EQ(get32(client.group(5, 0), 8), 3u) << "the disk joined the array";
  // The level changes as well, but with an added disk the type is expansion.
  EXPECT_EQ(get32(client.group(13, 0), 136), 3u) << "migration type: expansion";
  // 1500000 MB are 1572864000000 bytes, about 1573 s at this rate, so 2000 s are enough to finish.
  ASSERT_EQ(model.control("tick 2000"), 0);  // the 1.5 TB at 1000 MB/s
  EXPECT_EQ(get32(client.group(2, 0), 100), 0u);
}

TEST_F(SimAddedDisks, SameLayoutWithAnAddedDiskExpandsOverTwoNoneTriggers) {
  checkBoxes({0, 0, 1, 0});
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Fast", 0, 128, 0, 3, 1, 0)));
  ASSERT_EQ(client.trigger(NoneTrigger), 0);
  EXPECT_EQ(get32(client.group(2, 0), 40), 2u) << "the first NoneTrigger only checks";
  // The second NoneTrigger does the work, using the ticks and the record the first one checked.
  ASSERT_EQ(client.trigger(NoneTrigger), 0);
  EXPECT_EQ(get32(client.group(2, 0), 40), 3u);
  // A name change alone: nothing ticked, nothing happens.
  checkBoxes({0, 0, 0, 0});
  ASSERT_EQ(model.control("tick 2"), 0);
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Fast", 0, 128, 0, 3, 1, 0)));
  EXPECT_EQ(client.trigger(NoneTrigger), 0);
  EXPECT_EQ(client.trigger(NoneTrigger), 0);
  EXPECT_EQ(get32(client.group(2, 0), 40), 3u);
}

TEST_F(SimAddedDisks, ANewStripAloneMigratesTheStripAndTheSameLayoutMigratesNothing) {
  // The scenario's stripKB of 64 equals 128 sectors in the record, so this asks for the layout the
  // volume already has.
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Fast", 0, 128, 0, 2, 1, 0)));
  ASSERT_EQ(client.trigger(ParseMigration), 0);
  ASSERT_EQ(client.trigger(MigrateVolume), 0);
  EXPECT_EQ(get32(client.group(2, 0), 100), 0u) << "the same level and strip: no migration";
  // 64 sectors are 32 KB, half the present strip.
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Fast", 0, 64, 0, 2, 1, 0)));
  ASSERT_EQ(client.trigger(ParseMigration), 0);
  ASSERT_EQ(client.trigger(MigrateVolume), 0);
  EXPECT_EQ(get32(client.group(2, 0), 100), 4u) << "migrating";
  EXPECT_EQ(get32(client.group(13, 0), 136), 2u) << "migration type: strip";
}

// A two-disk mirror, for the replacement of a member.
const char kMirrorOnly[] = R"({
  "ports": [
    { "hba": 0, "devices": [ { "model": "HDD 1000G", "serial": "M1", "sectors": 1953525168 } ] },
    { "hba": 1, "devices": [ { "model": "HDD 1000G", "serial": "M2", "sectors": 1953525168 } ] },
    { "hba": 2 }
  ],
  "raid": {
    "arrays": [ { "members": [ "M1", "M2" ] } ],
    "volumes": [ { "name": "Safe", "array": 0, "level": 1, "sizeMB": 500000 } ]
  },
  "timing": { "inProgressReads": 0, "migrationMBps": 0, "rebuildMBps": 1 }
})";

TEST_F(SimTriggers, AMissingMirrorMemberIsRebuiltOntoASpare) {
  std::string error;
  ASSERT_TRUE(model.loadScenario(kMirrorOnly, error)) << error;
  // The number is the port, here the one that holds M2. Port 2 is empty and takes the new disk
  // later.
  ASSERT_EQ(model.control("unplug 1"), 0);
  Buf missing = client.group(3, 1);
  EXPECT_EQ(get32(missing, 52), 0xFFFFu) << "a missing member keeps its row";
  EXPECT_EQ(get32(missing, 48), 0x20u);
  EXPECT_EQ(get32(client.group(5, 0), 20), 1u) << "degraded array";
  EXPECT_EQ(get32(client.group(2, 0), 100), 1u) << "degraded volume";

  ASSERT_EQ(model.control(R"(plug 2 {"model": "HDD 1000G", "serial": "N3", "sectors": 1953525168})"), 0);
  ASSERT_EQ(client.diskCount(), 3u);
  EXPECT_EQ(state(2), 0x50u) << "a new disk arrives as pass-through";
  // A pass-through disk cannot become a spare directly, so it is claimed first and made a spare
  // with action 5 in a second trigger.
  diskActions({0, 0, 1});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  EXPECT_EQ(arrayOf(2), kAll) << "a claimed disk is not taken for a rebuild";
  diskActions({0, 0, 5});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  // The row of the missing M2 is gone, so the new disk is row 1 from here on, and the state checks
  // below use that index.
  ASSERT_EQ(client.diskCount(), 2u) << "the spare replaced the missing member";
  EXPECT_EQ(get32(client.group(5, 0), 20), 2u) << "rebuilding";
  EXPECT_EQ(get32(client.group(2, 0), 100), 3u);
  EXPECT_EQ(state(1) & 0x04, 0x04u);
  // At 1 MB/s one progress step takes 52 s: reads alone move nothing, the clock does.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.field32(13, 425, 0), 0u) << "read " << i;
  // A twentieth of the extent is 26214400000 bytes, or 26214.4 s at 1 MB/s. Rounding up to 26215
  // passes the mark by 0.6 s, far less than a step.
  ASSERT_EQ(model.control("tick 26215"), 0);  // seconds: 500 of 10000 of the 524 288 000 000 bytes
  EXPECT_EQ(client.field32(13, 425, 0), 500u);
  ASSERT_EQ(model.control("set rebuildMBps 0"), 0);  // at once
  EXPECT_EQ(client.field32(13, 425, 0), 10000u);
  EXPECT_EQ(get32(client.group(5, 0), 20), 0u);
  EXPECT_EQ(state(1), 0x30u);
}

// At a real rate the rebuild runs to its end by the clock while a client keeps reading.
TEST_F(SimTriggers, ARebuildFollowsTheClock) {
  std::string error;
  ASSERT_TRUE(model.loadScenario(kMirrorOnly, error)) << error;
  ASSERT_EQ(model.control("unplug 1"), 0);
  ASSERT_EQ(model.control(R"(plug 2 {"model": "HDD 1000G", "serial": "N3", "sectors": 1953525168})"), 0);
  diskActions({0, 0, 1});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  // The rate is raised before the disk becomes a spare, because that is what starts the rebuild:
  // 524288 MB / 262144 MB/s = 2 s.
  ASSERT_EQ(model.control("set rebuildMBps 262144"), 0);  // the whole extent in 2 s
  diskActions({0, 0, 5});
  ASSERT_EQ(client.trigger(DiskActions), 0);
  // The first reading goes in at once, so back() is valid when the loop condition is first tested.
  std::vector<uint32_t> seen{client.field32(13, 425, 0)};
  // The time limit keeps a stalled rebuild from hanging the test. The steady clock is used because
  // it does not jump when the system time is set.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.back() < 10000 && std::chrono::steady_clock::now() < deadline) {
    uint32_t now = client.field32(13, 425, 0);
    // Repeated readings are dropped, so the length of the list counts distinct values: a jump from
    // 0 straight to 10000 would leave two and fail the check for more than two.
    if (now != seen.back()) seen.push_back(now);
  }
  ASSERT_EQ(seen.back(), 10000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.size(), 2u) << "progress in between, not one jump";
  EXPECT_EQ(get32(client.group(5, 0), 20), 0u);
}

}  // namespace
