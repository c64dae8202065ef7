// applyAction through the public API against the simulator module, as a console uses it: every
// disk, volume, array and port action on an object it applies to and on one it does not, the
// failures the driver can give mapped to result codes, and the driver writes in the order the
// simulator received them. Writes are read from the simulator's write log: "set GROUP FIELD
// INDEX0 INDEX1 = VALUE" (1.42 the trigger, 1.44 the array selection, 2.77 a volume's action,
// 3.107 a disk's action, 5.169 an array's flag, 13.434 a volume's option) and "port INDEX".
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/runTogether.h"
#include "system/devobjs_support.h"

namespace {

using Lines = std::vector<std::string>;
typedef uint32_t(OS_WINAPI* SimWriteLogFn)(char* out, uint32_t size);

// Default topology: disk rows 0 SS512A7K3Q90 and 1 HX3T0D2K1A7M55QW (pass-through), 2 HD1T7A90215
// and 3 HD1T5B40388 (members of Array_0000, which holds Mirror and Stripe); the DVD drive on HBA
// port 6; ports 0, 1, 3, 4, 6, 7 (port indexes 0 to 5).
const char kDisk0[] = "SS512A7K3Q90";
const char kDisk1[] = "HX3T0D2K1A7M55QW8R4Z";
const char kMember2[] = "HD1T7A90215";
const char kMember3[] = "HD1T5B40388";

class Actions : public ::testing::Test {
 protected:
  // The response cache stays on, as in a console, unless a test counts the reads that reach the
  // driver (read faults with a window).
  explicit Actions(bool noCache = false) : q(noCache) {}

  void SetUp() override {
    ASSERT_TRUE(sim.ready());
    module = os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str());
    ASSERT_NE(module, nullptr);
    writeLog = reinterpret_cast<SimWriteLogFn>(os::GetProcAddress(module, "simWriteLog"));
    ASSERT_NE(writeLog, nullptr);
    // Triggers finish at once: the tests are about what is written, not about the waiting.
    control("set inProgressReads 0");
    control("clearlog");
  }
  void TearDown() override {
    if (module != nullptr) os::FreeLibrary(module);
  }

  void control(const std::string& command) { ASSERT_EQ(sim.control(command), 0) << command; }
  void fault(const std::string& json) { control("fault " + json); }
  // The model built again from its scenario, with no faults and an empty log.
  void reset() {
    control("reset");
    control("set inProgressReads 0");
    control("clearlog");
    q.rescan();
  }

  Lines writes() {
    std::vector<char> text(writeLog(nullptr, 0) + 1, '\0');
    writeLog(text.data(), static_cast<uint32_t>(text.size()));
    Lines lines;
    std::istringstream in(text.data());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    control("clearlog");
    return lines;
  }

  void* handle(const char* name) {
    void* h = q.getHandle(name);
    EXPECT_NE(h, nullptr) << name;
    return h;
  }
  uint32_t apply(const char* name, uint32_t action, void* record = nullptr) {
    return q.applyAction(handle(name), action, record);
  }
  uint32_t kindOf(const char* name) { return dm::device(q, dm::N(handle(name))).u32(QuorRecord::Device::objectKind); }
  uint32_t usageOf(const char* name) { return dm::device(q, dm::N(handle(name))).u32(QuorRecord::Device::deviceUsage); }
  bool listed(const char* name, uint32_t kinds) {
    for (uint32_t h : dm::handles(q, kinds))
      if (h == dm::N(q.getHandle(name))) return true;
    return false;
  }

  dm::Sim sim;
  os::Module module = nullptr;
  SimWriteLogFn writeLog = nullptr;
  Quor q;
};

