// What a watcher's cycle (rescan, the enumeration of every object, then each object's record) costs
// grows with the topology, not with its square: the driver rows that the read contexts hand out in
// one cycle, counted on generated topologies of two sizes against the simulator's model as the
// kernel device. A lookup that walked every row per object would hand out about sixteen times the
// rows for four times the devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/scenarioGenerator.h"
#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/quor.h"
#include "src/readContext.h"
#include "support/simAttach.h"

namespace {

struct Cycle {
  uint32_t rows = 0;
  uint32_t objects = 0;
};

// One cold cycle (every kept answer aged past its lifetime) and one within the cache's lifetime.
std::vector<Cycle> cyclesOn(int devices) {
  osTest::resetAll();
  osTest::useVirtualClock(true);
  sim::SimModel model;
  std::string error;
  EXPECT_TRUE(model.loadScenario(benchScenario::generate(devices), error)) << error;
  simTest::SimAttachment attachment(model);
  Quor q;
  std::vector<Cycle> cycles;
  for (uint32_t stepMs : {2000u, 100u}) {
    osTest::advanceClock(stepMs);
    Cycle c;
    const uint32_t before = ReadContext::rowsHandedOut();
    q.rescan();
    std::vector<void*> handles(4096);
    unsigned long size = static_cast<unsigned long>(handles.size() * sizeof(void*));  // slots past the last stay null
    EXPECT_EQ(q.getHandles(handles.data(), &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu), Quor::Success);
    for (size_t i = 0; i < handles.size() && handles[i] != nullptr; ++i) {
      std::vector<uint8_t> record(QuorRecord::Device::Size, 0);
      QuorRecord::writeU32(record.data(), 0, QuorRecord::Device::Size);
      EXPECT_EQ(q.getTable(Quor::DeviceTable, record.data(), handles[i]), Quor::Success);
      ++c.objects;
    }
    c.rows = ReadContext::rowsHandedOut() - before;
    cycles.push_back(c);
  }
  osTest::resetAll();
  return cycles;
}

TEST(CycleRows, GrowWithTheTopologyNotItsSquare) {
  const std::vector<Cycle> small = cyclesOn(24), large = cyclesOn(96);
  for (size_t k = 0; k < small.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "cold" : "within the cache's lifetime");
    ASSERT_GT(small[k].rows, 0u);
    ASSERT_GT(large[k].objects, 2 * small[k].objects) << "every object listed and read";
    // Four times the devices: linear within a margin for the fixed part of a cycle is at most 6;
    // quadratic would be about 16.
    EXPECT_LE(double(large[k].rows) / small[k].rows, 6.0)
        << small[k].rows << " rows for " << small[k].objects << " objects, " << large[k].rows << " for "
        << large[k].objects;
  }
}

}  // namespace
