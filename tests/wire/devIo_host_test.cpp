// DevIO against fake devices attached to port paths: the port search, the attempt records, the
// response cache and the clear event.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Shared/leBytes.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "support/debugRecords.h"

using debugRecords::contains;
using debugRecords::countOf;
using debugRecords::takeMessages;

namespace {

// After the escapes are resolved, port 2 gives \\.\Scsi2: as the device path.
std::string portPath(int n) { return "\\\\.\\Scsi" + std::to_string(n) + ":"; }

// Both ends are included: (0, 20) gives 21 paths and (2, 2) gives one.
std::vector<std::string> portPaths(int from, int to) {
  std::vector<std::string> paths;
  for (int n = from; n <= to; ++n) paths.push_back(portPath(n));
  return paths;
}

// A driver that answers in place: the output becomes "ANS" followed by the input's first bytes.
struct FakeDriver {
  // Counted before the answer flag is looked at, so refused requests count too.
  int calls = 0;
  bool answer = true;
  uint32_t reportedBytes = 0xFFFFFFFFu;  // default: the whole output

  osTest::DeviceHandler handler() {
    // The handler keeps a pointer to this object, so the FakeDriver must live as long as requests
    // can reach it. In return, changing answer or reportedBytes in a test takes effect at the next
    // request.
    return [this](uint32_t, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned) {
      ++calls;
      if (!answer) return false;
      // Input and output may be the same buffer, so the input is copied before the memset below
      // wipes it. Without the copy the echo would be all zeros.
      std::vector<uint8_t> input(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
      std::memset(out, 0, outSize);
      const char tag[] = {'A', 'N', 'S'};
      std::memcpy(out, tag, outSize < 3 ? outSize : 3);
      // The echo makes each answer traceable to its request: "identify" comes back as
      // "ANSidentify". It is cut to the space left behind the tag.
      if (outSize > 3) std::memcpy(static_cast<uint8_t*>(out) + 3, input.data(), std::min(inSize, outSize - 3));
      *bytesReturned = reportedBytes == 0xFFFFFFFFu ? outSize : reportedBytes;
      return true;
    };
  }
};

// The virtual clock lets a test step to an exact answer age with advanceClock, without real
// waiting. Captured messages, attached devices and opened paths are global, so TearDown resets
// them.
class DevIoWire : public ::testing::Test {
 protected:
  void SetUp() override {
    debugRecords::captureAll();
    osTest::useVirtualClock(true);
  }
  void TearDown() override { osTest::resetAll(); }

  // One request of inSize bytes whose input starts with text, through one shared buffer.
  static uint32_t send(DevIO& io, const char* text, uint32_t size = 64, bool clearCache = false,
                       const char* devicePath = nullptr, uint32_t* bytes = nullptr,
                       std::vector<uint8_t>* buffer = nullptr) {
    std::vector<uint8_t> local(size, 0);
    std::vector<uint8_t>& data = buffer != nullptr ? *buffer : local;
    // The rest of the buffer is zeroed every time. The whole input is part of the cache key, so
    // leftovers from an earlier answer would turn an identical request into a different one.
    data.assign(size, 0);
    std::memcpy(data.data(), text, std::min<size_t>(std::strlen(text), size));
    uint32_t returned = 0;
    // The same buffer serves as input and output, so the driver overwrites the request that the
    // cache key was made from.
    const uint32_t result = io.DeviceIoControl(IOCTL_SCSI_MINIPORT, data.data(), size, data.data(), size, &returned,
                                               nullptr, clearCache, devicePath);
    if (bytes != nullptr) *bytes = returned;
    return result;
  }

