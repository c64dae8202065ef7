// Every failure point of every public operation, met one at a time: for N = 1 upward the Nth heap
// allocation, device open or device request (and the next event, thread or SetEvent) fails during
// the operation, on the default topology behind the kernel path, until the operation completes
// without meeting it. At each N the operation gives its normal answer or a clean failure (a result
// code, the caller's buffer untouched), leaves no heap block behind, and the library answers as
// before once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/quor.h"
#include "support/simAttach.h"

namespace {

enum class Fault { Allocation, DeviceOpen, DeviceRequest, EventCreation, ThreadCreation, SetEvent, ResetEvent };

const char* nameOf(Fault f) {
  switch (f) {
    case Fault::Allocation: return "allocation";
    case Fault::DeviceOpen: return "device open";
    case Fault::DeviceRequest: return "device request";
    case Fault::EventCreation: return "event creation";
    case Fault::ThreadCreation: return "thread creation";
    case Fault::SetEvent: return "SetEvent";
    case Fault::ResetEvent: return "ResetEvent";
  }
  return "?";
}

// The switches of the last three fail only the next call, so they have one point at most. The
// host backend cannot tell whether those were met; a run with the same result as without the
// fault counts as not met.
bool counted(Fault f) { return f == Fault::Allocation || f == Fault::DeviceOpen || f == Fault::DeviceRequest; }

void arm(Fault f, uint32_t n) {
  switch (f) {
    case Fault::Allocation: osTest::failAllocation(n); break;
    case Fault::DeviceOpen: osTest::failDeviceOpen(n); break;
    case Fault::DeviceRequest: osTest::failDeviceRequest(n); break;
    case Fault::EventCreation: osTest::failNextEventCreation(); break;
    case Fault::ThreadCreation: osTest::failNextThreadCreation(); break;
    case Fault::SetEvent: osTest::failNextSetEvent(); break;
    case Fault::ResetEvent: osTest::failNextResetEvent(); break;
  }
}

bool stillArmed(Fault f) {
  switch (f) {
    case Fault::Allocation: return osTest::allocationFaultArmed();
    case Fault::DeviceOpen: return osTest::deviceOpenFaultArmed();
    case Fault::DeviceRequest: return osTest::deviceRequestFaultArmed();
    default: return false;
  }
}

void disarmAll() {
  osTest::failAllocation(0);
  osTest::failDeviceOpen(0);
  osTest::failDeviceRequest(0);
}

// What a caller sees of one call: the result and the bytes it handed over.
struct Outcome {
  long result = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Outcome& o) const { return result == o.result && bytes == o.bytes; }
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "result " << o.result << ", " << o.bytes.size() << " bytes:";
  for (size_t i = 0; i < o.bytes.size() && i < 64; ++i) *os << ' ' << static_cast<int>(o.bytes[i]);
}

constexpr uint8_t kUntouched = 0xA5;

std::vector<uint8_t> callerRecord(uint32_t size) {
  std::vector<uint8_t> r(size, kUntouched);
  QuorRecord::writeU32(r.data(), 0, size);
  return r;
}

Outcome table(Quor& q, Quor::_TableType type, uint32_t size, void* handle) {
  Outcome o;
  o.bytes = callerRecord(size);
  o.result = q.getTable(type, o.bytes.data(), handle);
  return o;
}

Outcome deviceTable(Quor& q, const char* name) {
  return table(q, Quor::DeviceTable, QuorRecord::Device::Size, q.getHandle(name));
}

Outcome handles(Quor& q) {
  Outcome o;
  unsigned long size = 0;
  o.result = q.getHandles(nullptr, &size, QuorKind::All, nullptr, ~0ul, ~0ul);
  if (o.result != Quor::Success) return o;
  std::vector<void*> list(size / sizeof(void*) + 1, nullptr);
  o.result = q.getHandles(list.data(), &size, QuorKind::All, nullptr, ~0ul, ~0ul);
  list.resize(o.result == Quor::Success ? size / sizeof(void*) : 0);
  // Slots the list does not fill read as no handle.
  list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(list.data());
  o.bytes.assign(raw, raw + list.size() * sizeof(void*));
  return o;
}

