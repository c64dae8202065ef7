// Creating, modifying and re-optioning volumes against the simulator's controller model attached as
// the kernel device. The model's write log shows every field the library wrote, in order:
// "set GROUP FIELD INDEX0 INDEX1 = VALUE" (VALUE: the first four data bytes). Groups and fields
// are written out here: 1.37 the error number, 1.40 the disk selection, 1.44 the array selection,
// 1.42 the trigger, 3.102 a disk's check box, 3.107 a disk's action, 4.* the new-volume record,
// 5.168 an array's check box, 13.418 a volume's name. The virtual clock makes the polls instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/volume.h"
#include "support/simAttach.h"
#include "system/devobjs_support.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::hasRecord;

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// All ones fills several roles: no source disk, no second disk, no array, keep the present strip
// or level in Modify, and the field number of a whole-row access. The log prints it in decimal as
// 4294967295.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Passed as the volume name, this makes Create end after its size pass: the maximum comes back
// through the pointer argument and no volume is made.
const char kSizeQueryName[] = "91F9443E12D745c";
// The SSD's usable space in the default topology: its size less the driver's metadata, whole MiB.
constexpr uint32_t kSsdMb = 488382;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Lines clearDiskBoxes(uint32_t disks) {
  Lines l;
  for (uint32_t i = 0; i < disks; ++i) l.push_back("set 3 102 " + std::to_string(i) + " 0 = 0");
  return l;
}
Lines tick(std::vector<uint32_t> disks) {
  Lines l;
  for (uint32_t i : disks) l.push_back("set 3 102 " + std::to_string(i) + " 0 = 1");
  return l;
}
Lines clearArrayBoxes(uint32_t arrays) {
  Lines l;
  for (uint32_t i = 0; i < arrays; ++i) l.push_back("set 5 168 " + std::to_string(i) + " 0 = 0");
  return l;
}
// The index comes last here although the log prints it before the value, so that it can be left
// out for row 0: set(3, 107, 1, 0) gives "set 3 107 0 0 = 1", action 1 for disk 0.
std::string set(uint32_t group, uint32_t field, uint32_t value, uint32_t index = 0) {
  return "set " + std::to_string(group) + " " + std::to_string(field) + " " + std::to_string(index) + " 0 = " +
         std::to_string(value);
}
// The line shows just the first word of the record, 44 whatever the name or size, so it proves the
// order of the writes; the contents are checked through records().
const std::string kNewVolumeRecord = "set 4 4294967295 0 0 = 44";

// Each test drives one Volume against one model, then checks the model's write log, trigger
// history and rows, or the library's debug output. start() must run before the first Volume call,
// since it attaches the model.
class VolumeOnSimulator : public WireTest {
 protected:
  void TearDown() override {
    attachment.reset();
    WireTest::TearDown();
  }
  // Attaches the model, built from a fixture scenario when one is named.
  void start(const char* scenario = nullptr) {
    // Without a name the model keeps the state it has, so a loop that reuses it must reload it
    // first. A failed ASSERT here leaves start() but not the test.
    if (scenario != nullptr) {
      std::string error;
      ASSERT_TRUE(model.loadScenarioFile(dm::fixture(scenario), error)) << error;
    }
    // Resetting first destroys the old attachment before the new one is built; a single reset(new
    // ...) would build the new one while the old was still in place.
    attachment.reset();
    attachment.reset(new simTest::SimAttachment(model));
    model.clearWriteLog();
    osTest::takeDebugOutput();
  }

  void fault(const std::string& json) { ASSERT_EQ(model.control("fault " + json), 0) << model.lastError(); }

  Lines writes() const { return simTest::writeLogLines(model); }
  // The new-volume records written, whole.
  std::vector<Bytes> records() const {
    std::vector<Bytes> out;
    // A whole-row write has kNone as its field, so single-field writes to group 4 are left out.
    for (const sim::WriteRecord& w : model.writeLog())
      if (w.group == 4 && w.field == kNone) out.push_back(w.data);
    return out;
  }
  std::vector<uint32_t> triggers() const {
    std::vector<uint32_t> out;
    for (auto& t : model.triggerHistory()) out.push_back(t.first);
    return out;
  }
  std::vector<std::string> log() { return osTest::takeDebugOutput(); }

