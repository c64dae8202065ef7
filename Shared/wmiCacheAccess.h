// Holds a WMI connection to ROOT\CIMV2 and a handle on the cache clear event for the life of the
// table builder. Process-wide: the first instance connects, the last one disconnects.
#pragma once

#include <cstdint>

class WmiCacheAccess {
 public:
  // cookie receives the Global Interface Table cookie of the services interface (may be null).
  explicit WmiCacheAccess(volatile uint32_t* cookie);
  ~WmiCacheAccess();
  WmiCacheAccess(const WmiCacheAccess&) = delete;
  WmiCacheAccess& operator=(const WmiCacheAccess&) = delete;

  static long instanceCount();
  // True while the process-wide connection is up.
  static bool isConnected();
};
