// Creating and modifying volumes through applyAction, as a console does: the 60-byte record with
// its member list, the checks and their codes, the dry runs, the corrections written back, and the
// volumes that result, against the simulator module. Triggers finish at once here
// ("set inProgressReads 0"), so no test waits on the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;
namespace R = QuorRecord::VolumeChange;

constexpr uint32_t kNoCheck = 0;

typedef uint32_t(OS_WINAPI* WriteLogFn)(char* out, uint32_t size);

// The simulator module the library uses, with its write log.
class Driver : public dm::Sim {
 public:
  Driver() : m_module(os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str())) {
    if (m_module != nullptr) m_log = reinterpret_cast<WriteLogFn>(os::GetProcAddress(m_module, "simWriteLog"));
  }
  ~Driver() {
    if (m_module != nullptr) os::FreeLibrary(m_module);
  }
  // "set G F I0 I1 = V" lines since the last clearlog.
  std::vector<std::string> writes() const {
    std::vector<std::string> lines;
    if (m_log == nullptr) return lines;
    std::string text(m_log(nullptr, 0) + 1, '\0');
    m_log(&text[0], static_cast<uint32_t>(text.size()));
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The triggers written, in order.
  std::vector<uint32_t> triggers() const {
    std::vector<uint32_t> out;
    for (const std::string& line : writes())
      if (line.rfind("set 1 42 0 0 = ", 0) == 0) out.push_back(static_cast<uint32_t>(std::stoul(line.substr(15))));
    return out;
  }

 private:
  os::Module m_module;
  WriteLogFn m_log = nullptr;
};

// The create and modify record with its member list.
struct Change {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(R::Size, 0);
  std::vector<uint32_t> members;

  Change(uint32_t levelBit, std::vector<uint32_t> memberHandles, const std::string& name = "") : members(memberHandles) {
    set(R::raidLevelBit, levelBit);
    name16(name);
  }
  void set(uint32_t offset, uint32_t value) { QuorRecord::writeU32(bytes.data(), offset, value); }
  uint32_t get(uint32_t offset) const { return QuorRecord::readU32(bytes.data(), offset); }
  void name16(const std::string& name) {
    std::fill(bytes.begin() + R::volumeName, bytes.begin() + R::volumeName + 20, 0);
    std::copy(name.begin(), name.end(), bytes.begin() + R::volumeName);
  }
  uint32_t apply(Quor& q, uint32_t action) {
    set(R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
    set(R::memberListSize, static_cast<uint32_t>(4 * members.size()));
    return q.applyAction(nullptr, action, bytes.data());
  }
};

// A console against the simulator: the default topology, or a fixture scenario named before the
// first Quor of the process.
class VolumeActions : public ::testing::Test {
 protected:
  void start(const char* scenario = nullptr) {
    if (scenario != nullptr) {
      ASSERT_TRUE(dm::useScenario(scenario));
    }
    driver.reset(new Driver());
    ASSERT_TRUE(driver->ready());
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    // Without the response cache: the tests change the driver behind the library's back.
    q.reset(new Quor(true));
    clearLog();
  }
  uint32_t h(const char* name) { return dm::N(q->getHandle(name)); }
  dm::Record volume(const char* name) { return dm::device(*q, h(name)); }
  size_t volumes() { return dm::handles(*q, QuorKind::Volume).size(); }
  std::vector<std::string> names(uint32_t kind) { return dm::namesOf(*q, dm::handles(*q, kind)); }
  void clearLog() { ASSERT_EQ(driver->control("clearlog"), 0); }
  void fault(const std::string& json) { ASSERT_EQ(driver->control("fault " + json), 0) << json; }

