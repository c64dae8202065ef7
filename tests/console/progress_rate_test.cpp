// The rate and time left of a rebuild or migration measured from the driver's progress readings:
// a first reading taken mid-way, progress that stands still, goes back, ends or changes operation,
// and the bytes each kind of operation covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/quor.h"
#include "tools/progressRate.h"

namespace {

// The progress counts in 1/10000 of the whole, so 4000 is 40 percent done, and the times are in
// seconds.
struct Step {
  double at;
  int32_t progress;  // -1: none runs
  const char* operation = "rebuild";
};

// The readings are fed in order and the estimate is asked for at now, which in each row is also
// the time of the last reading.
struct Case {
  const char* name;
  std::vector<Step> readings;
  double now;
  double bytesPerSecond;  // -1: not measured
  double secondsLeft;
};

// 1000 bytes for each 1/10000 of the operation: 100 steps a second are 100000 bytes a second.
constexpr uint64_t kBytes = 10000 * 1000;

// The rate is the progress over the time between moves. From 4000 to 5000 in 10 seconds is 100
// steps a second, so the 5000 left take 50 seconds, and 49 one second later. Once a standstill
// outlasts that span it becomes the divisor: 1000 steps over the 20 seconds from 110 to 130 give
// 50 a second, 100 seconds left counted from the last move, of which 20 are gone. Progress of
// 12000 is cut to 10000 before the rate is taken, or the last row would give 300000 bytes a
// second.
TEST(ProgressRate, MeasuresFromTheReadingsOfOneOperation) {
  const std::vector<Case> cases = {
      {"one reading, taken mid-way", {{100, 4000}}, 100, -1, -1},
      {"a first reading mid-way, then a move", {{100, 4000}, {110, 5000}}, 110, 100000, 50},
      {"coarse steps: standing still between moves", {{100, 4000}, {101, 4000}, {102, 4000}, {110, 5000}, {111, 5000}}, 111, 100000, 49},
      {"standing still for less than the span measured", {{100, 4000}, {110, 5000}, {115, 5000}}, 115, 100000, 45},
      {"standing still for longer lowers the rate", {{100, 4000}, {110, 5000}, {130, 5000}}, 130, 50000, 80},
      {"a progress that went back is a new operation", {{100, 4000}, {110, 5000}, {120, 1000}}, 120, -1, -1},
      {"and is measured from there", {{100, 4000}, {110, 5000}, {120, 1000}, {130, 2000}}, 130, 100000, 80},
      {"an operation that ended", {{100, 4000}, {110, 5000}, {120, -1}}, 120, -1, -1},
      {"the next one starts afresh", {{100, 4000}, {110, 5000}, {120, -1}, {130, 6000}}, 130, -1, -1},
      {"a migration after a rebuild", {{100, 4000}, {110, 5000, "migration"}}, 110, -1, -1},
      {"a clock that went back", {{100, 4000}, {90, 5000}}, 90, -1, -1},
      {"at the end", {{100, 9000}, {110, 10000}}, 110, 100000, 0},
      {"a progress beyond the whole is the whole", {{100, 9000}, {110, 12000}}, 110, 100000, 0},
  };
  for (const Case& c : cases) {
    rate::Marks m;
    // Each call gets the marks the one before returned, so the order of the readings matters. A
    // reading of -1 goes in with an empty operation name, which drops what was measured.
    for (const Step& s : c.readings) m = rate::next(m, s.progress < 0 ? "" : s.operation, kBytes, {s.at, s.progress});
    rate::Estimate e = rate::estimate(m, c.now);
    EXPECT_DOUBLE_EQ(c.bytesPerSecond, e.bytesPerSecond) << c.name;
    EXPECT_DOUBLE_EQ(c.secondsLeft, e.secondsLeft) << c.name;
  }
  // Another size is another operation.
  rate::Marks m = rate::next(rate::Marks(), "rebuild", kBytes, {100, 4000});
  // Name and progress would continue the first reading, but the doubled size makes this one a
  // first reading again, with no rate yet.
  EXPECT_FALSE(rate::estimate(rate::next(m, "rebuild", 2 * kBytes, {110, 5000}), 110).known());
}

// The size travels in the raw record, while level and member count come from the JSON and state
// and progress from the object itself, so all of them must be filled.
rate::Operation operationOf(const char* state, const char* level, uint32_t members, uint32_t sizeMb, int32_t progress = 4000) {
  mon::Object o;
  o.kind = QuorKind::Volume;
  o.state = state;
  o.progress = progress;
  o.record.assign(QuorRecord::Device::Size, 0);
  QuorRecord::writeU32(o.record.data(), QuorRecord::Device::objectKind, QuorKind::Volume);
  QuorRecord::writeU32(o.record.data(), QuorRecord::Device::volumeSizeMb, sizeMb);
  o.json = {{"level", level}, {"member_count", members}};
  return rate::operationOf(o);
}

// With 1200 MiB, raid1 keeps the whole volume on each member, raid5 of 4 spreads it over 3 data
// members (400), raid10 of 4 over 2 (600) and raid6 of 5 over 3 (400).
TEST(ProgressRate, ARebuildCoversTheVolumesPartOnOneMemberAMigrationTheVolume) {
  const uint64_t mib = 1024 * 1024;
  struct Row {
    const char* state;
    const char* level;
    uint32_t members;
    const char* operation;
    uint64_t bytes;
  } rows[] = {
      {"rebuilding", "raid1", 2, "rebuild", 1200 * mib},   {"rebuilding", "raid5", 4, "rebuild", 400 * mib},
      {"rebuilding", "raid10", 4, "rebuild", 600 * mib},   {"rebuilding", "raid6", 5, "rebuild", 400 * mib},
      {"migrating", "raid5", 4, "migration", 1200 * mib},  {"degraded", "raid1", 2, "", 1200 * mib},
  };
  for (const Row& r : rows) {
    rate::Operation op = operationOf(r.state, r.level, r.members, 1200);
    EXPECT_EQ(r.operation, op.operation) << r.state << " " << r.level;
    // Without an operation the size has no meaning, so the degraded row's bytes are not compared.
    if (op.operation.empty()) continue;
    EXPECT_EQ(r.bytes, op.bytes) << r.state << " " << r.level;
  }
  EXPECT_EQ("", operationOf("rebuilding", "raid1", 2, 1200, -1).operation);  // a progress that cannot be read
}

TEST(ProgressRate, TheVolumesJsonHoldsTheEstimateBesideTheProgress) {
  out::Json v = {{"name", "Mirror"}, {"progress_percent", 40.0}, {"sync", "none"}};
  rate::Estimate e;
  e.bytesPerSecond = 1048576;
  e.secondsLeft = 90.4;
  rate::putInto(v, e);
  // The seconds are written whole, 90.4 as 90, and the text then rounds 90 seconds up to 2
  // minutes.
  EXPECT_EQ(R"({"name":"Mirror","progress_percent":40.0,"rate_bytes_per_second":1048576,"seconds_left":90,"sync":"none"})", v.dump());
  EXPECT_EQ("1.0 MiB/s, 2 min left", rate::text(rate::estimateIn(v), false));
  // An estimate with nothing measured has to replace the earlier numbers with null, so that an old
  // rate is not shown as a current one.
  rate::putInto(v, rate::Estimate());
  EXPECT_TRUE(v["rate_bytes_per_second"].is_null() && v["seconds_left"].is_null());
  EXPECT_EQ("measuring", rate::text(rate::estimateIn(v), false));
}

}  // namespace
