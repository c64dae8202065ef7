// Version answers and the fault kinds a scenario (or the "fault" command) can switch on.
#include <gtest/gtest.h>

#include "support/simWire.h"

using namespace simwire;

namespace {

// Adds up the version record, which starts at byte 8 of the buffer. The sum wraps at 256, so a
// record whose checksum byte balances the others gives 0.
uint8_t recordSum(const Buf& b, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + b[8 + i]);
  return sum;
}

// Each test gets a model of its own, so faults never carry over between tests. Within a test a
// fault stays on until its count runs out or "clearfaults" is sent. The client is built from the
// model, so the model must be declared first.
class SimFaults : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};

  // ASSERT_EQ leaves only this helper: after a refused fault command the calling test still runs
  // on, with the failure recorded.
  void fault(const std::string& json) { ASSERT_EQ(model.control("fault " + json), 0) << model.lastError(); }
  // Replaces b with a fresh request each time, so the buffer never holds bytes of an earlier
  // answer.
  bool version(uint32_t type, Buf& b) {
    b = versionRequest(type);
    return client.send(kIsmVersion, b);
  }
};

TEST_F(SimFaults, VersionAnswersForBothRequestTypes) {
  struct {
    uint32_t type;
    uint16_t numbers[4];
  } answers[] = {{1, {7, 0, 0, 1008}}, {2, {7, 0, 2, 1012}}};
  for (auto a : answers) {
    Buf b;
    ASSERT_TRUE(version(a.type, b)) << a.type;
    EXPECT_EQ(text(b, 8, 4), "$VER");
    EXPECT_EQ(b[12], 2);
    EXPECT_EQ(b[13], 1);
    // The four numbers are 16 bits wide at bytes 14, 16, 18 and 20, which puts the length byte
    // directly behind them at 22.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get16(b, 14 + 2 * i), a.numbers[i]) << "number " << i;
    // The length counts from the start of the record: 26 bytes from byte 8 reach byte 33, so the
    // masks and limits checked below are covered by the checksum.
    EXPECT_EQ(b[22], 26) << "length";
    EXPECT_EQ(recordSum(b, 26), 0) << "checksum";
    EXPECT_EQ(get16(b, 24), 0x37);  // level mask
    EXPECT_EQ(get16(b, 26), 126);   // strip mask
    EXPECT_EQ(get16(b, 28), 6);     // maximum members
    EXPECT_EQ(get16(b, 30), 6);
    EXPECT_EQ(b[32], 2);  // volumes per array
    EXPECT_EQ(b[33], 4);
  }
  // The types on either side of the two valid ones are refused, not answered with a default
  // record.
  Buf bad;
  EXPECT_FALSE(version(3, bad));
  EXPECT_FALSE(version(0, bad));
}

TEST_F(SimFaults, BadVersionRecordsOfEachKind) {
  // Without a count the fault stays on, so it has to be cleared before the later steps ask for
  // type 1 again.
  fault(R"({"kind": "version", "type": 1, "mode": "missing"})");
  Buf b;
  EXPECT_FALSE(version(1, b));
  EXPECT_TRUE(version(2, b)) << "only the named type";
  ASSERT_EQ(model.control("clearfaults"), 0);

  // No type is named, so the fault applies to type 2 as well. The request still succeeds, and only
  // the record's contents tell that there is no data.
  fault(R"({"kind": "version", "mode": "noData", "count": 1})");
  ASSERT_TRUE(version(2, b));
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(b[13], 0xFF);
  ASSERT_TRUE(version(2, b));
  EXPECT_EQ(b[12], 2) << "a count of one fires once";

  fault(R"({"kind": "version", "mode": "badChecksum", "count": 1})");
  ASSERT_TRUE(version(1, b));
  EXPECT_NE(recordSum(b, 26), 0);

  // The checksum is made to fit the shorter length: bytes 8 to 27 sum to zero, and byte 28, the
  // first one past the record, is zero.
  fault(R"({"kind": "version", "mode": "short", "length": 20, "count": 1})");
  ASSERT_TRUE(version(1, b));
  EXPECT_EQ(b[22], 20);
  EXPECT_EQ(recordSum(b, 20), 0) << "the short record still sums to zero over its length";
  EXPECT_EQ(b[8 + 20], 0);

  fault(R"({"kind": "version", "mode": "unsigned", "count": 1})");
  ASSERT_TRUE(version(1, b));
  EXPECT_NE(text(b, 8, 4), "$VER");
}

