// DevIO: the single road from the library to the storage driver. Every driver request is one
// DeviceIoControl call here. Finds the SCSI port on which the driver answers, opens a fresh handle
// per attempt, lets the simulator module stand in for the kernel, and keeps the response cache.
//
// All state is process-wide; an object is only a reference on it. The first construction sets the
// state up (cache and clear event unless noCache, then the simulator module), the last tears it
// down. currentChannel and channelFound outlive teardown.
#pragma once

#include <cstdint>

#include "Shared/cacheClearEvent.h"
#include "src/readContext.h"

// I/O control codes sent through DevIO.
constexpr uint32_t IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr uint32_t SMART_RCV_DRIVE_DATA = 0x7C088;
constexpr uint32_t IOCTL_ISM_DATA = 0xC3512010;
constexpr uint32_t IOCTL_ISM_VERSION = 0xC3512018;

// How long an answer of the response cache is used after the driver gave it.
constexpr uint32_t kResponseLifetimeMs = 1500;

class DevIO {
 public:
  // The read context (see ReadContext): every read of a public call is answered once and kept
  // while the context lives, and a poll's FreshReads asks the driver past every kept answer.
  typedef ReadContext::Scope CallSnapshot;
  typedef ReadContext::FreshReads FreshReads;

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

  // The driver changed its state on a read: a trigger takes effect at one of its polls. Answers
  // that other threads read and stored meanwhile show the driver before the change, so they go,
  // as after a state-changing request (the clear event stays for those requests).
  static void noteDriverChange();
  // An action is about to decide on the driver's rows: every answer kept so far (the response
  // cache and every thread's read context) goes, so that its lookups ask the driver what it holds
  // now. A change the driver made on its own (a migration that ended, another process's action)
  // passed no write through here; the clear event stays for writes.
  static void forgetKeptReads();

  // Process-wide state, for the tests and the console's diagnostics.
  static long refCount();
  static int32_t currentChannel();
  static bool channelFound();
  static bool hasCache();
  // The answers the response cache holds at most, and holds now.
  static uint32_t cacheCapacity();
  static uint32_t cacheEntries();
};

// The cache key hash: 0 for no bytes, else h = first byte (signed); h = h * 16807 + byte (signed)
// over every byte, the first included again; result h mod 0xFFFFFFFF.
uint32_t requestHash(const void* bytes, uint32_t length);
// requestHash of the cache's key record for a request (code, input bytes up to 1224, input size,
// device path up to 27 characters), computed without building the record.
uint32_t requestKeyHash(uint32_t code, const void* input, uint32_t inSize, const char* devicePath);
