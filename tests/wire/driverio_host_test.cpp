// DriverIO on the wire: the bytes of each request form, and what the caller gets back from answers
// of every length.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "src/driverIo.h"
#include "support/fakeRaidController.h"

using fakeraid::FakeRaidController;
using fakeraid::get32;
using fakeraid::Seen;
using fakeraid::put32;

namespace {

// DriverIO calls run against a fake controller, and the checks cover both ends: the request the
// driver recorded, and the caller's buffer, byte count and log records afterwards. A request is a
// 52-byte header of 13 words followed by the caller's data, and complete answers have the same
// length, so sizes and byte counts here include the header. The simulated platform is reset around
// each test. Within a test driver.requests keeps growing, so its size tells whether a call reached
// the driver.
class DriverIoWire : public ::testing::Test {
 protected:
  // The reset comes first because it would undo the registry text, log capture and attachment that
  // follow. The members, io included, are already constructed when this runs.
  void SetUp() override {
    osTest::resetAll();
    osTest::loadRegistryText(fakeraid::registryWithLog());
    osTest::captureDebugOutput(true);
    driver.setCounts(1, 2, 3);
    driver.attach();
  }
  // This runs before the members are destroyed, so the platform is reset while driver still
  // exists.
  void TearDown() override { osTest::resetAll(); }