  // A row of a group, read straight from the model.
  Bytes row(uint32_t group, uint32_t index, uint32_t length) {
    // The same buffer serves as request and answer: a 52-byte header, then room for the row.
    // Offset 32 holds kNone for the whole row, 40 and 44 say where the data lies and how long it
    // is. A volume row of 116 bytes thus takes a buffer of 168.
    Bytes request(52 + length, 0);
    fakeraid::put32(request.data(), 0, 52);
    fakeraid::put32(request.data(), 4, group);
    fakeraid::put32(request.data(), 8, index);
    fakeraid::put32(request.data(), 32, kNone);
    fakeraid::put32(request.data(), 40, 52);
    fakeraid::put32(request.data(), 44, length);
    uint32_t n = 0, size = static_cast<uint32_t>(request.size());
    EXPECT_TRUE(model.handle(0xC3512010u, request.data(), size, request.data(), size, &n));
    return Bytes(request.begin() + 52, request.end());
  }
  // Offset 48 of the disk row. The tests meet 0x10 for a disk that is claimed but in no array and
  // 0x30 for a member of an array.
  uint32_t diskState(uint32_t disk) { return fakeraid::get32(row(3, disk, 1172).data(), 48); }
  uint32_t volumeCount() { return fakeraid::get32(row(1, 0, 208).data(), 4); }
  // Offsets the tests read in this row: 4 name, 24 level, 32 size in 512-byte sectors, 36 strip,
  // 40 number of disks, 96 array index, 100 state with 4 for migrating, 108 sync option.
  Bytes volumeRow(uint32_t index) { return row(2, index, 116); }

  // Domains come before the level, which is easy to swap: 64, 1000, 2, 1 asks for strip 64, 1000
  // MiB, two domains and RAID 1. The selection has one byte per disk and is not const because
  // Create marks the source disk in it.
  uint32_t create(const char* name, std::vector<uint8_t>& selected, uint32_t strip, uint32_t size, uint32_t domains,
                  uint32_t level, uint32_t source = kNone, uint32_t* maximum = nullptr, uint32_t sync = 0,
                  uint32_t second = kNone) {
    return volume.Create(name, selected.data(), static_cast<uint32_t>(selected.size()), strip, size, domains, level,
                         source, maximum, sync, second);
  }

  // Declared before the attachment so that it is destroyed after it, members being destroyed in
  // reverse order.
  sim::SimModel model;
  std::unique_ptr<simTest::SimAttachment> attachment;
  Volume volume;
};

uint32_t u32(const Bytes& b, uint32_t offset) { return fakeraid::get32(b.data(), offset); }

// ---- Create ------------------------------------------------------------------------------------

