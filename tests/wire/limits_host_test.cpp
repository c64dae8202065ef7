// Counts from the driver that no controller can have: the read that carries one fails as an
// unanswered read does, so the library never walks the rows, members or registrations it claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/quor.h"
#include "src/quorLimits.h"
#include "support/debugRecords.h"
#include "support/readCalls.h"
#include "support/replyHook.h"

namespace {

struct CountField {
  const char* name;
  uint32_t group;   // the whole-record read that carries it
  uint32_t offset;  // within the record
  uint32_t limit;
  const char* failureRecord;
};

const CountField kCounts[] = {
    {"volumes", 1, 4, QuorLimit::kVolumes, "WARNING - Driver not loaded?"},
    {"disks", 1, 8, QuorLimit::kRaidDisks, "WARNING - Driver not loaded?"},
    {"arrays", 1, 176, QuorLimit::kArrays, "WARNING - Driver not loaded?"},
    {"array members", 5, 8, QuorLimit::kArrayMembers, "WARNING - Failed to get array table for requested index"},
};

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { debugRecords::captureAll(); }
  void TearDown() override { osTest::resetAll(); }

  // Requests that start-up, every read and teardown send against the model with the hook's answers.
  uint32_t requestsOfEverything(const replyHook::Hook& hook) {
    replyHook::Attachment attached(model, hook);
    {
      Quor q(true);
      readCalls::readEverything(q);
    }
    return attached.requests();
  }

  static bool logged(const std::vector<std::string>& messages, const std::string& start) {
    for (const std::string& m : messages) {
      if (m.compare(0, start.size(), start) == 0) return true;
    }
    return false;
  }

  sim::SimModel model;
};

replyHook::Hook setting(const CountField& c, uint32_t value) {
  return [&c, value](replyHook::Reply& r) {
    if (r.ok && r.readsGroup(c.group) && *r.bytesReturned >= replyHook::kIsmHeader + c.offset + 4) {
      replyHook::put32(r.out, replyHook::kIsmHeader + c.offset, value);
    }
  };
}

TEST_F(Limits, ACountBeyondItsLimitFailsTheReadInsteadOfWalking) {
  const uint32_t normal = requestsOfEverything(nullptr);
  debugRecords::takeMessages();
  for (const CountField& c : kCounts) {
    for (uint32_t value : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, c.limit + 1}) {
      uint32_t sent = requestsOfEverything(setting(c, value));
      EXPECT_LE(sent, 2 * normal) << c.name << " = " << value;
      EXPECT_TRUE(logged(debugRecords::takeMessages(), c.failureRecord)) << c.name << " = " << value;
    }
  }
}

// Counts each within its limit that no controller could have together: as many disks, arrays
// and members per array as the limits allow, and two volumes per array, over a model with a few
// of each. The members in all cannot outnumber the disk rows, so the array rows past that fail
// their read, and a row that failed is not asked for again by the same call: one enumeration
// stays within the reads of the largest real topology.
TEST_F(Limits, JointlyImpossibleCountsDoNotMultiplyTheReadsOfACall) {
  const replyHook::Hook lying = [](replyHook::Reply& r) {
    if (!r.ok) return;
    if (r.readsGroup(1) && *r.bytesReturned >= replyHook::kIsmHeader + 180) {
      replyHook::put32(r.out, replyHook::kIsmHeader + 4, QuorLimit::kVolumes);
      replyHook::put32(r.out, replyHook::kIsmHeader + 8, QuorLimit::kRaidDisks);
      replyHook::put32(r.out, replyHook::kIsmHeader + 176, QuorLimit::kArrays);
    }
    if (r.readsGroup(5) && *r.bytesReturned >= replyHook::kIsmHeader + 12) {
      replyHook::put32(r.out, replyHook::kIsmHeader + 8, QuorLimit::kArrayMembers);
    }
  };
  replyHook::Attachment attached(model, lying);
  Quor q(true);
  const uint32_t before = attached.requests();
  unsigned long size = 0;
  q.getHandles(nullptr, &size, QuorKind::All, nullptr, ~0ul, ~0ul);
  EXPECT_LE(attached.requests() - before, QuorLimit::kDistinctReads);
  EXPECT_TRUE(logged(debugRecords::takeMessages(), "WARNING - Failed to get array table for requested index"));
}

TEST_F(Limits, ACountAtItsLimitIsTaken) {
  for (const CountField& c : kCounts) {
    requestsOfEverything(setting(c, c.limit));
    EXPECT_FALSE(logged(debugRecords::takeMessages(), "WARNING - Driver not loaded?")) << c.name;
  }
}

}  // namespace
