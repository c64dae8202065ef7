// The records the dispatcher writes for codes it does not know, through the public API against the
// simulator module, with every debug record captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/debugRecords.h"
#include "system/devobjs_support.h"

namespace {

TEST(ActionsLog, UnknownCodesAreLoggedWithTheirNumber) {
  // Before the first library object: the log settings are read once per process.
  osTest::resetAll();
  osTest::loadRegistryText(debugRecords::allLevelsRegistry());
  osTest::captureDebugOutput(true);
  Quor q;
  struct Case {
    const char* name;
    uint32_t action;
    const char* record;
  };
  const Case cases[] = {
      {"SS512A7K3Q90", 0x0FFF, "ASSERT - Unknown device action 4095"},
      {"SS512A7K3Q90", 0x1009, "WARNING - Unknown disk action 4105"},
      {"Mirror", 0x200F, "WARNING - Unknown volume action 8207"},
      {"Array_0000", 0x3002, "WARNING - Unknown array action 12290"},
      {"Port 0", 0x4001, "WARNING - Unknown port action 16385"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    void* h = q.getHandle(c.name);
    ASSERT_NE(h, nullptr);
    debugRecords::takeMessages();
    q.applyAction(h, c.action, nullptr);
    std::vector<std::string> messages = debugRecords::takeMessages();
    EXPECT_TRUE(debugRecords::contains(messages, c.record));
  }
}

}  // namespace