// The size query and the creation of a mirror on the two pass-through disks of the default
// topology, write by write: the size pass alone, then the claim, the size pass again and the
// creation pass.
TEST_F(VolumeOnSimulator, CreateWritesInTheDriversOrder) {
  start();
  std::vector<uint8_t> selected = {1, 1, 0, 0};
  uint32_t maximum = 0;
  ASSERT_EQ(create(kSizeQueryName, selected, 64, 0, 2, 1, kNone, &maximum), VolOk);
  EXPECT_EQ(maximum, kSsdMb);
  // The size pass selects the disks, writes the record and sends trigger 4, the parse, without
  // trigger 5, the commit. It clears the disk boxes before and after, so no tick outlives a
  // successful pass.
  const Lines sizePass = Lines{set(1, 40, kNone)} + clearDiskBoxes(4) + tick({0, 1}) +
                         Lines{set(1, 44, kNone), kNewVolumeRecord, set(1, 42, 4)} + clearDiskBoxes(4);
  EXPECT_EQ(writes(), sizePass + clearDiskBoxes(4) + clearArrayBoxes(1));
  EXPECT_EQ(volumeCount(), 2u) << "the size query creates nothing";

  model.clearWriteLog();
  ASSERT_EQ(create("Data", selected, 64, 1000, 2, 1), VolOk);
  // The claim writes an action for each of the four disks, 1 for the selected and 0 for the
  // others, and a single trigger 2 then carries them out.
  const Lines claim = {set(3, 107, 1, 0), set(3, 107, 1, 1), set(3, 107, 0, 2), set(3, 107, 0, 3), set(1, 42, 2)};
  // The creation pass has to tick the disks again because the size pass cleared the boxes; trigger
  // 4 parses the record with the final size, then trigger 5 commits it.
  const Lines creation = tick({0, 1}) + Lines{set(1, 44, kNone), kNewVolumeRecord, set(1, 42, 4), set(1, 42, 5)};
  // The claim stands before the size pass; the pure size query above had none. The last clear
  // covers two arrays, as the new mirror has formed a second one.
  const Lines expected = Lines{set(1, 40, kNone)} + claim + clearDiskBoxes(4) + tick({0, 1}) +
                         Lines{set(1, 44, kNone), kNewVolumeRecord, set(1, 42, 4)} + clearDiskBoxes(4) + creation +
                         clearDiskBoxes(4) + clearArrayBoxes(2);
  EXPECT_EQ(writes(), expected);

  // The record: the name, the size asked for (not above the maximum), the strip, level, members,
  // domains and the option word (no second disk: every selected disk lies below it).
  std::vector<Bytes> written = records();
  ASSERT_EQ(written.size(), 2u);
  for (const Bytes& r : written) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4)), "Data");
    EXPECT_EQ(u32(r, 24), 64u);
    EXPECT_EQ(u32(r, 28), 1u);
    EXPECT_EQ(u32(r, 32), 2u);
    EXPECT_EQ(u32(r, 36), 2u);
    EXPECT_EQ(u32(r, 40), 0x1000u);
  }
  EXPECT_EQ(u32(written[0], 20), 0u) << "the size pass asks for the largest size";
  EXPECT_EQ(u32(written[1], 20), 1000u);

  ASSERT_EQ(volumeCount(), 3u);
  Bytes v = volumeRow(2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data() + 4)), "Data");
  EXPECT_EQ(u32(v, 32), 1000u * 2048);
  EXPECT_EQ(u32(v, 96), 1u) << "a new array";
  EXPECT_EQ(diskState(0), 0x30u);
  EXPECT_EQ(diskState(1), 0x30u);

  // This local hides the fixture's records() for the rest of the test, so the records written were
  // fetched above. The debug output covers both Create calls.
  std::vector<std::string> records = log();
  EXPECT_TRUE(hasRecord(records, "FUNC - >Create"));
  EXPECT_TRUE(hasRecord(records, "INFO - Trigger ParseCreation - Get the max vol size for RAID level and number of disks"));
  EXPECT_TRUE(hasRecord(records, "FUNC - <Create"));
}

// The size written for the creation: the request when it fits, the maximum for 0, 0 above it.
TEST_F(VolumeOnSimulator, CreationSizeFollowsItsOwnSizePass) {
  struct Case {
    uint32_t requested, written;
  };
  // 488382 is the maximum, so requests of 0 and 488382 both write 488382, 488383 writes 0, and 2
  // goes through as it is. Create runs a size pass of its own, so no earlier query is needed.
  for (const Case& c : {Case{0, kSsdMb}, Case{kSsdMb, kSsdMb}, Case{kSsdMb + 1, 0}, Case{2, 2}}) {
    SCOPED_TRACE(c.requested);
    model.loadDefault();
    start();
    std::vector<uint8_t> selected = {1, 1, 0, 0};
    ASSERT_EQ(create("Data", selected, 64, c.requested, 2, 1), VolOk);
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(u32(records()[1], 20), c.written);
    // The driver takes 0 as the largest size, so the request that was one MiB too big still gives
    // a volume of 488382 MiB, 1000206336 sectors.
    uint32_t mb = c.written == 0 ? kSsdMb : c.written;
    EXPECT_EQ(u32(volumeRow(2), 32), mb * 2048);
  }
}