  // Taking the list also empties it, so a bare call to opened() discards earlier paths before a
  // step that is to be checked.
  static std::vector<std::string> opened() { return osTest::takeOpenedPaths(); }
};

}  // namespace

TEST_F(DevIoWire, DriverOnPortTwoBecomesTheChannel) {
  FakeDriver driver;
  osTest::attachDevice(portPath(2), driver.handler());
  DevIO io(true);
  // Drops the reference count record of the constructor, so that the exact list below starts with
  // the first request.
  takeMessages();
  opened();

  EXPECT_EQ(send(io, "first"), 0u);
  // Ports are tried upwards from 0 and the search stops at the first one that answers.
  EXPECT_EQ(opened(), portPaths(0, 2));
  EXPECT_EQ(takeMessages(), (std::vector<std::string>{
                                "INFO - Trying \\\\.\\Scsi0:", "INFO - Invalid port handle",
                                "INFO - Trying \\\\.\\Scsi1:", "INFO - Invalid port handle",
                                "INFO - Trying \\\\.\\Scsi2:", "INFO - IOCTL code: 0x4D008", "INFO - IOCTL successful",
                                "INFO - Exit - no simulator and IOCTL is successful"}));
  EXPECT_TRUE(DevIO::channelFound());
  EXPECT_EQ(DevIO::currentChannel(), 2);

  EXPECT_EQ(send(io, "second"), 0u);
  // The channel is remembered: the second request goes straight to port 2 and skips 0 and 1.
  EXPECT_EQ(opened(), portPaths(2, 2));

  driver.answer = false;
  EXPECT_EQ(send(io, "third"), 1u);
  // Once a channel is found, a failure does not restart the search. The request is tried once on
  // port 2 and reported as failed.
  EXPECT_EQ(opened(), portPaths(2, 2));
  EXPECT_EQ(takeMessages().back(), "INFO - Exit - no simulator and IOCTL failed and channel found");
  EXPECT_EQ(DevIO::currentChannel(), 2);
  // Each attempt closes its handle, also when the request fails.
  EXPECT_EQ(osTest::openDeviceHandles(), 0);
}

TEST_F(DevIoWire, WithoutDriverEveryCallSearchesAllPorts) {
  DevIO io(true);
  // The second pass shows that an exhausted search leaves nothing behind: the channel is back at 0
  // and the next request tries all 21 ports again.
  for (int call = 0; call < 2; ++call) {
    takeMessages();
    EXPECT_EQ(send(io, "request"), 1u);
    EXPECT_EQ(opened(), portPaths(0, 20));
    const auto messages = takeMessages();
    EXPECT_EQ(countOf(messages, "INFO - Trying "), 21);
    EXPECT_EQ(messages.back(), "WARNING - Exit - no simulator and we have surfed all channels");
    EXPECT_EQ(DevIO::currentChannel(), 0);
    EXPECT_FALSE(DevIO::channelFound());
  }
}

TEST_F(DevIoWire, DevicePathFailingBeforeAnyChannelIsRetriedOnThatPath) {
  DevIO io(true);
  const char* drive = "\\\\.\\PHYSICALDRIVE0";
  EXPECT_EQ(send(io, "identify", 64, false, drive), 1u);
  // A given device path replaces the port path in each of the 21 attempts, while the search still
  // counts through the ports.
  EXPECT_EQ(opened(), std::vector<std::string>(21, drive));
  EXPECT_EQ(DevIO::currentChannel(), 0);

  // A path that answers sets the channel found like any other request, at the port reached so far.
  FakeDriver disk;
  osTest::attachDevice(drive, disk.handler());
  FakeDriver port;
  osTest::attachDevice(portPath(0), port.handler());
  EXPECT_EQ(send(io, "identify", 64, false, drive), 0u);
  EXPECT_TRUE(DevIO::channelFound());
  EXPECT_EQ(DevIO::currentChannel(), 0);
  opened();
  port.answer = false;
  EXPECT_EQ(send(io, "request"), 1u);
  // The success on the drive path has marked the channel as found at port 0, so this failing
  // request tries that port alone instead of all 21.
  EXPECT_EQ(opened(), portPaths(0, 0));
}

TEST_F(DevIoWire, FailedInputCopySendsNothing) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(true);
  // Armed after the constructor, so that the failure hits the copy of the request's input and not
  // the setup of DevIO.
  osTest::failAllocation(1);
  EXPECT_EQ(send(io, "request"), 1u);
  // Port 0 has a driver and is opened, yet the driver is never called, because there is no input
  // copy to hand over.
  EXPECT_EQ(driver.calls, 0);
  EXPECT_EQ(opened(), portPaths(0, 20));
  EXPECT_TRUE(contains(takeMessages(), "ASSERT - Unable to allocate memory"));
}

TEST_F(DevIoWire, ExceptionFromTheRequestIsCaught) {
  // The return type must be spelled out: a lambda that only throws would be deduced as void and
  // would not fit a handler returning bool.
  osTest::attachDevice(portPath(0), [](uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) -> bool {
    throw std::runtime_error("driver fault");
  });
  DevIO io(true);
  takeMessages();
  EXPECT_EQ(send(io, "request"), 1u);
  EXPECT_EQ(takeMessages().back(), "ASSERT - DevIO::DeviceIoControl threw an exception");
  // The handle is closed although the exception cut the request short.
  EXPECT_EQ(osTest::openDeviceHandles(), 0);
}

