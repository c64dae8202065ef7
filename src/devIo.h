// DevIO: the single road from the library to the storage driver. Every driver request is one
// DeviceIoControl call here. Finds the SCSI port on which the driver answers, opens a fresh handle
// per attempt, lets the simulator module stand in for the kernel, and keeps the response cache.
//
// All state is process-wide; an object is only a reference on it. The first construction sets the
// state up (cache and clear event unless noCache, then the simulator module), the last tears it
// down. currentChannel and channelFound outlive teardown.
#pragma once

#include <cstdint>

// I/O control codes sent through DevIO.
constexpr uint32_t IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr uint32_t SMART_RCV_DRIVE_DATA = 0x7C088;
constexpr uint32_t IOCTL_ISM_DATA = 0xC3512010;
constexpr uint32_t IOCTL_ISM_VERSION = 0xC3512018;

// The simulator module's file name; it is loaded only from the folder that holds the library.
constexpr const char* kSimulatorModuleName = "DriverSim.dll";
// The named event signalled by every state-changing request.
constexpr const char* kCacheClearEventName = "Global\\QUOR_CACHE_CLEAR_EVENT";

class DevIO {
 public:
  // One public call's view of the driver. While a snapshot lives on a thread, a read that thread
  // sent once and that succeeded is answered again from the snapshot without reaching the driver,
  // whatever the response cache holds; a state-changing request of any thread empties it.
  // Snapshots nest: the outermost one's end drops what was kept. Never open one around polling
  // for a change.
  class CallSnapshot {
   public:
    CallSnapshot();
    ~CallSnapshot();
    CallSnapshot(const CallSnapshot&) = delete;
    CallSnapshot& operator=(const CallSnapshot&) = delete;
  };

  // While one lives on a thread, that thread's reads are never answered from the response cache
  // (their answers are still stored): a poll for a change the driver is making must see the driver,
  // not an answer from up to 1.5 s ago.
  class FreshReads {
   public:
    FreshReads();
    ~FreshReads();
    FreshReads(const FreshReads&) = delete;
    FreshReads& operator=(const FreshReads&) = delete;
  };

  explicit DevIO(bool noCache);
  ~DevIO();
  DevIO(const DevIO&) = delete;
  DevIO& operator=(const DevIO&) = delete;

  // True while the simulator module is in use.
  bool isSimulator() const;

  // One driver request: 0 on success, 1 on failure. inBuf and outBuf are often the same buffer.
  // clearCache marks a state-changing request (empties the cache, signals the clear event, not
  // cached). devicePath, when given, is opened instead of the current port path.
  uint32_t DeviceIoControl(uint32_t code, void* inBuf, uint32_t inSize, void* outBuf, uint32_t outSize,
                           uint32_t* bytesReturned, void* overlapped, bool clearCache, const char* devicePath);

  // Process-wide state, for the tests and the console's diagnostics.
  static long refCount();
  static int32_t currentChannel();
  static bool channelFound();
  static bool hasCache();
};

// The cache key hash: 0 for no bytes, else h = first byte (signed); h = h * 16807 + byte (signed)
// over every byte, the first included again; result h mod 0xFFFFFFFF.
uint32_t requestHash(const void* bytes, uint32_t length);
// requestHash of the cache's key record for a request (code, input bytes up to 1224, input size,
// device path up to 27 characters), computed without building the record.
uint32_t requestKeyHash(uint32_t code, const void* input, uint32_t inSize, const char* devicePath);
