// The RAID change checksums through the public API: each is the checksum of the summary text of
// the volume and disk rows, so the tests form those texts from the scenario and compare.
#include <gtest/gtest.h>

#include <string>

#include "system/devobjs_support.h"

namespace {

TEST(RaidCrcChecksumRoutine, MatchesItsDefinition) {
  EXPECT_EQ(0xFB4670CFu, dm::checksum("abc"));
  EXPECT_EQ(0u, dm::checksum(""));
}

TEST(RaidCrc, OneVolumeAndOneDisk) {
  ASSERT_TRUE(dm::useScenario("dm_raidcrc.json"));
  Quor q;
  // Volume Vol1 in state 0; disk S1 on port 2 in array 0 with the state 0x10.
  EXPECT_EQ(dm::checksum("Vol1|\nS1/2/0/16|\n"), q.getRaidCrc());
  EXPECT_EQ(dm::checksum("Vol10\nS1201616\n"), q.getRaidStateCrc());
}

TEST(RaidCrc, DefaultTopology) {
  Quor q;
  // Volumes by index, then disk rows by index: two pass-through disks (state 0x50, no array) and
  // the two members of array 0 (state 0x30). The RAID driver knows the 3000G disk by 16 characters.
  std::string config =
      "Mirror|\nStripe|\n"
      "SS512A7K3Q90/0/-1/16|\nHX3T0D2K1A7M55QW/1/-1/16|\nHD1T7A90215/3/0/16|\nHD1T5B40388/4/0/16|\n";
  std::string state =
      "Mirror0\nStripe0\n"
      "SS512A7K3Q900-11680\nHX3T0D2K1A7M55QW1-11680\nHD1T7A90215301648\nHD1T5B40388401648\n";
  EXPECT_EQ(dm::checksum(config), q.getRaidCrc());
  EXPECT_EQ(dm::checksum(state), q.getRaidStateCrc());
}

// A state flag other than bit 4 is no configuration change: only the state checksum moves.
TEST(RaidCrc, StateOnlyChangeMovesOnlyTheStateChecksum) {
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  Quor q(true);  // every read reaches the simulator
  unsigned long config = q.getRaidCrc(), state = q.getRaidStateCrc();
  ASSERT_EQ(0, sim.control("smart 3 on"));  // bit 9 of the disk on port 3
  EXPECT_EQ(config, q.getRaidCrc());
  EXPECT_NE(state, q.getRaidStateCrc());
  EXPECT_EQ(dm::checksum("Mirror0\nStripe0\n"
                         "SS512A7K3Q900-11680\nHX3T0D2K1A7M55QW1-11680\nHD1T7A902153016560\nHD1T5B40388401648\n"),
            q.getRaidStateCrc());

  // A disk that goes away is a configuration change; a new one on another port is another.
  ASSERT_EQ(0, sim.control("smart 3 off"));
  ASSERT_EQ(state, q.getRaidStateCrc());
  ASSERT_EQ(0, sim.control("unplug 0"));
  unsigned long unplugged = q.getRaidCrc();
  EXPECT_NE(config, unplugged);
  EXPECT_NE(state, q.getRaidStateCrc());
  ASSERT_EQ(0, sim.control("plug 7 {\"model\":\"NEW DISK\",\"serial\":\"NEW7\",\"sectors\":4000000}"));
  EXPECT_EQ(dm::checksum("Mirror|\nStripe|\nHX3T0D2K1A7M55QW/1/-1/16|\nHD1T7A90215/3/0/16|\nHD1T5B40388/4/0/16|\n"
                         "NEW7/7/-1/16|\n"),
            q.getRaidCrc());
}

TEST(RaidCrc, NoRaidDriverGivesZero) {
  ASSERT_TRUE(dm::useScenario("dm_ahci.json"));
  Quor q;
  EXPECT_EQ(0u, q.getRaidCrc());
  EXPECT_EQ(0u, q.getRaidStateCrc());
}

}  // namespace
