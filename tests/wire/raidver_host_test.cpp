// The version check against a controller model and registry overrides. Every test is a process of
// its own, so each one runs the once-per-process check afresh.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/raidVer.h"
#include "support/fakeRaidController.h"
#include "support/raidVersionRecords.h"

using fakeraid::FakeRaidController;
using fakeraid::hasRecord;
using fakeraid::get32;
using verrec::get16;

namespace {

// Drives the library's version check from both ends: a controller model supplies the driver's
// answers and a registry text supplies the overrides, and the resulting 26-byte records are
// compared byte by byte. A test first sets the driver's version1 and version2 and loads the
// registry, and only then constructs a RaidVer, because the constructor runs the check and later
// changes no longer reach the records. Records 0 and 1 hold the answers to requests 1 and 2, 2 the
// library's own limits, 3 the controller's preset, and 4 what they allow together.
class RaidVerWire : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::captureDebugOutput(true);
    driver.miniport = true;
    driver.pciDeviceId = ControllerId::Model5;
    driver.attach();
  }
  void TearDown() override { osTest::resetAll(); }

  // The assertion is inside a helper, so a registry text that fails to load marks the test as
  // failed but does not stop it.
  void registry(const std::string& values) { ASSERT_TRUE(osTest::loadRegistryText(fakeraid::registryWithLog(values))); }

  // Copies the bytes so that whole records can be compared by value. The index must be one that
  // record() knows, since for 5 it returns null.
  static std::vector<uint8_t> rec(const RaidVer& v, uint32_t n) { return {v.record(n), v.record(n) + 26}; }

  FakeRaidController driver;
};

// Request 1 fills record 0 and request 2 fills record 1. A request is 35 bytes long: the type at
// 0, the record size 26 at 4, and 27 zero bytes from 8 on.
TEST_F(RaidVerWire, BothRequestsUseTheDocumentedLayoutAndGoodAnswersAreKept) {
  registry("");
  driver.version1 = verrec::make({});
  verrec::Fields second;
  // Gives the second answer a number of its own, so that swapped records, or both filled from one
  // answer, would show in the comparisons below.
  second.numbers[3] = 99;
  driver.version2 = verrec::make(second);

  RaidVer ver;
  ASSERT_EQ(driver.versionRequests.size(), 2u);
  for (uint32_t type = 1; type <= 2; ++type) {
    const std::vector<uint8_t>& req = driver.versionRequests[type - 1];
    ASSERT_EQ(req.size(), 35u);
    EXPECT_EQ(get32(req.data(), 0), type);
    EXPECT_EQ(get32(req.data(), 4), 26u);
    for (int i = 8; i < 35; ++i) EXPECT_EQ(req[i], 0) << i;
  }
  EXPECT_EQ(rec(ver, 0), driver.version1);
  EXPECT_EQ(rec(ver, 1), driver.version2);

  // Combined: the driver allows 0x3F and 8 members, the preset 0x17 and 6, the library 0x37 and 6.
  const uint8_t* combined = ver.record(4);
  // The level masks are ANDed, 0x3F & 0x17 & 0x37 = 0x17, while the member limits at 20 and 22
  // take the smallest value, min(8, 6, 6) = 6.
  EXPECT_EQ(get16(combined, 16), 0x17);
  EXPECT_EQ(get16(combined, 18), 126);
  EXPECT_EQ(get16(combined, 20), 6);
  EXPECT_EQ(get16(combined, 22), 6);
  EXPECT_EQ(combined[24], 2);
  EXPECT_EQ(combined[25], 4);
  EXPECT_EQ(combined[14], 26);
  EXPECT_EQ(combined[15], 0xFF);
  EXPECT_EQ(get32(combined, 0), 0u);
  EXPECT_EQ(RaidVer::driverMaxMembers(), 6u);
}