// One driver disk action: the code for the disk, 0 for the others, then DiskActions.
Lines diskAction(uint32_t code, uint32_t disk, uint32_t disks = 4) {
  Lines lines;
  for (uint32_t i = 0; i < disks; ++i)
    lines.push_back("set 3 107 " + std::to_string(i) + " 0 = " + std::to_string(i == disk ? code : 0));
  lines.push_back("set 1 42 0 0 = 2");
  return lines;
}
// One volume action: the code for the volume, 0 for the others, then VolumeActions.
Lines volumeAction(uint32_t code, uint32_t volume, uint32_t volumes = 2) {
  Lines lines;
  for (uint32_t i = 0; i < volumes; ++i)
    lines.push_back("set 2 77 " + std::to_string(i) + " 0 = " + std::to_string(i == volume ? code : 0));
  lines.push_back("set 1 42 0 0 = 1");
  return lines;
}
std::string option(uint32_t volume, uint32_t value) {
  return "set 13 434 " + std::to_string(volume) + " 0 = " + std::to_string(value);
}
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// After a refused trigger the driver keeps its error number until the next trigger clears it.
Lines clearingError(Lines a) {
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (it->compare(0, 9, "set 1 42 ") == 0) {
      a.insert(it, "set 1 37 0 0 = 0");
      break;
    }
  }
  return a;
}

// Reads that fail once a window of matching reads has passed, and changes of the model behind the
// library's back (reset, unplug): every read must reach the driver.
class ActionsUncached : public Actions {
 public:
  ActionsUncached() : Actions(true) {}
};

TEST_F(ActionsUncached, DiskActionsSendTheirDriverActionsAndMapEachFailure) {
  struct Case {
    uint32_t action;
    std::vector<uint32_t> driverActions;
    std::vector<uint32_t> failures;  // the result when that step fails
  };
  const Case cases[] = {
      {QuorAction::DiskDriverAction15, {15}, {Quor::DiskAction15Failed}},
      {QuorAction::DiskPassThrough, {11, 2}, {Quor::DiskAction11Failed, Quor::MarkPassThroughFailed}},
      {QuorAction::DiskDriverAction4, {4}, {Quor::DiskAction4Failed}},
      {QuorAction::DiskSpare, {1, 5}, {Quor::ClaimDiskFailed, Quor::DiskAction5Failed}},  // bit 5 clear: claimed first
      {QuorAction::DiskDriverAction3, {3}, {Quor::DiskAction3Failed}},
      {QuorAction::DiskDriverAction14, {14}, {Quor::DiskAction14Failed}},
      {QuorAction::DiskClaim, {1}, {Quor::ClaimDiskFailed}},
      {QuorAction::DiskDriverAction9, {9}, {Quor::DiskAction9Failed}},
      {QuorAction::DiskDriverAction10, {10}, {Quor::DiskAction10Failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    reset();
    Lines all;
    for (uint32_t code : c.driverActions) all = all + diskAction(code, 1);
    EXPECT_EQ(apply(kDisk1, c.action), Quor::Success);
    EXPECT_EQ(writes(), all);

    // Each step refused by the driver in turn: that step's code, no step after it.
    for (size_t step = 0; step < c.failures.size(); ++step) {
      SCOPED_TRACE(step);
      reset();
      fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1,"after":)" + std::to_string(step) + "}");
      Lines upTo;
      for (size_t k = 0; k <= step; ++k) upTo = upTo + diskAction(c.driverActions[k], 1);
      EXPECT_EQ(apply(kDisk1, c.action), c.failures[step]);
      EXPECT_EQ(writes(), upTo);
    }
  }
}