  std::unique_ptr<Driver> driver;
  std::unique_ptr<Quor> q;
};

const std::vector<uint32_t> kNoTriggers;

// ---- create ------------------------------------------------------------------------------------

// Every layout this controller offers (RAID 0, 1, 10 and 5), on new disks: the record's size 0 comes back as the
// largest size, and the volume shows the layout asked for.
TEST_F(VolumeActions, CreatesEveryOfferedLevelOnNewDisks) {
  start("va_disks.json");
  struct Case {
    uint32_t levelBit;
    std::vector<const char*> disks;
    uint32_t largestMb, stripKb, members;
  };
  const Case cases[] = {
      {0, {"P0", "P1"}, 20480, 64, 2},
      {1, {"P0", "P1"}, 10240, 32, 2},
      {2, {"P0", "P1", "P2", "P3"}, 20480, 32, 4},
      {4, {"P0", "P1", "P2"}, 20480, 32, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levelBit);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    std::vector<uint32_t> members;
    for (const char* d : c.disks) members.push_back(h(d));
    Change change(c.levelBit, members, "New");
    clearLog();
    ASSERT_EQ(change.apply(*q, QuorAction::VolumeCreate), Quor::Success);
    EXPECT_EQ(change.get(R::sizeMb), c.largestMb) << "the largest size, written back";
    EXPECT_EQ(change.get(R::stripSizeKb), c.stripKb) << "the level's default strip, written back";
    // The size query, then the claim, the creation's own size pass, its check and the commit.
    EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{4, 2, 4, 4, 5}));

    dm::Record v = volume("New");
    ASSERT_EQ(v.result, Quor::Success);
    EXPECT_EQ(v.u32(D::raidLevelCode), c.levelBit);
    EXPECT_EQ(v.u32(D::volumeSizeMb), c.largestMb);
    EXPECT_EQ(v.u32(D::memberCount), c.members);
    EXPECT_EQ(v.u32(D::stripSizeKb), c.stripKb);
    EXPECT_NE(v.u32(D::volumeArrayHandle), 0u);
  }
}

// The mirror with a synchronisation option, on a controller that offers it: the sync status picks
// the option bits the volume keeps.
TEST_F(VolumeActions, CreatesAMirrorWithASynchronisationOption) {
  start("va_cng.json");
  struct Case {
    uint32_t syncStatus, shown;
  };
  for (const Case& c : {Case{1, QuorRecord::SyncOption::OptionBit11}, Case{2, QuorRecord::SyncOption::OptionBit10}}) {
    SCOPED_TRACE(c.syncStatus);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    Change change(5, {h("P0"), h("P1")}, "Synced");
    change.set(R::syncStatus, c.syncStatus);
    ASSERT_EQ(change.apply(*q, QuorAction::VolumeCreate), Quor::Success);
    dm::Record v = volume("Synced");
    EXPECT_EQ(v.u32(D::raidLevelCode), 5u);
    EXPECT_EQ(v.u32(D::syncOption), c.shown);
    EXPECT_EQ(v.u32(D::volumeSizeMb), 10240u);
  }
  // This controller has no RAID 10.
  Change raid10(2, {h("P0"), h("P1")}, "Ten");
  EXPECT_EQ(raid10.apply(*q, QuorAction::VolumeCreate), Quor::RaidLevelNotSupported);
}

// On the free space of array 0, whose members are named: no claim, the array keeps the volume.
TEST_F(VolumeActions, CreatesOnTheFreeSpaceOfAnArray) {
  start("va_disks.json");
  struct Case {
    uint32_t levelBit, sizeIn, sizeOut;
  };
  // Half uses 2048 MiB of each 10240 MiB member.
  for (const Case& c : {Case{1, 4000, 4000}, Case{0, 0, 16384}}) {
    SCOPED_TRACE(c.levelBit);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    clearLog();
    Change change(c.levelBit, {h("A0"), h("A1")}, "Beside");
    change.set(R::sizeMb, c.sizeIn);
    ASSERT_EQ(change.apply(*q, QuorAction::VolumeCreate), Quor::Success);
    EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{4, 4, 4, 5}));
    EXPECT_EQ(change.get(R::sizeMb), c.sizeOut);
    dm::Record v = volume("Beside");
    EXPECT_EQ(v.u32(D::raidLevelCode), c.levelBit);
    EXPECT_EQ(v.u32(D::volumeSizeMb), c.sizeOut);
    EXPECT_EQ(v.u32(D::volumeArrayHandle), h("Array_0000"));
    EXPECT_EQ(v.u32(D::memberCount), 2u);
  }
}