// On the free space of an array: its members are selected, nothing is claimed or ticked, and the
// array is selected for the new volume.
TEST_F(VolumeOnSimulator, CreateOnAnExistingArraySelectsIt) {
  start("va_disks.json");
  std::vector<uint8_t> selected = {0, 0, 0, 0, 1, 1, 0, 0};
  ASSERT_EQ(create("More", selected, 32, 0, 2, 1), VolOk);
  // Field 1.44 carries the array index 0 in place of kNone, and neither ticks nor trigger 2
  // appear. The size and creation passes are then the same three writes, told apart by the trigger
  // 5 after the second.
  const Lines pass = {set(1, 44, 0), kNewVolumeRecord, set(1, 42, 4)};
  const Lines expected = Lines{set(1, 40, kNone)} + clearDiskBoxes(8) + pass + clearDiskBoxes(8) + pass +
                         Lines{set(1, 42, 5)} + clearDiskBoxes(8) + clearArrayBoxes(2);
  EXPECT_EQ(writes(), expected);
  Bytes v = volumeRow(2);
  EXPECT_EQ(u32(v, 96), 0u);
  EXPECT_EQ(u32(v, 24), 1u);
  EXPECT_EQ(u32(v, 32), 8192u * 2048) << "the mirror takes the free space left beside Half";
}

// From a source disk: its serial goes to the driver, it is selected but not claimed, and the
// commit is CreateVolumeFromDisk.
TEST_F(VolumeOnSimulator, CreateFromASourceDisk) {
  start("va_disks.json");
  std::vector<uint8_t> selected = {0, 0, 0, 1, 0, 0, 0, 0};  // the 20 GiB P3 beside the source P2
  ASSERT_EQ(create("Copy", selected, 32, 0, 2, 1, 2), VolOk);
  Lines w = writes();
  ASSERT_GE(w.size(), 1u);
  // The log shows the first four bytes as a little-endian number: 'P' is 0x50 and '2' is 0x32,
  // with zeros after them, hence 0x3250.
  EXPECT_EQ(w[0], "set 1 39 0 0 = " + std::to_string(0x3250u)) << "the serial P2";
  EXPECT_EQ(std::count(w.begin(), w.end(), set(1, 40, kNone)), 0);
  EXPECT_NE(std::find(w.begin(), w.end(), set(3, 107, 0, 2)), w.end()) << "the source keeps action 0";
  EXPECT_NE(std::find(w.begin(), w.end(), set(3, 107, 1, 3)), w.end());
  // Claim, size parse, creation parse, then 6 where a creation without a source sends 5.
  EXPECT_EQ(triggers(), (std::vector<uint32_t>{2, 4, 4, 6}));
  EXPECT_EQ(selected[2], 1u) << "the source disk is marked selected";
  Bytes cfg = row(13, 2, 160);
  EXPECT_EQ(u32(cfg, 136), 4u) << "a migration from the disk runs";
}

// The name lies at offsets 4 to 19 and the size follows at 20, so a terminator written after 16
// characters would land in the size; the last check shows the size intact. A 17th character is
// refused with VolNameTooLong.
TEST_F(VolumeOnSimulator, SixteenByteNameFillsTheFieldWithoutTerminator) {
  start();
  std::vector<uint8_t> selected = {1, 1, 0, 0};
  ASSERT_EQ(create("ABCDEFGHIJKLMNOP", selected, 64, 0, 2, 1), VolOk);
  Bytes r = records().back();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4), 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(u32(r, 20), kSsdMb);
}

TEST_F(VolumeOnSimulator, OptionWordCarriesTheSyncOptionAndTheSecondDiskBit) {
  struct Case {
    uint32_t sync, second, option;
  };
  // Bit 0x1000 is set when a selected disk lies below the second disk. Disks 0 and 1 are selected:
  // against kNone both lie below, and 0xC00 becomes 0x1C00; against disk 1, disk 0 does, and 0x400
  // becomes 0x1400; against disk 0 none does, and 0x400 stays.
  for (const Case& c : {Case{0xC00, kNone, 0x1C00}, Case{0x400, 1, 0x1400}, Case{0x400, 0, 0x400}}) {
    SCOPED_TRACE(c.option);
    model.loadDefault();
    start();
    std::vector<uint8_t> selected = {1, 1, 0, 0};
    uint32_t maximum = 0;
    ASSERT_EQ(create(kSizeQueryName, selected, 64, 0, 2, 1, kNone, &maximum, c.sync, c.second), VolOk);
    EXPECT_EQ(u32(records().back(), 40), c.option);
  }
}