// Without an answer, records 0 and 1 both become the generic record: version bytes 1 and 0xFF,
// level mask 1 and two members. Its low limits then decide the combined record, here min(2, 6, 6)
// = 2 members.
TEST_F(RaidVerWire, NoDriverWithAKnownPreset) {
  registry("");
  RaidVer ver;  // the model answers no version request
  std::vector<uint8_t> generic = rec(ver, 0);
  EXPECT_EQ(generic[4], 1);
  EXPECT_EQ(generic[5], 0xFF);
  EXPECT_EQ(get16(generic.data(), 16), 1);
  EXPECT_EQ(get16(generic.data(), 20), 2);
  EXPECT_EQ(rec(ver, 1), generic);

  uint8_t preset[26];
  RaidVer::presetRecord(ControllerId::Model5, preset);
  EXPECT_EQ(0, std::memcmp(ver.record(3), preset, 26));
  EXPECT_EQ(get16(ver.record(2), 6 + 6), 1012);

  const uint8_t* combined = ver.record(4);
  EXPECT_EQ(get16(combined, 16), 1);  // 1 & 0x17 & 0x37
  EXPECT_EQ(get16(combined, 20), 2);
  EXPECT_EQ(combined[24], 1);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - version ioctl failed"));
}

// Both driver answers are good here, but the controller cannot be identified, so record 3 gets the
// generic version bytes and zeros from byte 20 on. As the smallest limit wins, min(8, 6, 0) = 0,
// the combined record allows no members at all.
TEST_F(RaidVerWire, UnreadableControllerGivesZeroLimits) {
  registry("");
  driver.miniport = false;
  driver.version1 = verrec::make({});
  driver.version2 = verrec::make({});
  RaidVer ver;
  EXPECT_EQ(ver.record(3)[4], 1);
  EXPECT_EQ(ver.record(3)[5], 0xFF);
  for (int i = 20; i < 26; ++i) EXPECT_EQ(ver.record(3)[i], 0) << i;
  EXPECT_EQ(get16(ver.record(4), 20), 0);
  EXPECT_EQ(ver.record(4)[24], 0);
}

// A driver record of 20 bytes ends just before the member limit at offset 20. Bytes 20 to 25 are
// taken from the preset, and the length is raised to 26.
TEST_F(RaidVerWire, ShortRecordIsCompletedFromThePreset) {
  registry("");
  verrec::Fields shortOne;
  shortOne.length = 20;
  shortOne.maxMembers = 0x9999;  // beyond the length: not the driver's
  shortOne.volumesPerArray = 0x99;
  driver.version1 = verrec::make(shortOne);
  driver.version2 = verrec::make({});

  RaidVer ver;
  const uint8_t* r = ver.record(0);
  // The two comparisons leave out bytes 14 and 15. Byte 14 is the length, which changes from 20 to
  // 26, and 15 is the one byte left free to bring the sum of all 26 back to zero.
  EXPECT_EQ(0, std::memcmp(r, driver.version1.data(), 14)) << "the driver's first bytes stay";
  EXPECT_EQ(0, std::memcmp(r + 16, driver.version1.data() + 16, 4));
  EXPECT_EQ(r[14], 26);
  EXPECT_EQ(get16(r, 16), 0x3F);
  uint8_t preset[26];
  RaidVer::presetRecord(ControllerId::Model5, preset);
  EXPECT_EQ(0, std::memcmp(r + 20, preset + 20, 6));
  EXPECT_EQ(verrec::byteSum(r, 26), 0u);
  EXPECT_FALSE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Calculated checksum is invalid"));
}

// Two different grounds for rejection lead to the same record: an answer with the no-data version
// bytes 1 and 0xFF although its checksum is right, and an answer with plausible contents whose
// bytes do not sum to zero.
TEST_F(RaidVerWire, RejectedAnswersBecomeTheGenericRecord) {
  registry("");
  verrec::Fields noData;
  noData.version0 = 1;
  noData.version1 = 0xFF;  // checksum still right
  driver.version1 = verrec::make(noData);
  verrec::Fields badSum;
  badSum.fixChecksum = false;
  badSum.levelMask = 0x3E;
  driver.version2 = verrec::make(badSum);
  // Guards the premise: if the sum happened to come out as zero, the second answer would no longer
  // stand for a bad checksum.
  ASSERT_NE(verrec::byteSum(driver.version2.data(), 26), 0u);

  RaidVer ver;
  EXPECT_EQ(ver.record(0)[5], 0xFF);
  EXPECT_EQ(get16(ver.record(0), 16), 1);
  EXPECT_EQ(get16(ver.record(0), 20), 2);
  EXPECT_EQ(rec(ver, 1), rec(ver, 0));
}