// From a source disk named by the first handle (also listed among the members: counted once): the
// source is not claimed and the commit is CreateVolumeFromDisk, which copies the disk's data.
TEST_F(VolumeActions, CreatesFromASourceDisk) {
  start("va_disks.json");
  struct Case {
    uint32_t levelBit, sizeMb;
  };
  for (const Case& c : {Case{1, 10240}, Case{0, 20480}}) {
    SCOPED_TRACE(c.levelBit);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    clearLog();
    Change change(c.levelBit, {h("P2"), h("P3")}, "Copy");
    change.set(R::firstHandle, h("P2"));
    ASSERT_EQ(change.apply(*q, QuorAction::VolumeCreate), Quor::Success);
    EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{4, 2, 4, 4, 6}));
    dm::Record v = volume("Copy");
    EXPECT_EQ(v.u32(D::raidLevelCode), c.levelBit);
    EXPECT_EQ(v.u32(D::volumeSizeMb), c.sizeMb);
    EXPECT_NE(v.u32(D::migrationProgress), 10000u) << "the copy from the disk runs";
  }
}

// A dry run creates nothing and claims nothing: the name group writes nothing at all, the
// configuration group only sends the driver's size query and clears its check boxes again.
TEST_F(VolumeActions, DryRunsByGroup) {
  start("va_cng.json");
  struct Case {
    uint32_t mask;
    const char* name;
    uint32_t syncStatus;
    uint32_t result;
    std::vector<uint32_t> triggers;
  };
  const Case cases[] = {
      {0x04, "", 1, Quor::VolumeNameEmpty, kNoTriggers},
      {0x04, "Good", 1, Quor::Success, kNoTriggers},
      {0x04, "Pair", 1, Quor::VolumeNameNotUnique, kNoTriggers},
      {0x40, "", 3, Quor::InvalidSyncStatus, kNoTriggers},
      {0x40, "", 2, Quor::Success, kNoTriggers},
      {0x20, "", 3, Quor::Success, {4}},
      {0x64, "Good", 1, Quor::Success, {4}},
      {kNoCheck, "Good", 3, Quor::InvalidSyncStatus, kNoTriggers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    SCOPED_TRACE(c.name);
    clearLog();
    Change change(5, {h("P0"), h("P1")}, c.name);
    change.set(R::validationMask, c.mask);
    change.set(R::syncStatus, c.syncStatus);
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), c.result);
    EXPECT_EQ(driver->triggers(), c.triggers);
    if (c.triggers.empty()) {
      EXPECT_EQ(driver->writes(), std::vector<std::string>{});
    }
    EXPECT_EQ(volumes(), 1u);
    EXPECT_EQ(dm::device(*q, h("P0")).u32(D::deviceUsage), QuorRecord::DeviceUsage::NoRaid) << "not claimed";
  }
}

// A dry run that the driver or the checks stop halfway leaves no disk check box ticked, and claims
// nothing.
TEST_F(VolumeActions, AFailedDryRunLeavesNoBoxTicked) {
  start("va_disks.json");
  struct Case {
    const char* fault;
    uint32_t result;
  };
  const Case cases[] = {
      {R"({"kind":"triggerError","trigger":4,"error":14,"count":1})", Quor::SizeQueryFailed},
      {R"({"kind":"fail","group":1,"field":44,"write":true,"count":1})", Quor::ConfigRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    clearLog();
    fault(c.fault);
    Change change(1, {h("P0"), h("P1")}, "Dry");
    change.set(R::validationMask, 0x20);
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), c.result);
    std::map<std::string, std::string> boxes;  // the last value written to each disk's box
    bool ticked = false;
    for (const std::string& line : driver->writes()) {
      EXPECT_EQ(line.rfind("set 3 107 ", 0), std::string::npos) << "a claim: " << line;
      if (line.rfind("set 3 102 ", 0) != 0 || line.find("failed") != std::string::npos) continue;
      boxes[line.substr(0, line.find(" ="))] = line.substr(line.find("= ") + 2);
      ticked = ticked || line.back() == '1';
    }
    EXPECT_TRUE(ticked) << "the dry run got as far as the check boxes";
    for (const auto& box : boxes) EXPECT_EQ(box.second, "0") << box.first;
    EXPECT_EQ(dm::device(*q, h("P0")).u32(D::deviceUsage), QuorRecord::DeviceUsage::NoRaid);
    ASSERT_EQ(driver->control("clearfaults"), 0);
  }
}