// Refusals before the driver is asked anything, and what each leaves behind.
TEST_F(VolumeOnSimulator, CreateRefusals) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> selected;
    uint32_t source, level;
    uint32_t result;
    const char* record;  // "" for none
    bool writesNothing;
  };
  const Case cases[] = {
      {"no name", nullptr, {1, 1, 0, 0, 0, 0, 0, 0}, kNone, 1, VolNameMissing, "ASSERT - No vol name provided", true},
      {"name in use", "Half", {1, 1, 0, 0, 0, 0, 0, 0}, kNone, 1, VolNameNotUnique,
       "ASSERT - Bad vol name provided: Half", true},
      {"name too long", "ABCDEFGHIJKLMNOPQ", {1, 1, 0, 0, 0, 0, 0, 0}, kNone, 1, VolNameTooLong, "", true},
      {"two arrays", "New", {0, 0, 0, 0, 1, 0, 1, 0}, kNone, 1, VolBadDiskSelection,
       "ASSERT - More than 1 disk selected by user does not exist in the same array", true},
      {"member and pass-through", "New", {1, 0, 0, 0, 1, 0, 0, 0}, kNone, 1, VolBadDiskSelection,
       "ASSERT - Can't expand an array - mixed array and passthrus selected", true},
      {"source beyond the disks", "New", {1, 1, 0, 0, 0, 0, 0, 0}, 8, 1, VolSourceDiskFailed,
       "ASSERT - Failed to set source disk", true},
      {"level does not fit", "New", {1, 1, 0, 0, 0, 0, 0, 0}, kNone, 5, VolConfigRejected,
       "ASSERT - Invalid disk/array config for given RAID level", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(model.loadScenarioFile(dm::fixture("va_disks.json"), error));
    start();
    std::vector<uint8_t> selected = c.selected;
    uint32_t maximum = 0;
    EXPECT_EQ(create(c.name, selected, 64, 0, c.level == 5 ? 1 : 2, c.level, c.source, &maximum), c.result);
    if (*c.record) {
      EXPECT_TRUE(hasRecord(log(), c.record));
    }
    // The level check comes later than the others, when the library may have written already, so
    // for that case just the absence of a trigger is asserted.
    if (c.writesNothing) {
      EXPECT_EQ(writes(), Lines{});
    }
    EXPECT_TRUE(triggers().empty()) << "no trigger";
  }
}