TEST_F(Actions, ClaimAndSpareChangeTheDiskAndItsHandle) {
  EXPECT_EQ(usageOf(kDisk0), QuorRecord::DeviceUsage::NoRaid);
  EXPECT_EQ(apply(kDisk0, QuorAction::DiskClaim), Quor::Success);  // claimed: driver usage 3, still no state bit 5
  EXPECT_EQ(usageOf(kDisk0), QuorRecord::DeviceUsage::Usage3);
  EXPECT_EQ(kindOf(kDisk0), QuorKind::Disk);
  // Without bit 5 the disk is claimed again before driver action 5, which makes it a spare here.
  EXPECT_EQ(apply(kDisk0, QuorAction::DiskSpare), Quor::Success);
  EXPECT_EQ(writes(), diskAction(1, 0) + diskAction(1, 0) + diskAction(5, 0));
  EXPECT_EQ(kindOf(kDisk0), QuorKind::RaidDisk);
  EXPECT_EQ(usageOf(kDisk0), QuorRecord::DeviceUsage::Usage1);
  EXPECT_EQ(apply(kDisk0, QuorAction::DiskPassThrough), Quor::Success);  // 11 gives the role up, 2 returns it to pass-through
  EXPECT_EQ(kindOf(kDisk0), QuorKind::Disk);
  EXPECT_EQ(usageOf(kDisk0), QuorRecord::DeviceUsage::NoRaid);
}

TEST_F(Actions, ActionsOnObjectsTheyDoNotApplyTo) {
  struct Case {
    const char* name;  // null: a handle that was never given out
    uint32_t action;
    uint32_t result;
  };
  const Case cases[] = {
      {nullptr, QuorAction::DiskDriverAction15, Quor::InvalidHandle},      {nullptr, QuorAction::VolumeDriverAction2, Quor::InvalidHandle},
      {nullptr, QuorAction::VolumeDelete, Quor::InvalidHandle},      {nullptr, QuorAction::ArrayFlagSet, Quor::InvalidHandle},
      {nullptr, QuorAction::PortCommand, Quor::InvalidHandle},      {"Mirror", QuorAction::DiskDriverAction15, Quor::TableReadFailed},
      {"Port 0", QuorAction::DiskClaim, Quor::TableReadFailed},   {kDisk0, QuorAction::VolumeDriverAction2, Quor::TableReadFailed},
      {"Array_0000", QuorAction::VolumeDelete, Quor::TableReadFailed}, {"Stripe", QuorAction::ArrayFlagSet, Quor::TableReadFailed},
      {kMember2, QuorAction::ArrayFlagClear, Quor::TableReadFailed},   {kDisk0, QuorAction::PortCommand, Quor::TableReadFailed},
      {"Mirror", QuorAction::PortCommand, Quor::TableReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "no handle") + " " + std::to_string(c.action));
    void* h = c.name ? handle(c.name) : dm::H(9999);
    EXPECT_EQ(q.applyAction(h, c.action, nullptr), c.result);
    EXPECT_TRUE(writes().empty());
  }
  EXPECT_EQ(q.applyAction(nullptr, QuorAction::DiskDriverAction15, nullptr), Quor::InvalidHandle);
}