// The strip and size corrections land in the caller's record, also when the action fails.
TEST_F(VolumeActions, CorrectionsAreWrittenBack) {
  start("va_disks.json");
  struct Case {
    uint32_t levelBit, stripIn, sizeIn;
    uint32_t result, stripOut, sizeOut;
  };
  const Case cases[] = {
      {0, 0, 0, Quor::Success, 64, 20480},
      {1, 0, 100, Quor::Success, 32, 100},
      {0, 3, 100, Quor::InvalidStripSize, 64, 100},
      {0, 65536, 100, Quor::InvalidStripSize, 64, 100},
      {0, 16, 1, Quor::VolumeSizeTooSmall, 16, 2},
      {0, 16, 20481, Quor::VolumeSizeTooLarge, 16, 20480},
      // A power of two the driver does not offer for the layout: its size query refuses it.
      {0, 128, 100, Quor::SizeQueryFailed, 128, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stripIn);
    SCOPED_TRACE(c.sizeIn);
    Change change(c.levelBit, {h("P0"), h("P1")}, "Fix");
    change.set(R::validationMask, 0x20);
    change.set(R::stripSizeKb, c.stripIn);
    change.set(R::sizeMb, c.sizeIn);
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), c.result);
    EXPECT_EQ(change.get(R::stripSizeKb), c.stripOut);
    EXPECT_EQ(change.get(R::sizeMb), c.sizeOut);
  }
}

// Member checks before the driver is asked: counts against the level, unknown handles.
TEST_F(VolumeActions, MemberChecks) {
  start("va_disks.json");
  const uint32_t p0 = h("P0"), p1 = h("P1"), p2 = h("P2"), p3 = h("P3");
  struct Case {
    const char* what;
    uint32_t levelBit;
    std::vector<uint32_t> members;
    uint32_t first, second;
    uint32_t result;
  };
  const Case cases[] = {
      {"mirror of three", 1, {p0, p1, p2}, 0, 0, Quor::TooManyMembers},
      {"RAID 10 of three", 2, {p0, p1, p2}, 0, 0, Quor::TooFewMembers},
      {"RAID 10 of five", 2, {p0, p1, p2, p3, h("B0")}, 0, 0, Quor::EvenMemberCountRequired},
      {"RAID 5 of two", 4, {p0, p1}, 0, 0, Quor::TooFewMembers},
      {"source counted once", 1, {p0, p1}, p0, 0, Quor::Success},
      {"source besides two", 1, {p0, p1}, p2, 0, Quor::TooManyMembers},
      {"source and second, both members", 1, {p0, p1}, p0, p1, Quor::Success},
      {"source and second beside a member", 1, {p0, p2}, p0, p1, Quor::TooManyMembers},
      {"second alone beside a member", 1, {p0}, 0, p1, Quor::Success},
      {"one disk named twice", 1, {p0, p0}, 0, 0, Quor::TooFewMembers},
      {"unknown handle first", 0, {9999, p0, p1}, 0, 0, Quor::MemberDiskNotFound},
      {"zero handles skipped", 0, {0, p0, 0, p1}, 0, 0, Quor::Success},
      {"not offered (1E)", 3, {p0, p1, p2}, 0, 0, Quor::RaidLevelNotSupported},
      {"beyond the level table", 11, {p0, p1}, 0, 0, Quor::RaidLevelNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Change change(c.levelBit, c.members, "Count");
    change.set(R::firstHandle, c.first);
    change.set(R::secondHandle, c.second);
    change.set(R::validationMask, 0x20);
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), c.result);
  }
}