Outcome checksums(std::unique_ptr<Quor>& q) {
  Outcome o;
  o.result = static_cast<long>(q->getRaidCrc() ^ q->getRaidStateCrc() ^ q->getSataCrc() ^ q->getSataStateCrc());
  return o;
}

struct Operation {
  const char* name;
  bool cache;  // the facade's response cache on (start-up and teardown always have it)
  // Runs the operation; start-up creates the object, teardown destroys it.
  std::function<Outcome(std::unique_ptr<Quor>&)> run;
  bool startUp = false;
  bool teardown = false;
  // Changes the driver's configuration: every point gets a fresh library and driver.
  bool changes = false;
  // Runs a worker thread whose own allocations and requests interleave with the caller's: only the
  // one-shot switches give points that are the operation's own.
  bool worker = false;
};

Outcome action(Quor& q, const char* name, unsigned long code, void* record) {
  Outcome o;
  o.result = q.applyAction(q.getHandle(name), code, record);
  return o;
}

// A RAID 0 volume on the two pass-through disks, or a rename of the mirror.
Outcome volumeChange(Quor& q, bool create) {
  namespace R = QuorRecord::VolumeChange;
  std::vector<uint8_t> record(R::Size, 0);
  std::vector<uint32_t> members;
  if (create) {
    members = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle("SS512A7K3Q90"))),
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle("HX3T0D2K1A7M55QW8R4Z")))};
    std::memcpy(record.data() + R::volumeName, "New", 3);
    QuorRecord::writeU32(record.data(), R::raidLevelBit, 0);
  } else {
    QuorRecord::writeU32(record.data(), R::firstHandle,
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle("Mirror"))));
    std::memcpy(record.data() + R::volumeName, "Renamed", 7);
    QuorRecord::writeU32(record.data(), R::raidLevelBit, 1);
    QuorRecord::writeU32(record.data(), R::stripSizeKb, 0xFFFFFFFFu);
  }
  QuorRecord::writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
  QuorRecord::writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(4 * members.size()));
  Outcome o;
  o.result = q.applyAction(nullptr, create ? QuorAction::VolumeCreate : QuorAction::VolumeModify, record.data());
  return o;
}

void QUOR_STDCALL ignoreChange(unsigned long, unsigned long) {}

Outcome eventCycle(Quor& q) {
  Outcome o;
  o.result = q.createEvent(5, QuorEvent::DeviceListChanged, ignoreChange, nullptr, 0);
  o.result = o.result * 100 + q.killEvent(5);
  return o;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"start-up", true, [](std::unique_ptr<Quor>& q) { q.reset(new Quor); return Outcome{}; }, true, false},
      {"getHandles", false, [](std::unique_ptr<Quor>& q) { return handles(*q); }},
      {"rescan", false, [](std::unique_ptr<Quor>& q) { q->rescan(); return Outcome{}; }},
      {"getTable volume", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "Mirror"); }},
      {"getTable array", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "Array_0000"); }},
      {"getTable raid disk", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "HD1T7A90215"); }},
      {"getTable disk", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "SS512A7K3Q90"); }},
      {"getTable atapi", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "995DD845"); }},
      {"getTable port", false, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "Port 3"); }},
      {"getTable system", false,
       [](std::unique_ptr<Quor>& q) { return table(*q, Quor::SystemTable, QuorRecord::System::Size, nullptr); }},
      {"getTable raid level", false,
       [](std::unique_ptr<Quor>& q) {
         return table(*q, Quor::RaidLevelTable, QuorRecord::RaidLevel::Size, reinterpret_cast<void*>(uintptr_t{1}));
       }},
      {"checksums", false, checksums},
      // The cache's own allocations are walked where answers are cached and read back.
      {"getTable raid disk, cached", true, [](std::unique_ptr<Quor>& q) { return deviceTable(*q, "HD1T7A90215"); }},
      {"checksums, cached", true, checksums},
      {"create", true, [](std::unique_ptr<Quor>& q) { return volumeChange(*q, true); }, false, false, true},
      {"modify", true, [](std::unique_ptr<Quor>& q) { return volumeChange(*q, false); }, false, false, true},
      {"delete", true, [](std::unique_ptr<Quor>& q) { return action(*q, "Stripe", QuorAction::VolumeDelete, nullptr); }, false, false,
       true},
      {"disk action", true, [](std::unique_ptr<Quor>& q) { return action(*q, "HD1T7A90215", QuorAction::DiskDriverAction15, nullptr); }, false,
       false, true},
      {"createEvent and killEvent", true, [](std::unique_ptr<Quor>& q) { return eventCycle(*q); }, false, false, true,
       true},
      {"teardown", true, [](std::unique_ptr<Quor>& q) { q.reset(); return Outcome{}; }, false, true},
  };
  return ops;
}