// Fixes the contract of requestVersion. An answer without signature returns 13 and zeroes the
// output, a good one returns 0 and copies the record, and a request that fails leaves the output
// as it was. Types other than 1 and 2 return 5 without reaching the driver.
TEST_F(RaidVerWire, AnswerWithoutSignature) {
  registry("");
  verrec::Fields unsigned_;
  unsigned_.signature = false;
  driver.version1 = verrec::make(unsigned_);
  driver.version2 = verrec::make({});
  RaidVer ver;
  uint8_t out[26];
  // The fill pattern tells a buffer that was zeroed from one that was never written.
  std::memset(out, 0x55, sizeof(out));
  EXPECT_EQ(ver.requestVersion(1, out), 13u);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  EXPECT_EQ(ver.record(0)[5], 0xFF) << "replaced by the generic record";

  EXPECT_EQ(ver.requestVersion(2, out), 0u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 26), driver.version2);
  size_t sent = driver.versionRequests.size();
  EXPECT_EQ(ver.requestVersion(3, out), 5u);
  EXPECT_EQ(ver.requestVersion(0, out), 5u);
  EXPECT_EQ(driver.versionRequests.size(), sent);

  driver.version2.clear();
  std::memset(out, 0x55, sizeof(out));
  EXPECT_NE(ver.requestVersion(2, out), 0u);
  EXPECT_EQ(out[0], 0x55) << "a failed request leaves the record alone";
}

TEST_F(RaidVerWire, LevelMaskOverrideOnlyPassesWhatEveryRecordAllows) {
  // The driver allows bit 3 ("1E"), the "AV" override opens the library's record to 0x3F, but the
  // preset (0x17) does not allow bit 3.
  verrec::Fields all;
  all.levelMask = 0x3F;
  driver.version1 = verrec::make(all);
  driver.version2 = verrec::make(all);
  registry(verrec::regBinary("AV", verrec::make(all)));
  RaidVer ver;
  EXPECT_EQ(get16(ver.record(2), 16), 0x3F);
  EXPECT_EQ(get16(ver.record(4), 16), 0x17);
  EXPECT_EQ(get16(ver.record(4), 16) & 0x08, 0);
}

// With HV replaced as well, the preset's 0x17 no longer takes part, and all contributing masks are
// 0x3F. Together with the test above this shows that one dissenting record is enough to clear a
// bit.
TEST_F(RaidVerWire, LevelMaskOverrideWithEveryRecordAgreeing) {
  verrec::Fields all;
  all.levelMask = 0x3F;
  driver.version1 = verrec::make(all);
  driver.version2 = verrec::make(all);
  registry(verrec::regBinary("AV", verrec::make(all)) + verrec::regBinary("HV", verrec::make(all)));
  RaidVer ver;
  EXPECT_EQ(get16(ver.record(4), 16), 0x3F);
}