// Array 0 of the default topology holds as many volumes as an array may.
TEST_F(VolumeActions, ArrayVolumeLimit) {
  start();
  Change change(1, {h("HD1T7A90215"), h("HD1T5B40388")}, "Third");
  EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), Quor::ArrayVolumeLimitReached);
  EXPECT_EQ(driver->writes(), std::vector<std::string>{});
}

// The driver's failures, each with its code, and nothing created.
TEST_F(VolumeActions, CreateDriverFailures) {
  start("va_disks.json");
  struct Case {
    const char* fault;
    uint32_t result;
  };
  const Case cases[] = {
      {R"({"kind":"triggerError","trigger":4,"error":14,"count":1})", Quor::SizeQueryFailed},
      {R"({"kind":"claimFail","serial":"P1"})", Quor::ClaimFailed},
      {R"({"kind":"triggerError","trigger":2,"error":36})", Quor::ClaimFailed},
      {R"({"kind":"triggerError","trigger":4,"error":14,"after":1,"count":1})", Quor::SizeQueryFailed},
      {R"({"kind":"triggerError","trigger":4,"error":14,"after":2,"count":1})", Quor::CommitFailed},
      {R"({"kind":"triggerError","trigger":5,"error":29})", Quor::CommitFailed},
      // The size query clears the check boxes of both arrays, the creation those of three.
      {R"({"kind":"fail","group":5,"field":168,"write":true,"count":1})", Quor::CleanupFailed},
      {R"({"kind":"fail","group":5,"field":168,"write":true,"after":2})", Quor::CleanupFailed},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    fault(c.fault);
    Change change(1, {h("P0"), h("P1")}, "Fails");
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeCreate), c.result);
    EXPECT_EQ(volumes(), ++n == std::size(cases) ? 3u : 2u) << "created only when the creation's clean-up fails";
  }
}

// Behind a bare SizeQueryFailed or CommitFailed, the driver's own number and text are the caller's
// to read, for that object's latest action only.
TEST_F(VolumeActions, TheDriversReasonForARefusedAction) {
  start("va_disks.json");
  char text[64];
  fault(R"({"kind":"triggerError","trigger":4,"error":3,"message":"Volume name has embedded spaces","count":1})");
  Change refused(1, {h("P0"), h("P1")}, "Two Words");
  EXPECT_EQ(refused.apply(*q, QuorAction::VolumeCreate), Quor::SizeQueryFailed);
  EXPECT_EQ(q->getLastDriverError(text, sizeof(text)), 3u);
  EXPECT_STREQ(text, "Volume name has embedded spaces");
  EXPECT_EQ(q->getLastDriverError(text, 7), 3u);
  EXPECT_STREQ(text, "Volume") << "cut to the buffer, terminated";
  EXPECT_EQ(q->getLastDriverError(nullptr, 0), 3u);
  Quor other(true);
  EXPECT_EQ(other.getLastDriverError(text, sizeof(text)), 0u) << "another object's action";
  EXPECT_STREQ(text, "");

  // The commit refused with no text, on another thread: the object keeps it, not the thread.
  fault(R"({"kind":"triggerError","trigger":5,"error":29,"count":1})");
  Change committed(1, {h("P0"), h("P1")}, "Fails");
  uint32_t result = 0;
  std::thread([&] { result = committed.apply(*q, QuorAction::VolumeCreate); }).join();
  EXPECT_EQ(result, Quor::CommitFailed);
  EXPECT_EQ(q->getLastDriverError(text, sizeof(text)), 29u);

  // The next action that the driver does not refuse leaves nothing.
  Change created(1, {h("P2"), h("P3")}, "Fine");
  ASSERT_EQ(created.apply(*q, QuorAction::VolumeCreate), Quor::Success);
  EXPECT_EQ(q->getLastDriverError(text, sizeof(text)), 0u);
  EXPECT_STREQ(text, "");
}

