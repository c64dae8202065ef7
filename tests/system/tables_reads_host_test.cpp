// What the table builder asks of the drivers, through the public API against the simulator module,
// with every debug record captured: a RAID disk whose row cannot be read, the system record of a
// controller outside RAID mode, and a volume whose name is not found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/debugRecords.h"
#include "system/devobjs_support.h"

namespace {

class TablesReads : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::loadRegistryText(debugRecords::allLevelsRegistry());
    osTest::captureDebugOutput(true);
  }
  void TearDown() override { osTest::resetAll(); }

  static size_t countOf(const std::vector<std::string>& messages, const std::string& text) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), text));
  }
};

}  // namespace

// In RAID mode a member disk whose row the driver fails to answer is not shown as a plain disk
// known only to the miniport: it would drop out of its array.
TEST_F(TablesReads, ARaidDiskWhoseRowCannotBeReadIsARefusedRecord) {
  Quor q(true);
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  uint32_t member = dm::N(q.getHandle("HD1T7A90215"));
  ASSERT_NE(0u, member);
  ASSERT_EQ(Quor::Success, dm::device(q, member).result);

  ASSERT_EQ(0, sim.control("fault {\"kind\": \"fail\", \"group\": 3, \"index\": 2}"));
  osTest::takeDebugOutput();
  dm::Record r = dm::device(q, member);
  EXPECT_EQ(Quor::TableReadFailed, r.result);
  std::vector<std::string> messages = debugRecords::takeMessages();
  EXPECT_EQ(1u, countOf(messages, "WARNING - Unable to get index for HD1T7A90215 into the ISM"));
  EXPECT_EQ(1u, countOf(messages, "WARNING - Unable to get atapi index for HD1T7A90215 into the MP"));
  EXPECT_EQ(0u, countOf(messages, "WARNING - Unable to get index for HD1T7A90215 into the MP"));

  ASSERT_EQ(0, sim.control("clearfaults"));
  EXPECT_EQ(Quor::Success, dm::device(q, member).result);
}

// With the miniport loaded the RAID driver is not asked whether it is there: outside RAID mode it
// does not answer, and each system record would cost a failing request and its warnings.
TEST_F(TablesReads, TheSystemRecordAsksTheRaidDriverOnlyWithoutTheMiniport) {
  ASSERT_TRUE(dm::useScenario("dm_ahci.json"));
  Quor q(true);
  osTest::takeDebugOutput();
  ASSERT_EQ(Quor::Success, dm::system(q).result);
  for (const std::string& message : debugRecords::takeMessages()) {
    EXPECT_EQ(std::string::npos, message.find("WARNING")) << message;
    EXPECT_EQ(std::string::npos, message.find("IOCTL code: 0xC3512010")) << message;
  }
}

// A volume name that the driver's rows no longer hold still reads the rows at index -1, and only
// the rows' own failures are logged.
TEST_F(TablesReads, AVolumeThatIsNotFoundIsReadAtIndexMinusOne) {
  Quor q(true);
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  uint32_t mirror = dm::N(q.getHandle("Mirror"));
  ASSERT_NE(0u, mirror);
  // The first volume row fails, so the name search ends without a match.
  ASSERT_EQ(0, sim.control("fault {\"kind\": \"fail\", \"group\": 2, \"index\": 0}"));
  osTest::takeDebugOutput();
  EXPECT_EQ(Quor::TableReadFailed, dm::device(q, mirror).result);
  std::vector<std::string> messages = debugRecords::takeMessages();
  EXPECT_EQ(2u, countOf(messages, "WARNING - Failed to get the volume table for the index requested -1"));
  for (const std::string& message : messages) EXPECT_EQ(std::string::npos, message.find("Unable to get ISM table"));
}