TEST_F(Actions, UnknownCodesInEveryRangeWriteNothing) {
  struct Case {
    const char* name;
    uint32_t action;
    uint32_t result;
  };
  const Case cases[] = {
      {kDisk0, 0x0FFF, Quor::UnknownDeviceType}, {kDisk0, 0, Quor::UnknownDeviceType},
      {kDisk0, 0x1009, Quor::UnknownAction},     {kDisk0, 0x1FFF, Quor::UnknownAction},
      {"Mirror", 0x200F, Quor::UnknownAction},   {"Array_0000", 0x3002, Quor::UnknownAction},
      {"Port 0", 0x4001, Quor::UnknownAction},   {"Port 0", 0xFFFFFFFF, Quor::UnknownAction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(apply(c.name, c.action), c.result);
    EXPECT_TRUE(writes().empty());
  }
}

TEST_F(Actions, VolumeActionsWriteTheirOptionAndAction) {
  // Stripe is volume 1.
  uint8_t parts[12];
  QuorRecord::writeU32(parts, 0, 12);
  QuorRecord::writeU32(parts, 4, 1);
  QuorRecord::writeU32(parts, 8, 2);
  uint8_t wide[12];
  QuorRecord::writeU32(wide, 0, 12);
  QuorRecord::writeU32(wide, 4, 0xAB123456);  // only the low 24 bits reach the option
  QuorRecord::writeU32(wide, 8, 0x80);
  uint8_t flag = 1;
  struct Case {
    uint32_t action;
    void* record;
    Lines expected;
    uint32_t failure;
  };
  const Case cases[] = {
      {QuorAction::VolumeDriverAction2, nullptr, volumeAction(2, 1), Quor::VolumeAction2Failed},
      {QuorAction::VolumeOption9, parts, Lines{option(1, 258)} + volumeAction(9, 1), Quor::VolumeAction9Failed},
      {QuorAction::VolumeDriverAction3, nullptr, volumeAction(3, 1), Quor::VolumeAction3Failed},
      {QuorAction::VolumeFlag4, &flag, Lines{option(1, 1)} + volumeAction(4, 1), Quor::VolumeAction4Failed},
      {QuorAction::VolumeFlag4, nullptr, Lines{option(1, 0)} + volumeAction(4, 1), Quor::VolumeAction4Failed},
      {QuorAction::VolumeOption10, wide, Lines{option(1, 0x12345680)} + volumeAction(10, 1), Quor::VolumeAction10Failed},
      {QuorAction::VolumeDriverAction6, nullptr, volumeAction(6, 1), Quor::VolumeAction6Failed},
      {QuorAction::VolumeMode1, nullptr, Lines{option(1, 1)} + volumeAction(13, 1), Quor::VolumeAction13Failed},
      {QuorAction::VolumeMode0, nullptr, Lines{option(1, 0)} + volumeAction(13, 1), Quor::VolumeModeActionFailed},
      {QuorAction::VolumeMode2, nullptr, Lines{option(1, 2)} + volumeAction(13, 1), Quor::VolumeModeActionFailed},
      {QuorAction::VolumeMode3, nullptr, Lines{option(1, 3)} + volumeAction(13, 1), Quor::VolumeModeActionFailed},
      {QuorAction::VolumeMode4, nullptr, Lines{option(1, 4)} + volumeAction(13, 1), Quor::VolumeModeActionFailed},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(apply("Stripe", c.action, c.record), Quor::Success);
    EXPECT_EQ(writes(), first ? c.expected : clearingError(c.expected));
    first = false;
    // The driver refuses the trigger: the action's own code, the same writes.
    fault(R"({"kind":"triggerError","trigger":1,"error":19,"count":1})");
    EXPECT_EQ(apply("Stripe", c.action, c.record), c.failure);
    EXPECT_EQ(writes(), c.expected);
  }
  // A refused action write suppresses the trigger.
  fault(R"({"kind":"fail","group":2,"field":77,"write":true,"index":0,"count":1})");
  EXPECT_EQ(apply("Stripe", QuorAction::VolumeDriverAction2), Quor::VolumeAction2Failed);  // the write fails before any trigger
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 0 failed", "set 2 77 1 0 = 2"}));
}

TEST_F(Actions, OptionRecordsAndRecordsThatAreMissing) {
  uint8_t sixteen[16] = {};
  QuorRecord::writeU32(sixteen, 0, 16);
  QuorRecord::writeU32(sixteen, 4, 1);
  QuorRecord::writeU32(sixteen, 8, 2);
  struct Case {
    const char* name;
    uint32_t action;
    void* record;
    uint32_t result;
  };
  const Case cases[] = {
      {"Stripe", QuorAction::VolumeOption9, sixteen, Quor::InvalidActionRecord}, {"Stripe", QuorAction::VolumeOption10, sixteen, Quor::InvalidActionRecord},
      {"Stripe", QuorAction::VolumeOption9, nullptr, Quor::InvalidActionRecord}, {"Stripe", QuorAction::VolumeOption10, nullptr, Quor::InvalidActionRecord},
      {"Stripe", QuorAction::VolumeCreate, nullptr, Quor::InvalidActionRecord}, {"Stripe", QuorAction::VolumeModify, nullptr, Quor::InvalidActionRecord},
      // The handle does not matter to a creation without a record, nor to one of a modification.
      {kDisk0, QuorAction::VolumeCreate, nullptr, Quor::InvalidActionRecord},   {kDisk0, QuorAction::VolumeModify, nullptr, Quor::InvalidActionRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.action));
    EXPECT_EQ(apply(c.name, c.action, c.record), c.result);
    EXPECT_TRUE(writes().empty());
  }
  EXPECT_EQ(q.applyAction(dm::H(9999), QuorAction::VolumeCreate, nullptr), Quor::InvalidActionRecord);
}