// An override goes into its record without the signature, version and checksum tests that a driver
// answer has to pass. A short one is padded with zeros to 26 bytes, not completed from the preset
// as a short driver answer is.
TEST_F(RaidVerWire, OverridesReplaceRecordsAsTheyStandAndNamesMatchExactly) {
  verrec::Fields od;
  od.signature = false;  // an override is not checked
  od.version0 = 1;
  od.version1 = 0xFF;
  od.maxMembers = 300;
  od.fixChecksum = false;
  std::vector<uint8_t> hv = verrec::make(od);
  std::vector<uint8_t> shortValue(hv.begin(), hv.begin() + 10);
  // "ov" in another case is not the override "OV".
  registry("\"ov\"=hex:01,02\n" + verrec::regBinary("HV", hv) + verrec::regBinary("DV", shortValue) +
           "\"AVX\"=hex:03\n");
  RaidVer ver;
  EXPECT_EQ(ver.record(0)[5], 0xFF) << "no driver answer and no override: generic";
  EXPECT_EQ(rec(ver, 3), hv);
  std::vector<uint8_t> padded = shortValue;
  padded.resize(26, 0);
  EXPECT_EQ(rec(ver, 1), padded);
  EXPECT_EQ(get16(ver.record(2), 16), 0x37) << "AVX is not AV";

  uint8_t out[26];
  std::memset(out, 0x77, sizeof(out));
  // A name that is not found returns 259 and leaves the buffer alone. The lower-case value is
  // found under its own spelling, and its two bytes are followed by zeros.
  EXPECT_EQ(ver.readVersionOverride("OV", out), 259u);
  EXPECT_EQ(out[0], 0x77);
  EXPECT_EQ(ver.readVersionOverride("ov", out), 0u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);
}

// A missing key returns 2, which differs from the 259 for a key that exists without the value.
TEST_F(RaidVerWire, MissingSettingsKey) {
  ASSERT_TRUE(osTest::loadRegistryText("REGEDIT4\n"));
  RaidVer ver;
  uint8_t out[26] = {};
  EXPECT_EQ(ver.readVersionOverride("OV", out), 2u);
}

// The member limits placed in the four overrides OV, DV, HV and AV, and the limit expected in the
// combined record.
struct MemberCase {
  uint16_t ov, dv, hv, av;
  uint16_t combined;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from RaidVerWire.
class RaidVerMembers : public RaidVerWire, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(RaidVerMembers, CombinedMaximumKeepsTheLowEightBits) {
  const MemberCase& c = GetParam();
  // Sets the limits at offsets 20 and 22 to the same value, so that one expected number serves for
  // both.
  auto with = [](uint16_t members) {
    verrec::Fields f;
    f.maxMembers = members;
    f.secondLimit = members;
    return verrec::make(f);
  };
  registry(verrec::regBinary("OV", with(c.ov)) + verrec::regBinary("DV", with(c.dv)) +
           verrec::regBinary("HV", with(c.hv)) + verrec::regBinary("AV", with(c.av)));
  RaidVer ver;
  EXPECT_EQ(get16(ver.record(4), 20), c.combined);
  EXPECT_EQ(get16(ver.record(4), 22), c.combined);
  EXPECT_EQ(RaidVer::driverMaxMembers(), c.combined);
}

// In the first case DV alone holds the small limit, so 5 shows that it takes part. In the second
// the smallest limit is 300 = 0x12C, whose low byte is 0x2C = 44. The third stays below 256 and
// passes unchanged.
INSTANTIATE_TEST_SUITE_P(Limits, RaidVerMembers,
                         ::testing::Values(MemberCase{300, 5, 300, 300, 5}, MemberCase{300, 400, 300, 300, 44},
                                           MemberCase{6, 6, 6, 6, 6}));

// A second RaidVer shares the results of the first. With version1 emptied, a repeated check would
// turn record 0 into the generic one and lower the member limit from 6 to 2.
TEST_F(RaidVerWire, TheCheckRunsOncePerProcess) {
  registry("");
  driver.version1 = verrec::make({});
  driver.version2 = verrec::make({});
  RaidVer first;
  ASSERT_EQ(driver.versionRequests.size(), 2u);
  driver.version1.clear();  // a later check would now see no driver
  RaidVer second;
  EXPECT_EQ(RaidVer::driverMaxMembers(), 6u);
  EXPECT_EQ(driver.versionRequests.size(), 2u);
  for (uint32_t n = 0; n < RaidVer::kRecordCount; ++n) EXPECT_EQ(0, std::memcmp(first.record(n), second.record(n), 26));
  EXPECT_EQ(second.record(5), nullptr);
}

}  // namespace