TEST_F(DevIoWire, ReferenceCountRecords) {
  takeMessages();
  {
    DevIO outer(true);
    { DevIO inner(false); }
    // The count is shared by all DevIO objects. The inner one raised it to 2 and its destructor
    // has already brought it back to 1.
    EXPECT_EQ(DevIO::refCount(), 1);
  }
  EXPECT_EQ(DevIO::refCount(), 0);
  EXPECT_EQ(takeMessages(), (std::vector<std::string>{"INFO - DevIO ref count (in): 1", "INFO - DevIO ref count (in): 2",
                                                      "INFO - DevIO ref count (out): 1",
                                                      "INFO - DevIO ref count (out): 0"}));
}

// ---- The response cache ------------------------------------------------------------------------

TEST_F(DevIoWire, CacheCreatesAndResetsTheClearEvent) {
  os::Handle event = os::CreateEventA(nullptr, 0, 0, kCacheClearEventName);
  ASSERT_NE(event, nullptr);
  // Signalled beforehand, so the timeout below can only come from DevIO resetting the event as it
  // sets up its cache. This works because both sides open the event by the same name.
  os::SetEvent(event);
  {
    DevIO io(false);
    EXPECT_TRUE(DevIO::hasCache());
    // A timeout of 0 only asks for the state and does not block.
    EXPECT_EQ(os::WaitForSingleObject(event, 0), os::kWaitTimeout);
  }
  EXPECT_FALSE(DevIO::hasCache());
  os::CloseHandle(event);
}

TEST_F(DevIoWire, IdenticalRequestWithinTheAgeIsAnsweredFromTheCache) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  uint32_t bytes = 0;
  ASSERT_EQ(send(io, "identify", 64, false, nullptr, &bytes, &first), 0u);
  opened();
  takeMessages();

  osTest::advanceClock(100);
  // Cleared so that the 64 checked below must have been delivered by the cache hit.
  bytes = 0;
  EXPECT_EQ(send(io, "identify", 64, false, nullptr, &bytes, &second), 0u);
  EXPECT_EQ(driver.calls, 1);
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(takeMessages().empty()) << "a hit logs no attempt";
  // One shared buffer: the key was made from the input before the driver overwrote it, and the hit
  // gives the caller the buffer exactly as the driver left it.
  EXPECT_EQ(second, first);
  // Eleven characters: the 3 of the tag and the 8 of "identify".
  EXPECT_EQ(std::memcmp(second.data(), "ANSidentify", 11), 0);
  EXPECT_EQ(bytes, 64u);

  // An answer is fresh only below 1500 ms; at exactly 100 + 1400 = 1500 ms it has expired and the
  // driver is asked again.
  osTest::advanceClock(1400);  // 1500 ms after the store
  EXPECT_EQ(send(io, "identify"), 0u);
  EXPECT_EQ(driver.calls, 2);
  // This is 2500 ms after the first store but only 1000 ms after the second, so a hit requires
  // that the replacement also renewed the time.
  osTest::advanceClock(1000);  // the entry was replaced: fresh again
  EXPECT_EQ(send(io, "identify"), 0u);
  EXPECT_EQ(driver.calls, 2);
}

TEST_F(DevIoWire, RequestsDifferingInAnyKeyFieldAreNotConfused) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  osTest::attachDevice("\\\\.\\PHYSICALDRIVE1", driver.handler());
  DevIO io(false);
  ASSERT_EQ(send(io, "identify", 64), 0u);
  // Both paths lead to the same FakeDriver, so calls is the total. Each variation changes one part
  // of the key and must add one call.
  EXPECT_EQ(send(io, "identifz", 64), 0u);  // other input
  EXPECT_EQ(send(io, "identify", 65), 0u);  // other size
  EXPECT_EQ(send(io, "identify", 64, false, "\\\\.\\PHYSICALDRIVE1"), 0u);  // other path
  EXPECT_EQ(driver.calls, 4);
  uint32_t bytes = 0;
  std::vector<uint8_t> buffer;
  // Receives the returned byte count of the request with the other control code.
  uint32_t code2 = 0;
  std::vector<uint8_t> data(64, 0);
  std::memcpy(data.data(), "identify", 8);
  EXPECT_EQ(io.DeviceIoControl(SMART_RCV_DRIVE_DATA, data.data(), 64, data.data(), 64, &code2, nullptr, false, nullptr),
            0u);  // other code
  EXPECT_EQ(driver.calls, 5);
  // The first entry has survived the four requests stored after it, so the count stays at 5.
  EXPECT_EQ(send(io, "identify", 64, false, nullptr, &bytes, &buffer), 0u);
  EXPECT_EQ(driver.calls, 5);
}