// ---- names ---------------------------------------------------------------------------------------

// A volume may not take the name of any object the console sees: created or renamed so, it would
// stand where that object stands.
TEST_F(VolumeActions, NamesOfOtherObjectsAreRefused) {
  start("va_disks.json");
  for (const char* name : {"P2", "Array_0001", "Port 3", "Other"}) {
    SCOPED_TRACE(name);
    Change create(1, {h("P0"), h("P1")}, name);
    EXPECT_EQ(create.apply(*q, QuorAction::VolumeCreate), Quor::VolumeNameNotUnique);
    Change rename(0, {}, name);
    rename.set(R::firstHandle, h("Half"));
    EXPECT_EQ(rename.apply(*q, QuorAction::VolumeModify), Quor::VolumeNameNotUnique);
    EXPECT_EQ(driver->writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(names(QuorKind::Volume), (std::vector<std::string>{"Half", "Other"}));
}

// Volumes that the driver already holds under such names: every object keeps a handle of its own,
// all are listed with their own records, and actions reach the object whose handle they name.
TEST_F(VolumeActions, ObjectsThatShareANameAreAllListed) {
  start("va_names.json");
  const uint32_t all = QuorKind::RaidDisk | QuorKind::Disk | QuorKind::Volume | QuorKind::Array;
  std::vector<uint32_t> listed = dm::handles(*q, all);
  std::vector<std::string> seen;
  for (uint32_t handle : listed) {
    dm::Record r = dm::device(*q, handle);
    ASSERT_EQ(r.result, Quor::Success);
    seen.push_back(dm::namesOf(*q, {handle})[0] + "/" + std::to_string(r.u32(D::objectKind)));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"A0/2", "A1/2", "Array_0000/16", "Array_0000/32", "P0/16", "P0/4"}));

  // The disk P0 takes a claim; the volume P0 is still a stripe of array 0.
  uint32_t disk = 0;
  for (uint32_t handle : dm::handles(*q, QuorKind::Disk)) disk = handle;
  ASSERT_EQ(q->applyAction(dm::H(disk), QuorAction::DiskClaim, nullptr), Quor::Success);
  EXPECT_EQ(dm::device(*q, disk).u32(D::deviceUsage), QuorRecord::DeviceUsage::Usage3) << "claimed";
  EXPECT_EQ(driver->writes()[0], "set 3 107 0 0 = 1");
  for (uint32_t handle : dm::handles(*q, QuorKind::Volume)) {
    EXPECT_EQ(dm::device(*q, handle).u32(D::volumeArrayHandle), dm::handles(*q, QuorKind::Array)[0]);
  }
}

// ---- modify ------------------------------------------------------------------------------------

TEST_F(VolumeActions, ModifyChecks) {
  start();
  const uint32_t mirror = h("Mirror"), stripe = h("Stripe");
  struct Case {
    const char* what;
    uint32_t volume, levelBit, stripKb, syncStatus;
    std::vector<uint32_t> added;
    uint32_t result;
  };
  const Case cases[] = {
      {"an array", h("Array_0000"), 1, 0, 0, {}, Quor::VolumeNotFound},
      {"no handle", 0, 1, 0, 0, {}, Quor::VolumeNotFound},
      {"RAID 1 to 5 without disks", mirror, 4, 0, 0, {}, Quor::MigrationNeedsAddedDisks},
      {"RAID 0 to 1", stripe, 1, 0, 0, {}, Quor::MigrationNotSupported},
      {"strip alone", stripe, 0, 32, 0, {}, Quor::StripChangeNeedsLevelChange},
      {"bad strip", mirror, 0, 3, 0, {}, Quor::InvalidStripSize},
      {"sync status (and CnG not offered)", mirror, 5, 0, 3, {}, Quor::InvalidSyncStatus},
      {"not offered", mirror, 3, 0, 0, {}, Quor::RaidLevelNotSupported},
      {"unknown disk", mirror, 1, 0, 0, {9999}, Quor::MemberDiskNotFound},
      {"checks pass", mirror, 0, 0, 0, {}, Quor::Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Change change(c.levelBit, c.added, "Mirror");
    change.set(R::firstHandle, c.volume);
    change.set(R::stripSizeKb, c.stripKb);
    change.set(R::syncStatus, c.syncStatus);
    change.set(R::validationMask, 1);
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeModify), c.result);
    EXPECT_EQ(driver->writes(), std::vector<std::string>{});
  }
}

