// The text an event worker compares from cycle to cycle, built over the device model with the
// simulator's default topology on the kernel path: its parts, absent and unknown handles, and the
// 5000-byte bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quorDevObjs.h"
#include "src/quorEvents.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"

namespace {

const char* const kEverything =
    "0x1-Array_0000|0x2-Mirror|0x3-Stripe|0x4-SS512A7K3Q90|0x5-HX3T0D2K1A7M55QW8R4Z|0x6-HD1T7A90215|"
    "0x7-HD1T5B40388|0x8-995DD845|0x9-Port 0|0xA-Port 1|0xB-Port 3|0xC-Port 4|0xD-Port 6|0xE-Port 7|";

class EventText : public ::testing::Test {
 protected:
  EventText() {
    osTest::resetAll();
    osTest::attachDevice("\\\\.\\Scsi0:", [this](uint32_t code, void* in, uint32_t inSize, void* out,
                                                 uint32_t outSize, uint32_t* bytesReturned) {
      return model.handle(code, in, inSize, out, outSize, bytesReturned, "\\\\.\\Scsi0:");
    });
    io = new DevIO(true);
    mp = new Mport();
    ism = new RaidIsm();
    handles = new DevList();
    tables = new QuorTables(ism, mp, handles);
    objects = new QuorDevObjs(ism, mp, tables, handles);
  }
  ~EventText() override {
    delete objects;
    delete tables;
    delete handles;
    delete ism;
    delete mp;
    delete io;
    osTest::resetAll();
  }

  // The text for a list of handles (none: every object), in a buffer of the given size.
  std::string text(const std::vector<uint32_t>& list, uint32_t extraBytes = 0, uint32_t size = QuorEvents::kTextSize) {
    std::vector<uint8_t> bytes(list.size() * 4 + extraBytes, 0xEE);
    for (size_t i = 0; i < list.size(); ++i) std::memcpy(&bytes[i * 4], &list[i], 4);
    EventRecord record = {};
    record.handles = handles;
    record.deviceObjs = objects;
    record.listSize = static_cast<uint32_t>(bytes.size());
    record.list = bytes.empty() ? nullptr : bytes.data();
    out.assign(size, '#');
    QuorEvents::deviceListText(record, &out[0], size);
    return std::string(out.c_str());
  }

  sim::SimModel model;
  DevIO* io;
  Mport* mp;
  RaidIsm* ism;
  DevList* handles;
  QuorTables* tables;
  QuorDevObjs* objects;
  std::string out;
};

TEST_F(EventText, NamesEveryObjectOrTheListedHandlesInOrder) {
  EXPECT_EQ(kEverything, text({}));
  // A handle that went away and one never given read INACTIVE; the bytes after the last whole
  // handle are not a handle.
  ASSERT_EQ(0, model.control("unplug 1"));
  EXPECT_EQ("0x5-INACTIVE|0x4-SS512A7K3Q90|0xFF-INACTIVE|0x5-INACTIVE|", text({5, 4, 255, 5}, 3));
  ASSERT_EQ(0, model.control("plug 1"));
  EXPECT_EQ("0x5-HX3T0D2K1A7M55QW8R4Z|", text({5}));
}

TEST_F(EventText, StopsAtTheBoundAndLeavesASmallBufferAlone) {
  const std::string part = "0x1234ABCD-INACTIVE|";
  std::string full;
  for (int i = 0; i < 300; ++i) full += part;
  std::string cut = text(std::vector<uint32_t>(300, 0x1234ABCDu));
  EXPECT_EQ(QuorEvents::kTextSize - 1, cut.size());
  EXPECT_TRUE(full.compare(0, QuorEvents::kTextSize - 1, cut) == 0);  // a cut, not a garbled text

  text({4}, 0, 10);  // "0x4-SS512A7K3Q90|" does not fit
  EXPECT_EQ(std::string(10, '#'), out);
}

}  // namespace