TEST_F(DevIoWire, TwoRequestsSharingAKeyAreToldApart) {
  // Five bytes changed by +1, +41, +12, +54, -54 leave the hash as it was (16807 is odd, so the
  // same change anywhere in the record does).
  const char first[] = "key:@@@@@";
  // '@' is 0x40, so the bytes are 0x40+1 = 0x41, 0x40+41 = 0x69, 0x40+12 = 0x4C, 0x40+54 = 0x76
  // and 0x40-54 = 0x0A.
  const char second[] = "key:\x41\x69\x4C\x76\x0A";
  // The premise of the test: if requestHash changes, this stops here instead of letting the rest
  // pass without any collision.
  ASSERT_EQ(requestHash(first, 9), requestHash(second, 9));
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  ASSERT_EQ(send(io, first), 0u);
  takeMessages();
  std::vector<uint8_t> buffer;
  EXPECT_EQ(send(io, second, 64, false, nullptr, nullptr, &buffer), 0u);
  // An equal hash is not enough for a hit. The stored request is compared as well, and a
  // difference is logged and sent to the driver.
  EXPECT_TRUE(contains(takeMessages(), "WARNING - CACHE MISS"));
  EXPECT_EQ(driver.calls, 2);
  EXPECT_EQ(std::memcmp(buffer.data(), "ANS", 3), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 3, second, 9), 0) << "its own answer, not the other's";
}

TEST_F(DevIoWire, ClearCacheEmptiesTheCacheAndSignalsTheEvent) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  // The name is already in use by the DevIO above, so this opens the same event and sees its
  // signal.
  os::Handle event = os::CreateEventA(nullptr, 0, 0, kCacheClearEventName);
  ASSERT_EQ(send(io, "read"), 0u);
  takeMessages();

  EXPECT_EQ(send(io, "write", 64, true), 0u);
  EXPECT_TRUE(contains(takeMessages(), "WARNING - Cache clear event set!"));
  // The event is auto-reset, so this successful wait also consumes the signal.
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::kWaitObject0);
  EXPECT_EQ(driver.calls, 2);

  // The clock has not moved since the first read, so only the clearing can explain this third
  // call.
  EXPECT_EQ(send(io, "read"), 0u);
  EXPECT_EQ(driver.calls, 3) << "the read went back to the driver";
  // A state-changing request is never answered from the cache or stored.
  EXPECT_EQ(send(io, "write", 64, true), 0u);
  EXPECT_EQ(driver.calls, 4);
  os::CloseHandle(event);
}

TEST_F(DevIoWire, OversizeRequestSkipsTheCache) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  // By the expected record, 1500 bytes are 24 too many, so 1476 would still have been accepted for
  // this request. The size is checked before clearCache is looked at.
  std::vector<uint8_t> in(1500, 'i');
  std::vector<uint8_t> out(1000, 0);
  uint32_t bytes = 0;
  takeMessages();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(io.DeviceIoControl(IOCTL_SCSI_MINIPORT, in.data(), 1500, out.data(), 1000, &bytes, nullptr, true, nullptr),
              0u);
  }
  EXPECT_EQ(driver.calls, 2);
  const auto messages = takeMessages();
  EXPECT_EQ(countOf(messages, "ASSERT - size of incoming data is 24 larger than allowed, skipping cache"), 2);
  EXPECT_FALSE(contains(messages, "WARNING - Cache clear event set!")) << "clearCache is not acted on here";
}

TEST_F(DevIoWire, AnswerLargerThanAnEntryIsNotStored) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  // The input is small enough to pass the size check, so the request is looked up and sent. Only
  // storing the 1300-byte answer is refused, each time.
  std::vector<uint8_t> in(1000, 'i');
  std::vector<uint8_t> out(1300, 0);
  uint32_t bytes = 0;
  takeMessages();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(io.DeviceIoControl(IOCTL_SCSI_MINIPORT, in.data(), 1000, out.data(), 1300, &bytes, nullptr, false, nullptr),
              0u);
  }
  EXPECT_EQ(driver.calls, 2);
  EXPECT_EQ(countOf(takeMessages(), "ASSERT - Update list boundary check failed, data not added"), 2);
}