  FakeRaidController driver;
  DriverIO io;
};

TEST_F(DriverIoWire, GetGroupOfConfigSendsHeaderAndRecordLength) {
  uint8_t record[208] = {};
  // The first word of a record holds its own size and travels as the first data word, at byte 52
  // of the request.
  put32(record, 0, 208);
  uint32_t br = 0;
  ASSERT_TRUE(io.GetGroup(record, 1, 0, 0, 0, 0, 208, &br));

  ASSERT_EQ(driver.requests.size(), 1u);
  const Seen& s = driver.requests[0];
  EXPECT_EQ(s.inSize, 260u);
  EXPECT_EQ(s.outSize, 260u);
  // Word 1 is the group, word 8 the field (all ones for a whole group), word 9 is 0 for a read and
  // word 11 is the data length.
  const uint32_t expected[13] = {52, 1, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 52, 208, 0};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(s.word(4 * i), expected[i]) << "header word at " << 4 * i;
  EXPECT_EQ(s.word(52), 208u);
  for (uint32_t i = 56; i < 260; ++i) ASSERT_EQ(s.bytes[i], 0) << i;

  EXPECT_EQ(br, 260u);
  EXPECT_EQ(get32(record, 8), 2u);  // the driver's disk count came back
  EXPECT_EQ(get32(record, 176), 3u);
}

TEST_F(DriverIoWire, RowReadCarriesIndexes) {
  // The two keys return as the first and second index; the row's text starts at byte 4, after the
  // size word.
  driver.addMember(4, 7, "MEMBER");
  uint8_t row[20] = {};
  put32(row, 0, 20);
  uint32_t br = 0;
  ASSERT_TRUE(io.GetGroup(row, 6, 4, 7, 0, 0, 20, &br));
  const Seen& s = driver.requests.back();
  EXPECT_EQ(s.group(), 6u);
  EXPECT_EQ(s.index0(), 4u);
  EXPECT_EQ(s.index1(), 7u);
  EXPECT_EQ(0, std::memcmp(row + 4, "MEMBER", 6));
}

TEST_F(DriverIoWire, SetFieldOfTriggerSends56BytesAndClearsTheCache) {
  DevIO facade(false);  // keeps the response cache alive across the calls, as the facade does
  uint8_t record[208] = {};
  uint32_t br = 0;
  put32(record, 0, 208);
  ASSERT_TRUE(io.GetGroup(record, 1, 0, 0, 0, 0, 208, &br));
  // The first answer overwrote the record, which is itself part of the request. Restoring the same
  // bytes makes the second request identical, as a cache hit needs.
  std::memset(record, 0, sizeof(record));
  put32(record, 0, 208);
  ASSERT_TRUE(io.GetGroup(record, 1, 0, 0, 0, 0, 208, &br));
  ASSERT_EQ(driver.requests.size(), 1u) << "the identical read should come from the cache";

  uint8_t trigger[4];
  put32(trigger, 0, 5);
  ASSERT_TRUE(io.SetField(trigger, 1, 42, 0, 0, 0, 0, 4));
  ASSERT_EQ(driver.requests.size(), 2u);
  const Seen& w = driver.requests[1];
  EXPECT_EQ(w.inSize, 56u);
  // Compared with a read, word 9 is now 1 and word 8 names the field. The value 5 follows the
  // header as word 13, giving 52 + 4 = 56 bytes.
  const uint32_t expected[14] = {52, 1, 0, 0, 0, 0, 0, 0, 42, 1, 52, 4, 0, 5};
  for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(w.word(4 * i), expected[i]) << "word at " << 4 * i;
  EXPECT_TRUE(fakeraid::hasRecord(osTest::takeDebugOutput(), "WARNING - Cache clear event set!"));

  std::memset(record, 0, sizeof(record));
  put32(record, 0, 208);
  ASSERT_TRUE(io.GetGroup(record, 1, 0, 0, 0, 0, 208, &br));
  EXPECT_EQ(driver.requests.size(), 3u) << "a read after a write must reach the driver";
}

TEST_F(DriverIoWire, WholeGroupWriteUsesAllFields) {
  uint8_t record[44] = {};
  put32(record, 0, 44);
  // Field 0 from the caller goes out as 0xFFFFFFFF, and the length is 52 + 44 = 96.
  ASSERT_TRUE(io.SetField(record, 4, 0, 0, 0, 0, 44));
  const Seen& s = driver.requests.back();
  EXPECT_EQ(s.inSize, 96u);
  EXPECT_EQ(s.field(), 0xFFFFFFFFu);
  EXPECT_TRUE(s.isWrite());
  EXPECT_EQ(s.word(52), 44u);
}

TEST_F(DriverIoWire, FieldReadAnswersOfEveryLength) {
  put32(driver.config.data(), fakeraid::cfg::errNum, 9);
  struct Case {
    uint32_t reported;       // the driver's byte count
    uint32_t expectedValue;  // the caller's 4-byte buffer afterwards (sent as 0xAAAAAAAA)
    uint32_t expectedCount;
    bool warning;
  } cases[] = {
      {56, 9, 56, false},            // complete
      {1000, 9, 56, true},           // more than was sent: cut to the request and logged
      {20, 0xAAAAAAAAu, 20, false},  // below the header: the whole length comes back, the caller's own
      {54, 0xAAAA0009u, 54, false},  // two data bytes: the rest stays as the caller sent it
  };
  for (const Case& c : cases) {
    driver.bytesReturned = [&](const Seen&, uint32_t) { return c.reported; };
    // Earlier log records are dropped so that the count below belongs to this case alone.
    osTest::takeDebugOutput();
    uint8_t value[4];
    put32(value, 0, 0xAAAAAAAAu);
    uint32_t br = 0;
    // With 54 bytes reported, 54 - 52 = 2 data bytes are copied: 09 00 replaces the low half of
    // 0xAAAAAAAA, giving 0xAAAA0009. The call succeeds even for a short answer.
    ASSERT_TRUE(io.GetField(value, 1, 37, 0, 0, 0, 0, 4, &br)) << c.reported;
    EXPECT_EQ(get32(value, 0), c.expectedValue) << c.reported;
    EXPECT_EQ(br, c.expectedCount) << c.reported;
    EXPECT_EQ(fakeraid::countRecords(osTest::takeDebugOutput(),
                                     "WARNING - GetData DeviceIoControl returned more bytes than requested, adjusted"),
              c.warning ? 1 : 0)
        << c.reported;
  }
}

TEST_F(DriverIoWire, FailuresLeaveTheBufferAndNameTheRequest) {
  driver.failIf = [](const Seen&) { return true; };
  uint8_t buffer[4] = {1, 2, 3, 4};
  uint32_t br = 0;
  EXPECT_FALSE(io.GetField(buffer, 1, 37, 0, 0, 0, 0, 4, &br));
  EXPECT_FALSE(io.GetGroup(buffer, 3, 0, 0, 0, 0, 4, &br));
  EXPECT_FALSE(io.SetField(buffer, 5, 169, 2, 0, 0, 0, 4));
  EXPECT_FALSE(io.SetField(buffer, 1, 40, 0, 0, 0, 0, 4));
  const uint8_t unchanged[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(buffer, unchanged, 4));

  // Taken once and kept, since all the checks below search the same set of records.
  auto records = osTest::takeDebugOutput();
  EXPECT_TRUE(fakeraid::hasRecord(records, "WARNING - GetField GetData failed"));
  EXPECT_TRUE(fakeraid::hasRecord(records, "WARNING - GetGroup GetData failed"));
  EXPECT_EQ(fakeraid::countRecords(records, "WARNING - SetField SetData failed"), 2);
  EXPECT_TRUE(fakeraid::hasRecord(
      records, "WARNING - SetData failed: group RISM_ARRAY_TABLE_GROUP_NO (5), field Unknown Field (169)"));
  EXPECT_TRUE(
      fakeraid::hasRecord(records, "WARNING - SetData failed: group RISM_CFG_GROUP_NO (1), field Unknown Field (40)"));
}

TEST_F(DriverIoWire, TransferBufferAllocationFailureFailsWithoutARequest) {
  DevIO facade(false);  // the transport's own set-up is done before the call
  uint8_t buffer[4] = {1, 2, 3, 4};
  uint32_t br = 0;
  // The first heap allocation of the call is the transfer buffer (the request itself comes from new).
  osTest::failAllocation(1);
  // The call must return false rather than go on without a buffer, and must stop before the driver
  // is asked.
  EXPECT_FALSE(io.GetField(buffer, 1, 37, 0, 0, 0, 0, 4, &br));
  EXPECT_TRUE(driver.requests.empty());
  EXPECT_TRUE(fakeraid::hasRecord(osTest::takeDebugOutput(), "ASSERT - Unable to allocate memory"));
}

}  // namespace
