// The action dispatcher built by hand against the simulator's model attached as the kernel device,
// for what the public API cannot set up: start-up goes on when one component could not be made.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quor.h"
#include "src/quorActions.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"
#include "support/simAttach.h"

namespace {

namespace R = QuorRecord::VolumeChange;

// Without device objects nothing rescans after an action; create and modify still run to their
// result instead of calling through the missing component.
TEST(QuorActionsWithoutDeviceObjects, CreateAndModifyStillRunToTheirResult) {
  osTest::resetAll();
  osTest::useVirtualClock(true);
  sim::SimModel model;
  {
    simTest::SimAttachment attachment(model);
    DevIO devio(true);
    Mport mp;
    RaidIsm ism;
    DevList handles;
    QuorTables tables(&ism, &mp, &handles);
    QuorActions actions(&ism, &mp, &handles, nullptr, &tables);
    handles.add("Mirror", KindVolume, true);

    std::vector<uint8_t> create(R::Size, 0);
    QuorRecord::writeU32(create.data(), R::raidLevelBit, 1);
    EXPECT_EQ(actions.apply(nullptr, QuorAction::VolumeCreate, create.data()), Quor::TooFewMembers);

    std::vector<uint8_t> rename(R::Size, 0);
    QuorRecord::writeU32(rename.data(), R::firstHandle, handles.find("Mirror"));
    QuorRecord::writeU32(rename.data(), R::raidLevelBit, 1);
    const char name[] = "Twin";
    std::copy(name, name + sizeof(name), rename.begin() + R::volumeName);
    EXPECT_EQ(actions.apply(nullptr, QuorAction::VolumeModify, rename.data()), Quor::Success);
    EXPECT_EQ(ism.volume().FindVolumeByName("Twin"), 0);
  }
  osTest::resetAll();
}

}  // namespace