TEST_F(DevIoWire, DriverCountBeyondTheOutputIsNotStored) {
  FakeDriver driver;
  // Storing this answer by the driver's count would read 36 bytes past the 64-byte buffer. The
  // request itself still succeeds for the caller.
  driver.reportedBytes = 100;  // more than the 64 bytes of output
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  takeMessages();
  EXPECT_EQ(send(io, "odd"), 0u);
  EXPECT_EQ(send(io, "odd"), 0u);
  EXPECT_EQ(driver.calls, 2);
  EXPECT_EQ(countOf(takeMessages(), "ASSERT - Update list boundary check failed, data not added"), 2);
}

TEST_F(DevIoWire, CachedCountLargerThanTheCallersOutputGoesToTheDriver) {
  // The output size is no part of the key: a smaller output finds the entry of a larger one.
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  std::vector<uint8_t> in(16, 'k');
  std::vector<uint8_t> big(100, 0);
  uint32_t bytes = 0;
  // Stores an answer with a count of 100 bytes under a key made without the output size.
  ASSERT_EQ(io.DeviceIoControl(IOCTL_SCSI_MINIPORT, in.data(), 16, big.data(), 100, &bytes, nullptr, false, nullptr), 0u);
  takeMessages();

  std::vector<uint8_t> small(60, 0xEE);  // 50 bytes of output, then a guard area
  // The entry found holds 100 bytes but only 50 fit, so the hit is given up and the driver fills
  // the smaller buffer itself.
  ASSERT_EQ(io.DeviceIoControl(IOCTL_SCSI_MINIPORT, in.data(), 16, small.data(), 50, &bytes, nullptr, false, nullptr),
            0u);
  EXPECT_TRUE(contains(takeMessages(), "ASSERT - Bytes returned boundary check failed"));
  EXPECT_EQ(driver.calls, 2);
  EXPECT_EQ(bytes, 50u);
  // Any byte other than 0xEE here would mean that the answer was written past the 50 bytes
  // offered.
  for (int i = 50; i < 60; ++i) EXPECT_EQ(small[i], 0xEE) << i;
}

// A full cache lets go of the answer stored longest ago, one at a time, and never empties itself:
// a request stored again counts as the newest.
TEST_F(DevIoWire, AFullCacheLetsGoOfTheOldestAnswer) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  const uint32_t capacity = DevIO::cacheCapacity();
  auto name = [](uint32_t i) { return "request " + std::to_string(i); };
  for (uint32_t i = 0; i < capacity; ++i) ASSERT_EQ(send(io, name(i).c_str()), 0u);
  // A hit does not move an entry back in the order: request 0 is read here and is still the first
  // to go.
  EXPECT_EQ(send(io, name(0).c_str()), 0u);
  EXPECT_EQ(send(io, name(capacity - 1).c_str()), 0u);
  EXPECT_EQ(driver.calls, static_cast<int>(capacity)) << "a full cache holds every answer";
  EXPECT_EQ(DevIO::cacheEntries(), capacity);

  takeMessages();
  EXPECT_EQ(send(io, name(capacity).c_str()), 0u);  // request 0 goes
  EXPECT_EQ(DevIO::cacheEntries(), capacity);
  EXPECT_FALSE(contains(takeMessages(), "WARNING - IOCTL cache cleared"));
  const int calls = driver.calls;
  EXPECT_EQ(send(io, name(1).c_str()), 0u);
  EXPECT_EQ(driver.calls, calls) << "the rest stays";
  // Request 0 had been pushed out, so it costs a call, and storing it again pushes out the next
  // oldest.
  EXPECT_EQ(send(io, name(0).c_str()), 0u);  // request 1 goes
  EXPECT_EQ(driver.calls, calls + 1);

  // Request 2, stored again after its answer expired, is the newest now: request 3 goes next.
  osTest::advanceClock(1500);
  EXPECT_EQ(send(io, name(2).c_str()), 0u);
  EXPECT_EQ(driver.calls, calls + 2);
  // Pushes out one entry. Had request 2 kept its old place, it would be the one to go, and the
  // read below would bring the count to calls + 3 + 1.
  EXPECT_EQ(send(io, "one more"), 0u);
  EXPECT_EQ(send(io, name(2).c_str()), 0u);
  EXPECT_EQ(driver.calls, calls + 3) << "request 2 was kept";
  // Expired answers still occupy their entries until they are replaced or pushed out, so the count
  // stays at capacity after the clock step.
  EXPECT_EQ(DevIO::cacheEntries(), capacity);
}