// Three disks in no array of which the second is claimed already (no pass-through bit): the scan
// names it and refuses; an unreadable row refuses the same way, without a record of its own.
TEST_F(VolumeOnSimulator, SelectionScanRefusesADiskThatIsNoPassThrough) {
  std::string text;
  {
    std::ifstream in(dm::fixture("va_disks.json"));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Inserts a disks entry ahead of the arrays key, which is 8 characters with its quotes. The
  // fixture must spell the key this way, or find() yields npos and replace() throws.
  text.replace(text.find("\"arrays\""), 8, "\"disks\": [ { \"serial\": \"P1\", \"role\": \"free\" } ], \"arrays\"");
  std::string error;
  ASSERT_TRUE(model.loadScenario(text, error)) << error;
  start();
  std::vector<uint8_t> selected = {1, 1, 1, 0, 0, 0, 0, 0};
  uint32_t maximum = 0;
  EXPECT_EQ(create(kSizeQueryName, selected, 64, 0, 1, 5, kNone, &maximum), VolBadDiskSelection);
  EXPECT_TRUE(hasRecord(log(), "ASSERT - Selected disk is not a pass-thru: #1"));
  EXPECT_EQ(writes(), Lines{});

  fault(R"({"kind":"fail","group":3,"index":2,"write":false})");
  // Disk 1 is left out this time, so that the refusal can come from the unreadable row of disk 2
  // alone.
  selected = {1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(create(kSizeQueryName, selected, 64, 0, 1, 0, kNone, &maximum), VolBadDiskSelection);
  EXPECT_EQ(writes(), Lines{});
}

// Failures of the driver side: the code, and what the driver keeps.
TEST_F(VolumeOnSimulator, CreateDriverFailures) {
  struct Case {
    const char* what;
    const char* fault;
    uint32_t result;
    const char* record;
    bool claimed;          // the disks stay claimed
    bool boxesTicked;      // some check box stays ticked
  };
  // "after":1 lets the first matching access pass, the one of the size pass, so the fault strikes
  // the creation pass and the code is VolCommitFailed instead of VolSizeQueryFailed. The array
  // boxes are cleared last, after the commit.
  const Case cases[] = {
      {"claim refused", R"({"kind":"claimFail","port":1})", VolClaimFailed,
       "ASSERT - One or more target disks are in bad state", false, false},
      {"claim trigger", R"({"kind":"triggerError","trigger":2,"error":36})", VolClaimFailed,
       "ASSERT - Unable to claim the target disks", false, false},
      {"size pass trigger", R"({"kind":"triggerError","trigger":4,"error":14,"count":1})", VolSizeQueryFailed,
       "ASSERT - Trigger failed", true, true},
      {"size read", R"({"kind":"fail","group":4,"field":131,"write":false})", VolSizeQueryFailed,
       "ASSERT - Failed to get max vol size", true, false},
      {"record write", R"({"kind":"fail","group":4,"write":true,"after":1})", VolCommitFailed,
       "ASSERT - Failed to create NewVolume group", true, true},
      {"creation parse", R"({"kind":"triggerError","trigger":4,"error":14,"after":1})", VolCommitFailed,
       "ASSERT - Failed trigger on parseTrigger", true, true},
      {"commit", R"({"kind":"triggerError","trigger":5,"error":29})", VolCommitFailed,
       "ASSERT - Failed trigger on cfgTrigger", true, true},
      {"array boxes", R"({"kind":"fail","group":5,"field":168,"write":true})", VolCleanupFailed,
       "ASSERT - ClearAllArrayCheckBoxes failed", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model.loadDefault();
    start();
    fault(c.fault);
    std::vector<uint8_t> selected = {1, 1, 0, 0};
    EXPECT_EQ(create("Data", selected, 64, 0, 2, 1), c.result);
    EXPECT_TRUE(hasRecord(log(), c.record));
    // A failed cleanup is reported although the volume already exists, so this error code does not
    // mean that nothing was created.
    bool created = c.result == VolCleanupFailed;
    EXPECT_EQ(volumeCount(), created ? 3u : 2u);
    if (!created) {
      EXPECT_EQ(diskState(1) == 0x10u, c.claimed) << "claimed disks are not given back";
    }
    // Offset 44 of a disk row is its check box. A pass stopped at its record write or at a trigger
    // leaves the ticks behind; one whose maximum can't be read has cleared them.
    uint32_t ticked = fakeraid::get32(row(3, 0, 1172).data(), 44) + fakeraid::get32(row(3, 1, 1172).data(), 44);
    EXPECT_EQ(ticked != 0, c.boxesTicked);
  }
}

// ---- Modify ------------------------------------------------------------------------------------

TEST_F(VolumeOnSimulator, RenameSendsTheClaimTriggerAndNoneTwiceThenTheName) {
  start();
  std::vector<uint8_t> none = {0, 0, 0, 0};
  // kNone for strip and level means keep: the record checked below carries 64 and 1, the volume's
  // present values.
  ASSERT_EQ(volume.Modify("Mirror", none.data(), 4, "Renamed", kNone, 0, kNone, kNone), VolOk);
  EXPECT_EQ(triggers(), (std::vector<uint32_t>{2, 0, 0}));
  Lines w = writes();
  const Lines claim = {set(3, 107, 0, 0), set(3, 107, 0, 1), set(3, 107, 0, 2), set(3, 107, 0, 3), set(1, 42, 2)};
  // The new name goes out after both triggers 0 and before the cleanup. Its first four bytes,
  // "Rena", read as a little-endian number are 0x616E6552.
  const Lines expected = Lines{set(1, 40, kNone)} + claim + clearDiskBoxes(4) +
                         Lines{set(1, 44, kNone), kNewVolumeRecord, set(1, 42, 0), set(1, 42, 0),
                               "set 13 418 0 0 = " + std::to_string(0x616E6552u)} +
                         clearDiskBoxes(4) + clearArrayBoxes(1);
  EXPECT_EQ(w, expected);
  Bytes r = records().back();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4)), "Mirror") << "the record names the volume";
  EXPECT_EQ(u32(r, 20), 0u);
  EXPECT_EQ(u32(r, 24), 64u);
  EXPECT_EQ(u32(r, 28), 1u);
  EXPECT_EQ(u32(r, 32), 2u);
  EXPECT_EQ(u32(r, 36), 2u);
  EXPECT_EQ(u32(r, 40), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(volumeRow(0).data() + 4)), "Renamed");
  EXPECT_TRUE(hasRecord(log(), "FUNC - <Modify"));
}