TEST_F(VolumeActions, RenamesAVolume) {
  start();
  Change change(1, {}, "Twin");
  change.set(R::firstHandle, h("Mirror"));
  ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
  EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{2, 0, 0}));
  EXPECT_EQ(change.get(R::stripSizeKb), 32u) << "the default strip, written back";
  EXPECT_EQ(names(QuorKind::Volume), (std::vector<std::string>{"Stripe", "Twin"}));
  EXPECT_EQ(volume("Twin").u32(D::raidLevelCode), 1u);
}

// A rename keeps the volume's strip where it is not the level's default: no strip migration starts,
// the kept strip is written back, and a volume that is not normal (on a normal array) is renamed too.
TEST_F(VolumeActions, ARenameKeepsTheStrip) {
  start("va_strip.json");
  struct Case {
    const char* volume;
    uint32_t levelBit;
    const char* name;
  };
  for (const Case& c : {Case{"Narrow", 0, "Wide"}, Case{"Hurt", 1, "Healed"}}) {
    SCOPED_TRACE(c.volume);
    clearLog();
    Change change(c.levelBit, {}, c.name);
    change.set(R::firstHandle, h(c.volume));
    ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
    EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{2, 0, 0}));
    EXPECT_EQ(change.get(R::stripSizeKb), 16u);
    dm::Record v = volume(c.name);
    ASSERT_EQ(v.result, Quor::Success);
    EXPECT_EQ(v.u32(D::stripSizeKb), 16u);
    EXPECT_EQ(v.u32(D::raidLevelCode), c.levelBit);
  }
  // A strip of its own still needs a change of level.
  Change strip(0, {}, "Wide");
  strip.set(R::firstHandle, h("Wide"));
  strip.set(R::stripSizeKb, 64);
  EXPECT_EQ(strip.apply(*q, QuorAction::VolumeModify), Quor::StripChangeNeedsLevelChange);
}

// A change of level with strip 0 takes the new level's default strip, as a create would; the
// volume's own strip is kept only while the level stays.
TEST_F(VolumeActions, ALevelChangeTakesTheNewLevelsDefaultStrip) {
  start();
  const uint32_t ssd = h("SS512A7K3Q90");
  struct Case {
    const char* what;
    const char* volume;
    uint32_t levelBit;
    std::vector<uint32_t> added;
    uint32_t stripKb;
  };
  const Case cases[] = {
      {"RAID 1 (32 KiB) to 0", "Mirror", 0, {}, 64},
      {"RAID 0 (64 KiB) to 5", "Stripe", 4, {ssd}, 32},
      {"RAID 1 kept", "Mirror", 1, {}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Change check(c.levelBit, c.added, c.volume);
    check.set(R::firstHandle, h(c.volume));
    check.set(R::validationMask, 1);
    ASSERT_EQ(check.apply(*q, QuorAction::VolumeModify), Quor::Success);
    EXPECT_EQ(check.get(R::stripSizeKb), c.stripKb);
  }
  // What the check wrote back is what the driver gets.
  Change change(0, {}, "Mirror");
  change.set(R::firstHandle, h("Mirror"));
  ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
  EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{2, 9, 10}));
  EXPECT_EQ(change.get(R::stripSizeKb), 64u);
  EXPECT_EQ(volume("Mirror").u32(D::stripSizeKb), 64u);
}