TEST_F(Actions, DiskForAVolume) {
  // A pass-through disk is claimed, and being in no array it then gets driver action 5.
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kDisk0)), Quor::Success);
  EXPECT_EQ(writes(), diskAction(1, 0) + diskAction(5, 0));
  // A member of a normal (state 0) array is claimed and then reported as a failure.
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kMember2)), Quor::Failure);
  EXPECT_EQ(writes(), diskAction(1, 2));

  struct Case {
    void* record;
    uint32_t result;
  };
  const Case cases[] = {
      {nullptr, Quor::ActionDiskNotFound},
      {dm::H(9999), Quor::ActionDiskNotFound},
      {q.getHandle("Stripe"), Quor::ActionDiskNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, c.record), c.result);
    EXPECT_TRUE(writes().empty());
  }
  // The volume must exist before the disk is looked at.
  EXPECT_EQ(q.applyAction(dm::H(9999), QuorAction::VolumeAddDisk, handle(kDisk1)), Quor::InvalidHandle);

  fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1})");
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kDisk1)), Quor::ClaimDiskFailed);
  EXPECT_EQ(writes(), diskAction(1, 1));
  fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1,"after":1})");
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kDisk1)), Quor::DiskAction5Failed);
  EXPECT_EQ(writes(), clearingError(diskAction(1, 1)) + diskAction(5, 1));
}

TEST_F(Actions, DeleteReturnsBothMembersToPassThroughAndTheRescanShowsIt) {
  void* member2 = handle(kMember2);
  void* member3 = handle(kMember3);
  void* array = handle("Array_0000");
  EXPECT_EQ(kindOf(kMember2), QuorKind::RaidDisk);

  EXPECT_EQ(apply("Mirror", QuorAction::VolumeDelete), Quor::Success);
  EXPECT_EQ(writes(), volumeAction(1, 0));  // the array keeps Stripe: no disk action
  EXPECT_FALSE(listed("Mirror", QuorKind::Volume));

  EXPECT_EQ(apply("Stripe", QuorAction::VolumeDelete), Quor::Success);
  EXPECT_EQ(writes(), volumeAction(1, 0, 1) + diskAction(2, 2) + diskAction(2, 3));
  // Same handles, new kinds; the array and the volumes are gone.
  EXPECT_EQ(q.getHandle(kMember2), member2);
  EXPECT_EQ(q.getHandle(kMember3), member3);
  EXPECT_EQ(kindOf(kMember2), QuorKind::Disk);
  EXPECT_EQ(kindOf(kMember3), QuorKind::Disk);
  EXPECT_FALSE(listed("Array_0000", QuorKind::Array));
  EXPECT_FALSE(listed("Stripe", QuorKind::Volume));
  EXPECT_EQ(q.applyAction(array, QuorAction::ArrayFlagSet, nullptr), Quor::InvalidHandle);
  EXPECT_EQ(q.getCount(QuorKind::Disk, nullptr, 0xFFFFFFFF, 0xFFFFFFFF), 4u);
}