// The present name is in use by the volume itself, so a uniqueness check would refuse it; Modify
// has to skip that check when the name is unchanged or null.
TEST_F(VolumeOnSimulator, SameNameIsNeitherCheckedNorWritten) {
  start();
  std::vector<uint8_t> none = {0, 0, 0, 0};
  ASSERT_EQ(volume.Modify("Mirror", none.data(), 4, "Mirror", kNone, 0, kNone, kNone), VolOk);
  ASSERT_EQ(volume.Modify("Mirror", none.data(), 4, nullptr, kNone, 0, kNone, kNone), VolOk);
  for (const std::string& line : writes()) EXPECT_EQ(line.rfind("set 13 418", 0), std::string::npos) << line;
}

TEST_F(VolumeOnSimulator, ModifyRefusals) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> selected;
    const char* newName;
    uint32_t strip, level;
    uint32_t result;
    const char* record;
  };
  const Case cases[] = {
      {"no name", nullptr, {0, 0, 0, 0, 0, 0, 0, 0}, "X", kNone, kNone, VolNameMissing, "ASSERT - No vol name provided"},
      {"no such volume", "Nope", {0, 0, 0, 0, 0, 0, 0, 0}, "X", kNone, kNone, VolNotModifiable,
       "ASSERT - Unable to retrieve index to the volume name entered - Nope"},
      {"empty new name", "Half", {0, 0, 0, 0, 0, 0, 0, 0}, "", kNone, kNone, VolNameEmpty,
       "ASSERT - Provided a bad replacement volume name: "},
      {"new name in use", "Half", {0, 0, 0, 0, 0, 0, 0, 0}, "Other", kNone, kNone, VolNameNotUnique,
       "ASSERT - Provided a bad replacement volume name: Other"},
      {"member selected", "Half", {0, 0, 0, 0, 0, 0, 1, 0}, "Half", kNone, kNone, VolClaimFailed,
       "ASSERT - Disk selected is not a pass-thru! Disk #6"},
      {"level does not fit", "Half", {0, 0, 0, 0, 0, 0, 0, 0}, "Half", kNone, 5, VolConfigRejected,
       "ASSERT - Invalid disk/array config for given RAID level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(model.loadScenarioFile(dm::fixture("va_disks.json"), error));
    start();
    std::vector<uint8_t> selected = c.selected;
    EXPECT_EQ(volume.Modify(c.name, selected.data(), 8, c.newName, c.strip, 0, kNone, c.level), c.result);
    EXPECT_TRUE(hasRecord(log(), c.record));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(volumeRow(0).data() + 4)), "Half");
  }
}

// A strip change waits for a normal volume; a new name does not, as long as the array is stable.
TEST_F(VolumeOnSimulator, StripChangeNeedsANormalVolume) {
  std::string error;
  std::string text = sim::SimModel::defaultScenario();
  // Adds a state to the volume by replacing exactly 20 characters; other spacing in the default
  // scenario would make find() fail and replace() throw.
  text.replace(text.find("\"stripBlocks\": 128 }"), 20, "\"stripBlocks\": 128, \"state\": 1 }");
  ASSERT_TRUE(model.loadScenario(text, error)) << error;
  start();
  std::vector<uint8_t> none = {0, 0, 0, 0};
  EXPECT_EQ(volume.Modify("Stripe", none.data(), 4, "Stripe", 64, 0, kNone, kNone), VolNotModifiable);
  EXPECT_TRUE(hasRecord(log(), "ASSERT - Volume is not Normal - can't do RAID Level or Strip size migration with the volume."));
  EXPECT_EQ(writes(), Lines{});
  // The volume is still in state 1, so this shows that the state check depends on what is being
  // changed.
  EXPECT_EQ(volume.Modify("Stripe", none.data(), 4, "Striped", kNone, 0, kNone, kNone), VolOk);
}

