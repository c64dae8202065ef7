/*
 * Holds one process-wide WMI connection to ROOT\CIMV2, and a handle of the cache clear event, for
 * as long as instances exist. The constructor that raises the count to 1 opens the event and
 * connects; the destructor that brings it back to 0 releases everything. A failed set-up is not
 * tried again until the count has gone back to 0 and a new instance arrives.
 */
#include "Shared/wmiCacheAccess.h"

#include "Shared/cacheClearEvent.h"
#include "Shared/debugLog.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kAuthnLevelDefault = 0;
constexpr uint32_t kImpLevelImpersonate = 3;
constexpr uint32_t kAuthnWinNt = 10;
constexpr uint32_t kAuthzNone = 0;
constexpr uint32_t kAuthnLevelCall = 3;

// Process-wide: the first instance connects, the last one lets go.
volatile long g_instances = 0;
os::Handle g_clearEvent = nullptr;
os::ComObject g_locator = nullptr;
os::ComObject g_services = nullptr;
os::ComObject g_table = nullptr;
bool g_comInitialised = false;
bool g_connected = false;

void releaseObject(os::ComObject* object) {
  if (*object == nullptr) return;
  os::ComRelease(*object);
  *object = nullptr;
}

// A failed set-up undoes itself completely, so that no interface outlives the COM initialisation
// it was made under.
void abandonConnection() {
  releaseObject(&g_services);
  releaseObject(&g_locator);
  releaseObject(&g_table);
  os::CoUninitialize();
  g_comInitialised = false;
}

void connect(volatile uint32_t* cookie) {
  if (os::CoInitializeEx(nullptr, os::kCoinitApartmentThreaded) < 0) return;
  g_comInitialised = true;

  // COM security is set once per process: the too-late result means it is already in place, so the
  // connection goes on under those settings.
  const os::HResult security = os::CoInitializeSecurity(kAuthnLevelDefault, kImpLevelImpersonate);
  if (security < 0 && security != os::kRpcETooLate) {
    abandonConnection();
    return;
  }
  if (os::CreateWbemLocator(&g_locator) < 0 || g_locator == nullptr) {
    g_locator = nullptr;
    abandonConnection();
    return;
  }
  // The table only serves the cookie; without it the connection is still worth holding.
  if (os::CreateGlobalInterfaceTable(&g_table) < 0) g_table = nullptr;

  if (os::WbemConnectServer(g_locator, "ROOT\\CIMV2", &g_services) < 0 || g_services == nullptr) {
    g_services = nullptr;
    abandonConnection();
    return;
  }
  if (os::CoSetProxyBlanket(g_services, kAuthnWinNt, kAuthzNone, kAuthnLevelCall, kImpLevelImpersonate) < 0) {
    abandonConnection();
    return;
  }
  g_connected = true;

  // The cookie is written only when the registration succeeds; otherwise the caller's value stays
  // as it was.
  if (cookie != nullptr && g_table != nullptr) {
    uint32_t value = 0;
    if (os::RegisterInterfaceInGlobal(g_table, g_services, &value) >= 0) *cookie = value;
  }
}

void disconnect() {
  if (g_clearEvent != nullptr) {
    os::CloseHandle(g_clearEvent);
    g_clearEvent = nullptr;
  }
  releaseObject(&g_services);
  releaseObject(&g_locator);
  releaseObject(&g_table);
  // The interfaces are released before COM is closed. After a failed connect the flag is already
  // false, so CoUninitialize is not called a second time for one CoInitializeEx.
  if (g_comInitialised) os::CoUninitialize();
  g_comInitialised = false;
  g_connected = false;
}

}  // namespace

WmiCacheAccess::WmiCacheAccess(volatile uint32_t* cookie) {
  const long count = os::InterlockedIncrement(&g_instances);
  QLOG(INFO, "WmiCacheAccess ref count (in): %d", static_cast<int>(count));
  if (count != 1) return;
  // Opened, not reset: the transport owns the event's state.
  g_clearEvent = os::CreateEventA(nullptr, 0, 0, kCacheClearEventName);
  connect(cookie);
}

WmiCacheAccess::~WmiCacheAccess() {
  const long count = os::InterlockedDecrement(&g_instances);
  QLOG(INFO, "WmiCacheAccess ref count (out): %d", static_cast<int>(count));
  if (count == 0) disconnect();
}

long WmiCacheAccess::instanceCount() { return g_instances; }

// False while instances exist when the set-up failed; a missing interface table or cookie does not
// make it false.
bool WmiCacheAccess::isConnected() { return g_connected; }