// Two threads delete one volume each while the driver takes its time over every trigger: each
// change reaches the driver whole, one after the other, and each deletes its own volume.
TEST_F(Actions, TwoDeletionsAtOnceEachDeleteTheirOwnVolume) {
  control("set inProgressReads 2");
  void* mirror = handle("Mirror");
  void* stripe = handle("Stripe");
  uint32_t mirrorResult = 99, stripeResult = 99;
  threadTest::runTogether({[&] { mirrorResult = q.applyAction(mirror, QuorAction::VolumeDelete, nullptr); },
                           [&] { stripeResult = q.applyAction(stripe, QuorAction::VolumeDelete, nullptr); }});
  EXPECT_EQ(mirrorResult, Quor::Success);
  EXPECT_EQ(stripeResult, Quor::Success);
  EXPECT_TRUE(dm::handles(q, QuorKind::Volume).empty());
  // Whichever went first, the second found its volume at index 0 of one.
  const Lines last = volumeAction(1, 0, 1) + diskAction(2, 2) + diskAction(2, 3);
  Lines log = writes();
  EXPECT_TRUE(log == volumeAction(1, 0) + last || log == volumeAction(1, 1) + last) << ::testing::PrintToString(log);
}

TEST_F(Actions, DeleteThatTheDriverRefuses) {
  fault(R"({"kind":"triggerError","trigger":1,"error":29,"count":1})");
  EXPECT_EQ(apply("Stripe", QuorAction::VolumeDelete), Quor::DeleteVolumeFailed);
  EXPECT_EQ(writes(), volumeAction(1, 1));
  EXPECT_TRUE(listed("Stripe", QuorKind::Volume));
  fault(R"({"kind":"fail","group":1,"field":42,"write":true,"count":1})");
  EXPECT_EQ(apply("Stripe", QuorAction::VolumeDelete), Quor::DeleteVolumeFailed);
  EXPECT_EQ(writes(), clearingError(Lines{"set 2 77 0 0 = 0", "set 2 77 1 0 = 1", "set 1 42 0 0 = 1 failed"}));
}

TEST_F(Actions, ArrayFlag) {
  const Lines set = {"set 1 44 0 0 = 0", "set 5 169 0 0 = 1", "set 1 42 0 0 = 13"};
  const Lines clear = {"set 1 44 0 0 = 0", "set 5 169 0 0 = 0", "set 1 42 0 0 = 13"};
  auto flag = [&] { return dm::device(q, dm::N(handle("Array_0000"))).u32(QuorRecord::Device::arrayFlags) & 1u; };
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagSet), Quor::Success);
  EXPECT_EQ(writes(), set);
  EXPECT_EQ(flag(), 1u);
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagSet), Quor::Success);  // already set: nothing written
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagClear), Quor::Success);
  EXPECT_EQ(writes(), clear);
  EXPECT_EQ(flag(), 0u);

  // A refused write gives the action's code; a refused trigger is no failure of the action.
  fault(R"({"kind":"fail","group":1,"field":44,"write":true,"count":1})");
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagSet), Quor::ArrayFlagSetFailed);
  EXPECT_EQ(writes(), (Lines{"set 1 44 0 0 = 0 failed"}));
  fault(R"({"kind":"triggerError","trigger":13,"error":29,"count":1})");
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagSet), Quor::Success);
  EXPECT_EQ(writes(), set);
  EXPECT_EQ(flag(), 0u);  // the driver did not take it
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagSet), Quor::Success);
  EXPECT_EQ(writes(), clearingError(set));
  fault(R"({"kind":"fail","group":5,"field":169,"write":true,"count":1})");
  EXPECT_EQ(apply("Array_0000", QuorAction::ArrayFlagClear), Quor::ArrayFlagClearFailed);
  EXPECT_EQ(writes(), (Lines{"set 1 44 0 0 = 0", "set 5 169 0 0 = 0 failed"}));
}