TEST_F(VolumeOnSimulator, CommitFailureTellsADiskTooSmall) {
  struct Case {
    const char* fault;
    uint32_t result;
  };
  // Error 17 means a disk too small at either migration trigger, the parse 9 or the commit 10;
  // another error such as 29 stays a plain commit failure.
  for (const Case& c : {Case{R"({"kind":"triggerError","trigger":10,"error":17})", VolDiskTooSmall},
                        Case{R"({"kind":"triggerError","trigger":10,"error":29})", VolCommitFailed},
                        Case{R"({"kind":"triggerError","trigger":9,"error":17})", VolDiskTooSmall}}) {
    SCOPED_TRACE(c.fault);
    model.loadDefault();
    start();
    fault(c.fault);
    std::vector<uint8_t> none = {0, 0, 0, 0};
    EXPECT_EQ(volume.Modify("Mirror", none.data(), 4, "Mirror", kNone, 0, 1, 0), c.result);
    EXPECT_EQ(u32(volumeRow(0), 24), 1u) << "still a mirror";
  }
}

// RAID 1 to RAID 0 on the same disks: ParseMigration and MigrateVolume; the new layout shows at
// once, the size when the progress reaches its end.
TEST_F(VolumeOnSimulator, MigrationRunsToItsEnd) {
  start();
  std::vector<uint8_t> none = {0, 0, 0, 0};
  ASSERT_EQ(volume.Modify("Mirror", none.data(), 4, "Mirror", 128, 0, 1, 0), VolOk);
  EXPECT_EQ(triggers(), (std::vector<uint32_t>{2, 9, 10}));
  Bytes v = volumeRow(0);
  EXPECT_EQ(u32(v, 24), 0u);
  EXPECT_EQ(u32(v, 36), 128u);
  EXPECT_EQ(u32(v, 100), 4u) << "migrating";
  // 500 GiB is 512000 MiB, which takes between 100 and 110 seconds at that rate, so 120 seconds go
  // past the end.
  ASSERT_EQ(model.control("tick 120"), 0);  // the 500 GiB at 5000 MB/s
  v = volumeRow(0);
  EXPECT_EQ(u32(v, 100), 0u);
  EXPECT_EQ(u32(row(13, 0, 160), 140), 10000u);
}

// Disks added at the same layout: claimed, ticked, counted in the record, committed with two
// NoneTriggers.
TEST_F(VolumeOnSimulator, ExpansionAddsClaimedDisks) {
  start("va_disks.json");
  std::vector<uint8_t> add = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(volume.Modify("Half", add.data(), 8, "Half", kNone, 0, kNone, kNone), VolOk);
  // Level and strip are kept, so this is no migration and triggers 9 and 10 do not appear. Two
  // members and the one added make the 3 in the record and in the volume row.
  EXPECT_EQ(triggers(), (std::vector<uint32_t>{2, 0, 0}));
  EXPECT_EQ(u32(records().back(), 32), 3u);
  EXPECT_EQ(u32(volumeRow(0), 40), 3u);
  EXPECT_EQ(diskState(0), 0x30u);
}

// ---- ApplyVolumeOption -------------------------------------------------------------------------

TEST_F(VolumeOnSimulator, ApplyVolumeOption) {
  std::string error;
  ASSERT_TRUE(model.loadScenarioFile(dm::fixture("dm_sync.json"), error)) << error;
  start();
  std::vector<uint8_t> selected = {0, 1};
  // The mirror has its option already: nothing goes to field 434, the action is requested.
  EXPECT_EQ(volume.ApplyVolumeOption("Sync", selected.data(), 2, 0xC00, kNone), 0u);
  EXPECT_EQ(writes(), (Lines{set(2, 77, 14)}) + Lines{set(1, 42, 1)});
  EXPECT_EQ(volume.ApplyVolumeOption("None", selected.data(), 2, 0xC00, kNone), kNone);

  model.loadDefault();
  start();
  std::vector<uint8_t> one = {0, 0, 1, 0};
  EXPECT_EQ(volume.ApplyVolumeOption("Mirror", one.data(), 4, 0xC00, kNone), 0u);
  // An action is written for both volumes of the default topology, 14 for volume 0 and 0 for
  // volume 1, before trigger 1. The parentheses keep the commas between the braces from splitting
  // the macro's argument.
  EXPECT_EQ(writes(), (Lines{set(13, 434, 0x101), set(2, 77, 14), set(2, 77, 0, 1), set(1, 42, 1)}));
  EXPECT_EQ(u32(volumeRow(0), 108), 0xC00u) << "the driver applied it";
}

}  // namespace