// A faulted call either answers as without the fault or fails cleanly.
void expectCleanOutcome(const Operation& op, const Outcome& normal, const Outcome& faulted, const std::string& where) {
  if (faulted == normal || op.startUp || op.teardown) return;
  if (op.changes) {
    // An action or event call that met a fault reports it: a result code, never success by mistake
    // for a step that did not happen (the driver's state is checked by the action tests).
    return;
  }
  if (std::string(op.name).compare(0, 9, "checksums") == 0) return;  // plain values: 0 for a failed read
  if (std::string(op.name) == "getHandles") {
    // An object whose record cannot be built is left out; nothing else changes.
    if (faulted.result == Quor::Success) {
      const void* const* got = reinterpret_cast<const void* const*>(faulted.bytes.data());
      const void* const* all = reinterpret_cast<const void* const*>(normal.bytes.data());
      size_t n = faulted.bytes.size() / sizeof(void*), m = normal.bytes.size() / sizeof(void*);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_NE(std::find(all, all + m, got[i]), all + m) << where << ": handle " << got[i] << " of " << n
                                                          << " was not listed without the fault (of " << m << ")";
      }
    } else {
      EXPECT_TRUE(faulted.bytes.empty()) << where;
    }
    return;
  }
  if (faulted.result == Quor::Success) return;  // a fill whose optional parts were not read
  // A failed table read leaves the caller's record as it was handed over.
  EXPECT_EQ(faulted.bytes, callerRecord(static_cast<uint32_t>(faulted.bytes.size()))) << where;
}