TEST_F(Actions, PortCommandGoesToThePortsIndex) {
  struct Case {
    const char* name;
    const char* sent;
  };
  // HBA ports 3 and 7 are port indexes 2 and 5 (HBA ports 2 and 5 are not implemented).
  const Case cases[] = {{"Port 0", "port 0"}, {"Port 3", "port 2"}, {"Port 7", "port 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.name, QuorAction::PortCommand), Quor::Success);
    EXPECT_EQ(writes(), (Lines{c.sent}));
  }
  // The command's outcome is not reported.
  fault(R"({"kind":"fail","controlCode":"0x80000A07"})");
  EXPECT_EQ(apply("Port 4", QuorAction::PortCommand), Quor::Success);
  EXPECT_EQ(writes(), (Lines{"port 3 failed"}));
}

TEST_F(ActionsUncached, TheRescanRunsAfterEveryActionWhateverItsResult) {
  ASSERT_TRUE(listed(kDisk0, QuorKind::Disk));
  control("unplug 0");
  EXPECT_EQ(apply(kDisk1, 0x0FFF), Quor::UnknownDeviceType);
  EXPECT_FALSE(listed(kDisk0, QuorKind::Disk | QuorKind::RaidDisk));
  // The handle of a device that went away is known but not present.
  EXPECT_EQ(apply(kDisk0, QuorAction::DiskClaim), Quor::InvalidHandle);
  EXPECT_TRUE(writes().empty());
  control("plug 0");
  EXPECT_EQ(apply(kDisk1, 0x1009), Quor::UnknownAction);
  EXPECT_TRUE(listed(kDisk0, QuorKind::Disk));
  control("unplug 0");
  fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1})");
  EXPECT_EQ(apply(kDisk1, QuorAction::DiskDriverAction15), Quor::DiskAction15Failed);
  EXPECT_FALSE(listed(kDisk0, QuorKind::Disk | QuorKind::RaidDisk));
}

// Disk and array states the default topology lacks.
class ActionsOnStates : public Actions {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(dm::useScenario("actions_states.json")); }
};

TEST_F(ActionsOnStates, SpareActionAndADiskJoiningARebuildingArray) {
  // Disk rows: 0 LOCKED0 (pass-through, state bit 21), 1 SPARE1 (spare, bit 5 set), 2 and 3 the
  // members of the rebuilding array (state 2), 4 FREE4 (pass-through).
  EXPECT_EQ(apply("LOCKED0", QuorAction::DiskSpare), Quor::DiskActionNotAllowed);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(apply("SPARE1", QuorAction::DiskSpare), Quor::Success);  // configured already: driver action 5 only
  EXPECT_EQ(writes(), diskAction(5, 1, 5));
  // A member of an array in state 2 is accepted.
  EXPECT_EQ(apply("Vol0", QuorAction::VolumeAddDisk, handle("MEMBER2")), Quor::Success);
  EXPECT_EQ(writes(), diskAction(1, 2, 5));
}

TEST_F(ActionsUncached, RowsThatCannotBeRead) {
  // The disk's row is read once by the finder (the match) and then by the action.
  fault(R"({"kind":"fail","group":3,"write":false,"index":1,"after":1,"count":1})");
  EXPECT_EQ(apply(kDisk1, QuorAction::DiskSpare), Quor::TableReadFailed);
  EXPECT_TRUE(writes().empty());

  // The same after the claim of a disk for a volume.
  fault(R"({"kind":"fail","group":3,"write":false,"index":1,"after":1,"count":1})");
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kDisk1)), Quor::ActionDiskNotFound);
  EXPECT_EQ(writes(), diskAction(1, 1));

  // The array row of a member that joins a volume.
  fault(R"({"kind":"fail","group":5,"write":false,"index":0,"count":1})");
  EXPECT_EQ(apply("Mirror", QuorAction::VolumeAddDisk, handle(kMember2)), Quor::TableReadFailed);
  EXPECT_EQ(writes(), diskAction(1, 2));

  // A port whose record cannot be filled: its capability word does not answer.
  fault(R"({"kind":"fail","controlCode":"0x80000A00","subFunction":204,"count":1})");
  EXPECT_EQ(apply("Port 1", QuorAction::PortCommand), Quor::TableReadFailed);
  EXPECT_TRUE(writes().empty());
}

}  // namespace
