// Within one public call the library sends no driver request twice: every lookup of an enumeration,
// a rescan or a device record walks one snapshot of the inventory and of the RAID rows. Counted at
// the simulator module without the response cache, which would hide repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

typedef uint32_t(OS_WINAPI* RequestCountFn)();
typedef uint32_t(OS_WINAPI* DistinctCountFn)(int mode);

struct Counters {
  Counters() : module(os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str())) {
    if (module == nullptr) return;
    requests = reinterpret_cast<RequestCountFn>(os::GetProcAddress(module, "simRequestCount"));
    distinct = reinterpret_cast<DistinctCountFn>(os::GetProcAddress(module, "simDistinctRequestCount"));
  }
  ~Counters() {
    if (distinct != nullptr) distinct(-1);
    if (module != nullptr) os::FreeLibrary(module);
  }
  // Requests and distinct requests of one call.
  std::pair<uint32_t, uint32_t> of(const std::function<void()>& call) {
    distinct(1);
    const uint32_t before = requests();
    call();
    return {requests() - before, distinct(0)};
  }

  os::Module module;
  RequestCountFn requests = nullptr;
  DistinctCountFn distinct = nullptr;
};

TEST(CallSnapshot, NoPublicCallRepeatsARequest) {
  Quor q(true);
  Counters counters;
  ASSERT_TRUE(counters.requests != nullptr && counters.distinct != nullptr);

  auto rescan = counters.of([&] { q.rescan(); });
  EXPECT_GT(rescan.second, 0u);
  EXPECT_EQ(rescan.first, rescan.second) << "rescan";

  std::vector<uint32_t> all;
  auto enumeration = counters.of([&] {
    unsigned long size = 0;
    q.getHandles(nullptr, &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  });
  EXPECT_EQ(enumeration.first, enumeration.second) << "getHandles";

  all = dm::handles(q, QuorKind::All);
  ASSERT_EQ(all.size(), 14u);
  for (uint32_t handle : all) {
    dm::Record record;
    auto fill = counters.of([&] { record = dm::device(q, handle); });
    EXPECT_EQ(record.result, 0u) << handle;
    EXPECT_EQ(fill.first, fill.second) << "the record of handle " << handle;
  }
}

}  // namespace