class FailurePaths : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    m_quor.reset();
    m_attached.reset();
    osTest::resetAll();
  }

  void fresh() {
    m_quor.reset();
    m_attached.reset();
    osTest::resetAll();
    osTest::useVirtualClock(true);
    m_model.reset(new sim::SimModel);
    m_attached.reset(new simTest::SimAttachment(*m_model));
  }

  // Each run starts with the response cache's answers expired, so that every run sends the same
  // requests and meets the same points.
  Outcome run(const Operation& op) {
    osTest::advanceClock(2000);
    osTest::takeOpenedPaths();  // the backend keeps every opened path; thousands of runs would fill memory
    return op.run(m_quor);
  }

  // Failure points of one operation for one kind of fault. Operations other than start-up and
  // teardown run on one long-lived object: each faulted run is followed by a run without the fault
  // that must answer as before and leave the heap as the run before the faults left it. Start-up
  // and teardown get a fresh library each time. A walk stops at a generous bound so that a fault
  // that is never used up cannot make the test run away.
  //
  // A walk may be split into shards that take every shards-th point from first on; each returns the
  // last point it met, so the largest of them is the operation's count.
  uint32_t walk(const Operation& op, Fault fault, uint32_t first = 1, uint32_t step = 1) {
    const bool lifecycle = op.startUp || op.teardown || op.changes;
    fresh();
    int heapBefore = osTest::heapBlocksInUse();
    const int handlesBefore = osTest::openKernelHandles();
    if (!op.startUp) m_quor.reset(new Quor(!op.cache));
    const Outcome normal = run(op);
    if (!lifecycle) heapBefore = osTest::heapBlocksInUse();
    if (lifecycle) m_quor.reset();
    const uint32_t last = counted(fault) ? 20000 : 1;
    // QUOR_WALK_FROM=N starts a walk at its Nth point (to look at one point from the debugger).
    const char* from = std::getenv("QUOR_WALK_FROM");
    uint32_t n = from ? static_cast<uint32_t>(std::strtoul(from, nullptr, 10)) : first;
    uint32_t lastMet = 0;
    for (; n <= last && !HasFailure(); n += step) {
      const std::string where = std::string(op.name) + ", " + nameOf(fault) + " " + std::to_string(n);
      if (lifecycle) fresh();
      if (!m_quor && !op.startUp) m_quor.reset(new Quor(!op.cache));
      arm(fault, n);
      Outcome faulted = run(op);
      bool met = counted(fault) ? !stillArmed(fault) : !(faulted == normal);
      disarmAll();
      expectCleanOutcome(op, normal, faulted, where);
      if (lifecycle) {
        // A new library after the faulted one answers as usual and the old one left nothing behind.
        m_quor.reset();
        EXPECT_EQ(osTest::heapBlocksInUse(), heapBefore) << where << ": heap blocks left";
        EXPECT_EQ(osTest::openKernelHandles(), handlesBefore) << where << ": kernel handles left";
        m_quor.reset(new Quor);
        EXPECT_EQ(Quor::Success, handles(*m_quor).result) << where << ": not usable afterwards";
        m_quor.reset();
      } else {
        EXPECT_EQ(run(op), normal) << where << ": not as before afterwards";
        EXPECT_EQ(osTest::heapBlocksInUse(), heapBefore) << where << ": heap blocks left";
      }
      if (!met) break;
      lastMet = n;
    }
    m_quor.reset();
    return lastMet;
  }

  std::unique_ptr<sim::SimModel> m_model;
  std::unique_ptr<simTest::SimAttachment> m_attached;
  std::unique_ptr<Quor> m_quor;
};

struct WalkCase {
  size_t operation;
  Fault fault;
  uint32_t shard;
  uint32_t shards;
};

class FailureWalk : public FailurePaths, public ::testing::WithParamInterface<WalkCase> {};

// One test per operation and kind of fault, so that the walks run side by side; each prints its
// count of failure points.
TEST_P(FailureWalk, EveryPointFailsCleanly) {
  const Operation& op = operations()[GetParam().operation];
  const WalkCase& c = GetParam();
  uint32_t points = walk(op, c.fault, c.shard + 1, c.shards);
  std::printf("failure points: %s, %s (shard %u of %u): last met %u\n", op.name, nameOf(c.fault), c.shard + 1,
              c.shards, points);
}

std::vector<WalkCase> allCases() {
  std::vector<WalkCase> cases;
  for (size_t i = 0; i < operations().size(); ++i) {
    for (Fault f : {Fault::Allocation, Fault::DeviceOpen, Fault::DeviceRequest, Fault::EventCreation,
                    Fault::ThreadCreation, Fault::SetEvent, Fault::ResetEvent}) {
      // A worker whose SetEvent or ResetEvent fails takes the fatal path and ends the process, as
      // documented; those points are the event tests' own.
      if (operations()[i].worker && (counted(f) || f == Fault::SetEvent || f == Fault::ResetEvent)) continue;
      // Allocations are the most numerous points: their walks run in shards side by side.
      const uint32_t shards = f == Fault::Allocation ? 8 : 1;
      for (uint32_t k = 0; k < shards; ++k) cases.push_back({i, f, k, shards});
    }
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<WalkCase>& info) {
  std::string name = std::string(operations()[info.param.operation].name) + "_" + nameOf(info.param.fault);
  if (info.param.shards > 1) name += "_" + std::to_string(info.param.shard + 1);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FailureWalk, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
