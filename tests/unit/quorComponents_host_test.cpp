// The action dispatcher's and the event manager's constructors: a null component is reported once
// and kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/hostControl.h"
#include "src/quor.h"
#include "src/quorActions.h"
#include "src/quorEvents.h"
#include "support/debugRecords.h"

namespace {

// Makes a pointer that is not null but has no object behind it. It serves for null checks and for
// storing; reading through it would be undefined, so it suits constructors that only look at the
// pointer's value.
template <typename T>
T* fake(uintptr_t value) {
  return reinterpret_cast<T*>(value);
}

}  // namespace

// The two constructors take the same five components in different orders. Three of the five
// objects lack something, and each must give one message: one null among five is enough, and five
// nulls still count once.
TEST(QuorComponents, NullPointersAreReportedOncePerConstruction) {
  debugRecords::captureAll();
  QuorActions complete(fake<RaidIsm>(0x10), fake<Mport>(0x20), fake<DevList>(0x30), fake<QuorDevObjs>(0x40),
                       fake<QuorTables>(0x50));
  QuorEvents events(fake<DevList>(0x30), fake<QuorDevObjs>(0x40), fake<QuorTables>(0x50), fake<RaidIsm>(0x10),
                    fake<Mport>(0x20));
  EXPECT_TRUE(debugRecords::takeMessages().empty());

  QuorActions missingTables(fake<RaidIsm>(0x10), fake<Mport>(0x20), fake<DevList>(0x30), fake<QuorDevObjs>(0x40),
                            nullptr);
  QuorActions allMissing(nullptr, nullptr, nullptr, nullptr, nullptr);
  QuorEvents missingMport(fake<DevList>(0x30), fake<QuorDevObjs>(0x40), fake<QuorTables>(0x50), fake<RaidIsm>(0x10),
                          nullptr);
  EXPECT_EQ(debugRecords::takeMessages(),
            std::vector<std::string>(3, "ASSERT - Failed to provide valid pointers"));
  osTest::resetAll();
}

// With all components null, the calls must return error codes and never reach through the
// pointers.
TEST(QuorComponents, NotYetBuiltOperationsFail) {
  QuorActions actions(nullptr, nullptr, nullptr, nullptr, nullptr);
  QuorEvents events(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(actions.apply(nullptr, QuorAction::VolumeDriverAction2, nullptr), Quor::Failure);
  // A worker over missing components would crash on its own thread: nothing is registered.
  EXPECT_EQ(events.createEvent(1, 4, nullptr, nullptr, 0), Quor::Failure);
  // EventNotFound also shows that the refused createEvent left no entry behind for id 1.
  EXPECT_EQ(events.killEvent(1), Quor::EventNotFound);
}