TEST_F(SimFaults, FailingRequestsByCodeControlCodeGroupFieldAndIndex) {
  // Identify and port map travel through the same miniport call, so this shows that the match is
  // on the control code inside the header.
  fault(R"({"kind": "fail", "controlCode": "0x80000A01"})");
  Buf id = identifyRequest(address(0));
  EXPECT_FALSE(client.miniport(id));
  Buf map = portMapRequest(0);
  EXPECT_TRUE(client.miniport(map));
  ASSERT_EQ(model.control("clearfaults"), 0);

  // Here the match is on the outer request code, the one version requests are sent with.
  fault(R"({"kind": "fail", "code": "0xC3512018"})");
  Buf v;
  EXPECT_FALSE(version(1, v));
  ASSERT_EQ(model.control("clearfaults"), 0);

  // Group and index must both match: row 0 of the group still answers while row 1 fails.
  fault(R"({"kind": "fail", "group": 3, "index": 1})");
  Buf row;
  EXPECT_TRUE(client.readGroup(3, 0, 0, 1172, row));
  EXPECT_FALSE(client.readGroup(3, 1, 0, 1172, row));
  ASSERT_EQ(model.control("clearfaults"), 0);

  // A failed trigger write starts nothing.
  fault(R"({"kind": "fail", "group": 1, "field": 42, "write": true})");
  EXPECT_FALSE(client.write32(1, 42, 0, 2));
  // The word at 192 is nonzero while a trigger is under way, so zero here, with an empty history,
  // shows that the refused write had no effect.
  EXPECT_EQ(get32(client.config(), 192), 0u);
  EXPECT_TRUE(model.triggerHistory().empty());
  EXPECT_TRUE(client.readField(1, 42, 0, 4, row)) << "reads of the field still answer";
}

TEST_F(SimFaults, FaultWindowSkipsThenFiresACountOfTimes) {
  // The first request is let through, the next two fail and the rest succeed again, hence true,
  // false, false, true, true.
  fault(R"({"kind": "fail", "controlCode": "0x80000A04", "after": 1, "count": 2})");
  std::vector<bool> answers;
  for (int i = 0; i < 5; ++i) {
    Buf b = portMapRequest(0);
    answers.push_back(client.miniport(b));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true, true}));
}

TEST_F(SimFaults, FlagsThatNeverClear) {
  fault(R"({"kind": "stuck", "trigger": 2})");
  // The helper gives -1 for a trigger that does not finish, which keeps it apart from the error
  // codes a finished trigger returns.
  EXPECT_EQ(client.trigger(2, 600), -1);
  EXPECT_NE(get32(client.config(), 192), 0u);
  ASSERT_EQ(model.control("clearfaults"), 0);
  // Two reads are thrown away to let the trigger move on; the flag must be clear by the third.
  client.config();
  client.config();
  EXPECT_EQ(get32(client.config(), 192), 0u) << "the trigger finishes once the fault is gone";
}

TEST_F(SimFaults, TriggerEndingWithAGivenErrorChangesNothing) {
  fault(R"({"kind": "triggerError", "trigger": 1, "error": 17, "message": "Disk too small"})");
  // Asks for a change before the trigger runs, so that the unchanged volume count below means
  // something.
  ASSERT_TRUE(client.write32(2, 77, 0, 1));
  EXPECT_EQ(client.trigger(1), 17);
  EXPECT_EQ(text(client.config(), 20, 128), "Disk too small");
  EXPECT_EQ(client.volumeCount(), 2u);
}