// RAID 1 to RAID 0: the new layout shows at once, the progress runs to its end, then the size.
TEST_F(VolumeActions, MigrationRunsToItsEnd) {
  start();
  Change change(0, {}, "Mirror");
  change.set(R::firstHandle, h("Mirror"));
  change.set(R::stripSizeKb, 64);
  ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
  EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{2, 9, 10}));
  uint32_t last = 0;
  dm::Record v = volume("Mirror");
  EXPECT_EQ(v.u32(D::raidLevelCode), 0u);
  EXPECT_EQ(v.u32(D::stripSizeKb), 64u);
  // The 500 GiB at 5000 MB/s: a minute of the simulator's clock at each step.
  for (int steps = 0; steps < 10 && v.u32(D::migrationProgress) < 10000; ++steps) {
    EXPECT_GE(v.u32(D::migrationProgress), last);
    last = v.u32(D::migrationProgress);
    ASSERT_EQ(driver->control("tick 60"), 0);
    v = volume("Mirror");
  }
  EXPECT_EQ(v.u32(D::migrationProgress), 10000u);
  v = volume("Mirror");  // the row read before the progress that ended it
  EXPECT_EQ(v.u32(D::volumeStatus), QuorRecord::VolumeStatus::Normal);
  EXPECT_EQ(v.u32(D::volumeSizeMb), 2u * 512000);
}

TEST_F(VolumeActions, ExpandsWithAddedDisks) {
  start("va_disks.json");
  Change change(0, {h("P0")}, "Half");
  change.set(R::firstHandle, h("Half"));
  ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
  EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{2, 0, 0}));
  dm::Record v = volume("Half");
  EXPECT_EQ(v.u32(D::memberCount), 3u);
  EXPECT_EQ(dm::device(*q, h("P0")).u32(D::arrayHandle), h("Array_0000"));
}

// Between a mirror and its form with a synchronisation option the option is applied instead.
TEST_F(VolumeActions, SynchronisationOptionChange) {
  start("va_cng.json");
  Change change(5, {}, "Pair");
  change.set(R::firstHandle, h("Pair"));
  change.set(R::syncStatus, 1);
  ASSERT_EQ(change.apply(*q, QuorAction::VolumeModify), Quor::Success);
  EXPECT_EQ(driver->triggers(), (std::vector<uint32_t>{1}));
  dm::Record v = volume("Pair");
  EXPECT_EQ(v.u32(D::raidLevelCode), 5u);
  EXPECT_EQ(v.u32(D::syncOption), QuorRecord::SyncOption::OptionBit11);

  // A refused option change is a plain failure.
  fault(R"({"kind":"triggerError","trigger":1,"error":19})");
  Change back(1, {}, "Pair");
  back.set(R::firstHandle, h("Pair"));
  EXPECT_EQ(back.apply(*q, QuorAction::VolumeModify), Quor::Failure);
  EXPECT_EQ(volume("Pair").u32(D::raidLevelCode), 5u);
}

TEST_F(VolumeActions, ModifyDriverFailures) {
  start();
  struct Case {
    const char* fault;
    uint32_t result;
    uint32_t driverError;  // what getLastDriverError gives then
  };
  const Case cases[] = {
      {R"({"kind":"triggerError","trigger":10,"error":17})", Quor::DiskTooSmall, 17},
      {R"({"kind":"triggerError","trigger":9,"error":19})", Quor::CommitFailed, 19},
      {R"({"kind":"fail","group":13,"field":418,"write":true})", Quor::CommitFailed, 0},
      {R"({"kind":"triggerError","trigger":2,"error":36})", Quor::ClaimFailed, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(driver->control("reset"), 0);
    ASSERT_EQ(driver->control("set inProgressReads 0"), 0);
    q->rescan();
    fault(c.fault);
    Change change(0, {}, "Renamed");
    change.set(R::firstHandle, h("Mirror"));
    EXPECT_EQ(change.apply(*q, QuorAction::VolumeModify), c.result);
    EXPECT_EQ(q->getLastDriverError(nullptr, 0), c.driverError);
  }
}

}  // namespace
