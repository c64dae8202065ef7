// The console's snapshot of the objects and the per-object events between two snapshots, from
// device records made here (no library): members, port devices, grades that depend on other
// objects, an unreadable RAID state, and what compare reports.
#include <gtest/gtest.h>

#include <regex>

#include "quor.h"
#include "tools/console.h"
#include "tools/monitor.h"

// The reader's other ends are stubbed in tests/console/recordsOnlyReader.cpp.

namespace {

namespace D = QuorRecord::Device;
using QuorRecord::writeU32;
using Records = std::vector<std::vector<uint8_t>>;

// Starts a record with its size, handle and kind. The rest is zero, so a field that a test does
// not set reads as 0 or as empty text.
std::vector<uint8_t> base(uint32_t handle, uint32_t kind) {
  std::vector<uint8_t> r(D::Size, 0);
  writeU32(r.data(), D::recordSize, D::Size);
  writeU32(r.data(), D::handle, handle);
  writeU32(r.data(), D::objectKind, kind);
  return r;
}

// Writes no terminator and checks no length: the text must fit its field, and the record must be
// fresh, because the zero fill is what ends it.
void text(std::vector<uint8_t>& r, uint32_t offset, const std::string& t) {
  for (size_t i = 0; i < t.size(); ++i) r[offset + i] = static_cast<uint8_t>(t[i]);
}

// The port number goes into the second byte of the address, so port 3 is stored as 0x300, the same
// form port() uses. The port argument is the handle of the port's record, which ties the disk to
// it.
std::vector<uint8_t> disk(uint32_t handle, const std::string& serial, uint32_t array, uint32_t state, uint32_t usage,
                          uint32_t port, uint32_t portNumber) {
  std::vector<uint8_t> r = base(handle, QuorKind::RaidDisk);
  text(r, D::serialNumber, serial);
  writeU32(r.data(), D::arrayHandle, array);
  writeU32(r.data(), D::deviceState, state);
  writeU32(r.data(), D::deviceUsage, usage);
  writeU32(r.data(), D::portHandle, port);
  writeU32(r.data(), D::deviceAddress, portNumber << 8);
  return r;
}

// Progress is in hundredths of a percent: 1999 is shown as 19.9 %.
std::vector<uint8_t> volume(uint32_t handle, const std::string& name, uint32_t array, uint32_t status, uint32_t progress = 0) {
  std::vector<uint8_t> r = base(handle, QuorKind::Volume);
  text(r, D::volumeName, name);
  writeU32(r.data(), D::volumeArrayHandle, array);
  writeU32(r.data(), D::volumeStatus, status);
  writeU32(r.data(), D::raidLevelCode, 1);
  writeU32(r.data(), D::migrationProgress, progress);
  return r;
}

std::vector<uint8_t> array(uint32_t handle, uint32_t status) {
  std::vector<uint8_t> r = base(handle, QuorKind::Array);
  text(r, D::arrayName, "Array_0000");
  writeU32(r.data(), D::arrayStatus, status);
  return r;
}

// The device flag alone makes a port connected or empty; it is set independently of the disk
// records, so a test can have a port with a device that no record describes.
std::vector<uint8_t> port(uint32_t handle, uint32_t number, bool device) {
  std::vector<uint8_t> r = base(handle, QuorKind::Port);
  text(r, D::portName, "Port " + std::to_string(number));
  writeU32(r.data(), D::portAddress, number << 8);
  writeU32(r.data(), D::portFlags, device ? QuorRecord::PortFlag::DevicePresent : 0);
  return r;
}

// The PCI subclass decides the mode: 4 is a RAID controller, 6 a SATA one in AHCI mode.
std::vector<uint8_t> system(bool raid) {
  std::vector<uint8_t> r(QuorRecord::System::Size, 0);
  r[QuorRecord::System::pciSubClass] = raid ? 4 : 6;
  writeU32(r.data(), QuorRecord::System::portCount, 8);
  return r;
}

namespace DS = QuorRecord::DeviceState;
namespace DU = QuorRecord::DeviceUsage;
// Values of the volume status; the progress test also uses 16, for a migration.
constexpr uint32_t kOnline = 1, kDegraded = 2, kFailed = 4, kRebuilding = 8;

// An array of two members (A on port 3, B on port 4), a spare S on port 5 and a mirror on it.
Records mirror(uint32_t volumeStatus, uint32_t aState, uint32_t progress = 0) {
  // Bit4Clear for A stands for a pulled disk, and the other records follow: array status 2, no
  // port handle, port number 255, and port 10 without a device. Tests change records by position,
  // so keep the order: 1 is the volume, 4 the spare, and the last one port 5.
  return {array(1, aState == DS::Bit4Clear ? 2 : 1),
          volume(2, "Mirror", 1, volumeStatus, progress),
          disk(3, "A", 1, aState, DU::Usage0, aState == DS::Bit4Clear ? 0 : 10, aState == DS::Bit4Clear ? 255 : 3),
          disk(4, "B", 1, DS::NoCondition, DU::Usage0, 11, 4),
          disk(5, "S", 1, DS::Bit11, DU::Usage1, 12, 5),
          port(10, 3, aState != DS::Bit4Clear),
          port(11, 4, true),
          port(12, 5, true)};
}

TEST(ConsoleMonitor, VolumesAndArraysNameTheirMembersWithRoleStateAndPort) {
  mon::Snapshot s = mon::build(mirror(kDegraded, DS::Bit4Clear), system(true));
  const mon::Object* v = s.find(2);
  ASSERT_NE(nullptr, v);
  // The spare carries the same array handle as A and B, so its usage is what keeps it out of the
  // volume.
  ASSERT_EQ(2u, v->members.size()) << "a volume's members leave the spare out";
  EXPECT_EQ("A", v->members[0].name);
  EXPECT_EQ("missing", v->members[0].state);
  EXPECT_EQ(-1, v->members[0].port) << "a missing disk sits on no port (not 255)";
  EXPECT_EQ(4, v->members[1].port);
  EXPECT_TRUE(v->json["members"][0]["port"].is_null());
  EXPECT_EQ((out::Json{{"handle", 4}, {"name", "B"}, {"port", 4}, {"role", "member"}, {"state", "online"}}), v->json["members"][1]);
  ASSERT_EQ(3u, s.find(1)->members.size()) << "an array also lists its spare";
  EXPECT_EQ("spare", s.find(1)->members[2].role);
  EXPECT_EQ((out::Json{{"handle", 1}, {"name", "Array_0000"}}), v->json["parent"]);
  EXPECT_TRUE(s.find(3)->json["port"].is_null());
  EXPECT_TRUE(s.find(3)->json["queue_depth"].is_null());
  EXPECT_FALSE(s.raidUnknown);
}

TEST(ConsoleMonitor, APortBehindAMultiplierShowsEveryDevice) {
  // Both disks point at port handle 10 and belong to no array; the port has to list the two in its
  // devices, not just the first.
  Records r = {port(10, 2, true), disk(3, "PM0", 0, DS::NoCondition, DU::NoRaid, 10, 2),
               disk(4, "PM1", 0, DS::NoCondition, DU::NoRaid, 10, 2)};
  mon::Snapshot s = mon::build(r, system(true));
  EXPECT_EQ((out::Json::array({{{"handle", 3}, {"name", "PM0"}}, {{"handle", 4}, {"name", "PM1"}}})), s.find(10)->json["devices"]);
}

// The mode comes from the snapshot's own system record: the same records read differently on a
// controller in RAID mode and on one in AHCI mode.
TEST(ConsoleMonitor, ADiskOutsideRaidUseIsPassThroughInRaidModeAndHasNoUsageOtherwise) {
  // Only the system record differs between the two checks below; the disk's NoRaid usage is the
  // same in both.
  Records r = {port(10, 2, true), disk(3, "P0", 0, DS::NoCondition, DU::NoRaid, 10, 2)};
  EXPECT_EQ("pass-through", mon::build(r, system(true)).find(3)->json["usage"]);
  EXPECT_EQ("none", mon::build(r, system(false)).find(3)->json["usage"]);
}

TEST(ConsoleMonitor, AMissingMemberIsCriticalOnlyWhenItsAbsenceFailedAVolume) {
  struct Case {
    uint32_t volumeStatus;
    rec::Health disk, whole;
  } cases[] = {
      {kDegraded, rec::Health::Warning, rec::Health::Warning},
      {kFailed, rec::Health::Critical, rec::Health::Critical},
  };
  // Disk A is missing in both cases with identical records; the volume's status alone turns its
  // grade from Warning to Critical.
  for (const Case& c : cases) {
    mon::Snapshot s = mon::build(mirror(c.volumeStatus, DS::Bit4Clear), system(true));
    EXPECT_EQ(c.disk, s.find(3)->health) << c.volumeStatus << " " << s.find(3)->reason;
    EXPECT_EQ(rec::healthName(c.disk), s.find(3)->json["health"]);
    EXPECT_EQ(c.whole, s.health());
  }
}

TEST(ConsoleMonitor, ARaidControllerWhoseDevicesHaveNoRecordsHasAnUnknownRaidState) {
  // Port 10 reports a device but no disk record exists, which is the contradiction that makes the
  // RAID state unknown in RAID mode.
  Records portsOnly = {port(10, 3, true), port(11, 7, false)};
  mon::Snapshot raid = mon::build(portsOnly, system(true));
  EXPECT_TRUE(raid.raidUnknown);
  EXPECT_EQ(rec::Health::Critical, raid.health());
  // The unknown state is reported as a single problem of its own kind, since there is no array,
  // volume or disk to attach it to.
  ASSERT_EQ(1u, mon::problems(raid).size());
  EXPECT_EQ("raid", mon::problems(raid)[0].kind);
  EXPECT_FALSE(mon::build(portsOnly, system(false)).raidUnknown) << "outside RAID mode there are no RAID tables";
  EXPECT_FALSE(mon::build(mirror(kOnline, DS::NoCondition), system(true)).raidUnknown);
}

TEST(ConsoleMonitor, ArraysAndVolumesOfAnUnknownRaidStateAreUnknownWhateverTheirRowsSay) {
  // The rows claim an online array and a volume rebuilt to 40 %, yet port 10 has a device without
  // a disk record. The rows are therefore not believed, and both objects become unknown.
  Records rowsOnly = {array(1, 1), volume(2, "Mirror", 1, kRebuilding, 4000), port(10, 3, true)};
  mon::Snapshot s = mon::build(rowsOnly, system(true));
  ASSERT_TRUE(s.raidUnknown);
  for (uint32_t handle : {1u, 2u}) {
    const mon::Object* o = s.find(handle);
    EXPECT_EQ("unknown", o->state) << handle;
    EXPECT_EQ(rec::Health::Unknown, o->health) << handle;
    EXPECT_EQ("unknown", o->json["state"]) << handle;
    EXPECT_EQ("unknown", o->json["health"]) << handle;
  }
  EXPECT_TRUE(s.find(2)->json["progress_percent"].is_null()) << "no progress of a state that was not read";
  // The snapshot as a whole is graded Critical although the objects themselves are only Unknown.
  EXPECT_EQ(rec::Health::Critical, s.health());
  EXPECT_EQ("connected", s.find(10)->state) << "a port's own state is read";
}

// Flattens each event to "event name: text was JSON", so a test compares everything at once, order
// included. Both snapshots are built in RAID mode.
std::vector<std::string> events(const Records& before, const Records& after) {
  std::vector<std::string> list;
  // Before C++23 the two built snapshots are destroyed before the loop body runs, so events must
  // own what is read from them here.
  for (const mon::Event& e : mon::compare(mon::build(before, system(true)), mon::build(after, system(true))))
    list.push_back(e.event + " " + e.object["name"].get<std::string>() + ": " + e.text + " was " + e.was.dump());
  return list;
}

TEST(ConsoleMonitor, CompareReportsWhatChangedPerObject) {
  Records healthy = mirror(kOnline, DS::NoCondition);
  Records unplugged = mirror(kDegraded, DS::Bit4Clear);
  // Events follow the order of the records, and for one object state comes before health. The port
  // changes state without a health event, and B and the spare, which did not change, give none.
  EXPECT_EQ((std::vector<std::string>{
                "state Array_0000: state online -> degraded was {\"state\":\"online\"}",
                "health Array_0000: health ok -> warning (the array is degraded) was {\"health\":\"ok\",\"health_reason\":null}",
                "state Mirror: state online -> degraded was {\"state\":\"online\"}",
                "health Mirror: health ok -> warning (the volume is degraded) was {\"health\":\"ok\",\"health_reason\":null}",
                "state A: state online -> missing was {\"state\":\"online\"}",
                "health A: health ok -> warning (the disk is missing) was {\"health\":\"ok\",\"health_reason\":null}",
                "state Port 3: state connected -> empty was {\"state\":\"connected\"}",
            }),
            events(healthy, unplugged));
  EXPECT_TRUE(events(healthy, healthy).empty());

  Records renamed = healthy;
  // The handle is still 2, so this is a rename and not a removal plus an addition; the event
  // carries the new name.
  renamed[1] = volume(2, "Data", 1, kOnline);
  EXPECT_EQ((std::vector<std::string>{"renamed Data: renamed from Mirror was {\"name\":\"Mirror\"}"}), events(healthy, renamed));

  // Dropping the last record removes port 5 while the spare still refers to its handle 12; only
  // the port is reported.
  Records fewer(healthy.begin(), healthy.end() - 1), more = healthy;
  more.push_back(port(13, 7, false));
  EXPECT_EQ((std::vector<std::string>{"removed Port 5: removed was {}"}), events(healthy, fewer));
  EXPECT_EQ((std::vector<std::string>{"added Port 7: added was {}"}), events(healthy, more));
}

// A disk that changes its role is found by its size and port: a spare the driver takes, a
// pass-through disk given to an array.
TEST(ConsoleMonitor, AUsageChangeIsAnEventWithTheDisksSizeAndPort) {
  Records before = mirror(kOnline, DS::NoCondition);
  // 1024 MB gives the "1.0 GiB" in the event texts; the port name comes from the disk's port.
  writeU32(before[4].data(), D::capacityMb, 1024);
  Records taken = before;
  writeU32(taken[4].data(), D::deviceUsage, DU::Usage0);
  EXPECT_EQ((std::vector<std::string>{"usage S: spare taken into use (1.0 GiB, Port 5) was {\"usage\":\"spare\"}"}), events(before, taken));
  // Only the usage differs from the taken disk, so one event results. Leaving "spare" has its own
  // wording; other changes are written as old -> new.
  Records passThrough = before;
  writeU32(passThrough[4].data(), D::deviceUsage, DU::NoRaid);
  EXPECT_EQ((std::vector<std::string>{"usage S: usage pass-through -> member (1.0 GiB, Port 5) was {\"usage\":\"pass-through\"}"}),
            events(passThrough, taken));
}

TEST(ConsoleMonitor, ProgressIsReportedAtStartEveryTenPercentAndEnd) {
  // A running operation is reported when it enters another tenth, not after a gain of ten points:
  // 1250 and 1999 share the tenth from 10 %, while 1999 to 2000 crosses into the next. Start and
  // end come from the status, so the finish is reported even though the progress falls from 9000
  // to 0.
  struct Case {
    uint32_t beforeStatus, beforeProgress, afterStatus, afterProgress;
    const char* progressText;  // "" when no progress event is due
  } cases[] = {
      {kOnline, 0, kRebuilding, 0, "progress: rebuild started (0.0 %)"},
      {kRebuilding, 1250, kRebuilding, 1999, ""},  // within the same tenth
      {kRebuilding, 1999, kRebuilding, 2000, "progress: rebuild 19.9 % -> 20.0 % (measuring)"},
      {kRebuilding, 9000, kOnline, 0, "progress: rebuild finished"},
      {16, 4000, 16, 5100, "progress: migration 40.0 % -> 51.0 % (measuring)"},
  };
  for (const Case& c : cases) {
    Records before = mirror(c.beforeStatus, DS::NoCondition, c.beforeProgress);
    Records after = mirror(c.afterStatus, DS::NoCondition, c.afterProgress);
    std::string found;
    out::Json was;
    // A change of status also yields state events, which are skipped; the text stays empty when no
    // progress event came.
    for (const mon::Event& e : mon::compare(mon::build(before, system(true)), mon::build(after, system(true))))
      if (e.event == "progress") {
        found = e.text;
        was = e.was;
      }
    EXPECT_EQ(c.progressText, found) << c.beforeProgress << " -> " << c.afterProgress;
    if (!found.empty()) {
      EXPECT_TRUE(was.contains("progress_percent")) << was.dump();
    }
  }
}

TEST(ConsoleMonitor, AnEventLineHasTheDocumentedShape) {
  mon::Snapshot before = mon::build(mirror(kOnline, DS::NoCondition), system(true));
  mon::Snapshot after = mon::build(mirror(kDegraded, DS::Bit4Clear), system(true));
  std::vector<mon::Event> list = mon::compare(before, after);
  ASSERT_FALSE(list.empty());
  std::string time = mon::isoTime();
  // Only the form can be checked, because clock and zone vary: local time with a signed offset
  // such as +02:00.
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << time;
  out::Json line = mon::eventJson(list[0], time);
  std::vector<std::string> keys;
  for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
  // Key order is part of the format; a JSON type that sorts its keys would put "event" first and
  // fail here.
  EXPECT_EQ((std::vector<std::string>{"time", "event", "object", "was"}), keys);
  // The first event belongs to the array, handle 1, and carries the object as it is after the
  // change; the old values are in "was".
  EXPECT_EQ(after.find(1)->json, line["object"]) << "the object as list --json shows it";
  EXPECT_EQ("12:00:00  array Array_0000  state online -> degraded", mon::eventText(list[0], "12:00:00"));
}

}  // namespace