TEST_F(SimFaults, ByteCountsLargerThanSentOrShorterThanTheHeader) {
  // This fault changes only the reported byte count. The request succeeds and its data is still
  // filled in, so a caller that trusts the count would read far past its buffer.
  fault(R"({"kind": "bytes", "group": 1, "bytesReturned": 9999, "count": 1})");
  Buf data(208, 0);
  put32(data, 0, 208);
  Buf b = ismRequest(1, kAll, 0, 0, false, data);
  uint32_t n = 0;
  ASSERT_TRUE(client.send(kIsmData, b, &n));
  EXPECT_EQ(n, 9999u);
  EXPECT_EQ(get32(b, 52 + 4), 2u) << "the answer itself stays within the buffer";

  // 40 is less than the 52-byte header that precedes the data, so the count claims that not even
  // the header is complete.
  fault(R"({"kind": "bytes", "group": 1, "bytesReturned": 40, "count": 1})");
  Buf c = ismRequest(1, 37, 0, 0, false, Buf(4, 0));
  ASSERT_TRUE(client.send(kIsmData, c, &n));
  EXPECT_EQ(n, 40u);

  // "extra" is added to the true count instead of replacing it: 540 bytes for an identify answer
  // plus 16 gives 556.
  fault(R"({"kind": "bytes", "controlCode": "0x80000A01", "extra": 16})");
  Buf id = identifyRequest(address(0));
  ASSERT_TRUE(client.send(kMiniport, id, &n));
  EXPECT_EQ(n, 556u);
}

TEST_F(SimFaults, ClaimFailuresLeaveTheDiskPassThroughWithAClaimResult) {
  fault(R"({"kind": "claimFail", "serial": "HX3T0D2K1A7M55QW8R4Z"})");
  // Marks disks 0 and 1 to be claimed and 2 and 3 to be left alone; nothing happens until trigger
  // 2 carries it out.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(client.write32(3, 107, i, i < 2 ? 1 : 0));
  ASSERT_EQ(client.trigger(2), 0) << "the trigger itself succeeds";
  Buf ok = client.group(3, 0), failed = client.group(3, 1);
  // The word at 132 is the claim result, zero for success. Bit 0x40 of the word at 48 is set while
  // a disk is pass-through, so the failed disk shows both signs.
  EXPECT_EQ(get32(ok, 132), 0u);
  EXPECT_EQ(get32(ok, 48) & 0x40, 0u);
  EXPECT_NE(get32(failed, 132), 0u);
  EXPECT_EQ(get32(failed, 48) & 0x40, 0x40u);

  ASSERT_EQ(model.control("clearfaults"), 0);
  fault(R"({"kind": "claimFail", "port": 1})");
  // The disk was not claimed the first time, so it is marked again. This time the fault finds the
  // same disk by port instead of serial.
  ASSERT_TRUE(client.write32(3, 107, 1, 1));
  ASSERT_EQ(client.trigger(2), 0);
  EXPECT_NE(get32(client.group(3, 1), 132), 0u);
}

TEST_F(SimFaults, FaultsFromTheScenarioFileAndBadFaultCommands) {
  std::string error;
  // A scenario file can carry faults from the start, and the code may be a plain number as well as
  // a hexadecimal text.
  ASSERT_TRUE(model.loadScenario(R"({"faults": [{"kind": "fail", "code": 315400}]})", error)) << error;
  Buf map = portMapRequest(0);
  EXPECT_FALSE(client.miniport(map)) << "315400 is IOCTL_SCSI_MINIPORT";
  // A refused command must name the key at fault: the missing one here, the unknown one further
  // down.
  EXPECT_NE(model.control("fault {\"kind\": \"bytes\"}"), 0);
  EXPECT_NE(model.lastError().find("bytesReturned"), std::string::npos) << model.lastError();
  EXPECT_NE(model.control("fault {\"kind\": \"explode\"}"), 0);
  EXPECT_NE(model.control("fault {\"kind\": \"fail\", \"colour\": 1}"), 0);
  EXPECT_NE(model.lastError().find("colour"), std::string::npos);
  EXPECT_NE(model.control("fault [1,"), 0);
}

}  // namespace