TEST_F(DevIoWire, NoCacheSendsEveryRequest) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(true);
  EXPECT_FALSE(DevIO::hasCache());
  takeMessages();
  // The middle request asks for a cache clear, to show that this logs nothing when there is no
  // cache.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(io, "identify", 64, i == 1), 0u);
  EXPECT_EQ(driver.calls, 3);
  for (const std::string& message : takeMessages()) {
    EXPECT_EQ(message.find("cache"), std::string::npos) << message;
    EXPECT_EQ(message.find("Cache"), std::string::npos) << message;
  }
}

namespace {

// A call snapshot answers a repeated read itself, with or without the cache, and also after the
// cache emptied itself; the answer restores the shared buffer as the driver left it. A write
// empties the snapshot, a failure is never kept, and the snapshot ends with its outermost scope.
TEST_F(DevIoWire, CallSnapshotSendsEachReadOnce) {
  // The expected call counts are the same in both modes, because within the scope the snapshot
  // alone decides what reaches the driver.
  for (bool noCache : {true, false}) {
    SCOPED_TRACE(noCache ? "no cache" : "cache");
    FakeDriver driver;
    osTest::attachDevice(portPath(0), driver.handler());
    DevIO io(noCache);
    std::vector<uint8_t> first, again;
    {
      DevIO::CallSnapshot call;
      ASSERT_EQ(send(io, "identify", 64, false, nullptr, nullptr, &first), 0u);
      // Together with the first read this makes 102 distinct requests, each sent once.
      for (int i = 0; i < 101; ++i) ASSERT_EQ(send(io, ("other " + std::to_string(i)).c_str()), 0u);
      {
        DevIO::CallSnapshot nested;
        ASSERT_EQ(send(io, "identify", 64, false, nullptr, nullptr, &again), 0u);
      }
      EXPECT_EQ(driver.calls, 102) << "answered again after the cache emptied itself";
      EXPECT_EQ(first, again);
      ASSERT_EQ(send(io, "identify", 64), 0u);
      EXPECT_EQ(driver.calls, 102) << "the nested scope did not end the snapshot";

      // The write is call 103 and the read after it call 104, since the snapshot no longer holds
      // an answer.
      EXPECT_EQ(send(io, "write", 64, true), 0u);
      EXPECT_EQ(send(io, "identify", 64), 0u);
      EXPECT_EQ(driver.calls, 104) << "a write empties the snapshot";

      driver.answer = false;
      // A channel is already found, so the failing request makes a single attempt (call 105). The
      // repeat is call 106, as no failure was kept.
      EXPECT_NE(send(io, "fails"), 0u);
      driver.answer = true;
      EXPECT_EQ(send(io, "fails"), 0u);
      EXPECT_EQ(driver.calls, 106) << "a failed read is sent again";

      std::thread other([&io] { send(io, "write elsewhere", 64, true); });
      // Joined before the next read, so the order is fixed: the other thread's write is call 107
      // and the read here call 108.
      other.join();
      EXPECT_EQ(send(io, "identify", 64), 0u);
      EXPECT_EQ(driver.calls, 108) << "another thread's write empties the snapshot too";
    }
    osTest::advanceClock(1500);  // the cache's answers are stale too
    EXPECT_EQ(send(io, "identify", 64), 0u);
    EXPECT_EQ(driver.calls, 109) << "the snapshot ended with its scope";
    // The handler points at this round's driver, which is destroyed when the loop body ends, so it
    // must be detached before the next round.
    osTest::detachAllDevices();
  }
}

// A poll for a change asks the driver even while the cache holds the answer; the answer it gets is
// stored, so an ordinary read right after is a hit.
TEST_F(DevIoWire, FreshReadsBypassTheCacheAndRefreshIt) {
  FakeDriver driver;
  osTest::attachDevice(portPath(0), driver.handler());
  DevIO io(false);
  ASSERT_EQ(send(io, "config"), 0u);
  {
    // The bypass lasts as long as this object. Both reads in the scope reach the driver although a
    // fresh answer is stored, which makes 3 calls with the first.
    DevIO::FreshReads fresh;
    ASSERT_EQ(send(io, "config"), 0u);
    ASSERT_EQ(send(io, "config"), 0u);
  }
  EXPECT_EQ(driver.calls, 3);
  // 1000 ms is below the age limit of 1500 ms, so the ordinary read is answered from the cache.
  osTest::advanceClock(1000);
  ASSERT_EQ(send(io, "config"), 0u);
  EXPECT_EQ(driver.calls, 3) << "the poll's answer replaced the first one's";
}

}  // namespace
