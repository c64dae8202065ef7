// The Win32 backend: the COM and WMI calls of the library's WMI connection.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <objidl.h>
#include <wbemidl.h>
#include <windows.h>

#include <string>

#include "platform/os.h"

namespace {

// Wraps the COM and WMI calls behind opaque ComObject pointers. The create and connect functions
// convert the interface they obtain to IUnknown* before it becomes a void*, so the cast here
// restores exactly the pointer that was stored, and a further static_cast gets back to the
// specific interface. The caller owns each object handed out and gives it up through ComRelease.
// Results are returned as plain HRESULT values.
IUnknown* unknown(os::ComObject object) { return static_cast<IUnknown*>(object); }

}  // namespace

namespace os {

HResult CoInitializeEx(void* reserved, uint32_t coInit) { return ::CoInitializeEx(reserved, coInit); }

void CoUninitialize() { ::CoUninitialize(); }

HResult CoInitializeSecurity(uint32_t authenticationLevel, uint32_t impersonationLevel) {
  // The -1 lets COM choose the authentication services itself, which is why the list after it is
  // null.
  return ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, authenticationLevel, impersonationLevel, nullptr,
                                EOAC_NONE, nullptr);
}

HResult CreateWbemLocator(ComObject* locator) {
  IWbemLocator* created = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(&created));
  if (locator) *locator = SUCCEEDED(hr) ? static_cast<IUnknown*>(created) : nullptr;
  return hr;
}

HResult CreateGlobalInterfaceTable(ComObject* table) {
  IGlobalInterfaceTable* created = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&created));
  if (table) *table = SUCCEEDED(hr) ? static_cast<IUnknown*>(created) : nullptr;
  return hr;
}

HResult WbemConnectServer(ComObject locator, const char* nameSpace, ComObject* services) {
  if (services) *services = nullptr;
  if (!locator || !nameSpace || !services) return E_POINTER;
  // The namespace is ASCII text such as ROOT\CIMV2.
  std::wstring wide;
  // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* c = nameSpace; *c; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  // ConnectServer takes a BSTR, which carries a length prefix, so a plain wide string would not
  // do. It is freed straight after the call, whether or not that succeeded.
  BSTR name = ::SysAllocString(wide.c_str());
  if (!name) return E_OUTOFMEMORY;
  IWbemServices* connected = nullptr;
  HRESULT hr = static_cast<IWbemLocator*>(unknown(locator))
                   ->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &connected);
  ::SysFreeString(name);
  if (SUCCEEDED(hr)) *services = static_cast<IUnknown*>(connected);
  return hr;
}

HResult CoSetProxyBlanket(ComObject proxy, uint32_t authenticationService, uint32_t authorizationService,
                          uint32_t authenticationLevel, uint32_t impersonationLevel) {
  return ::CoSetProxyBlanket(unknown(proxy), authenticationService, authorizationService, nullptr, authenticationLevel,
                             impersonationLevel, nullptr, EOAC_NONE);
}

HResult RegisterInterfaceInGlobal(ComObject table, ComObject object, uint32_t* cookie) {
  if (!table || !object) return E_POINTER;
  IUnknown* queried = nullptr;
  // QueryInterface adds a reference on success, so a failure can return with nothing to release.
  HRESULT hr = unknown(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&queried));
  if (FAILED(hr)) return hr;
  DWORD registered = 0;
  hr = static_cast<IGlobalInterfaceTable*>(unknown(table))->RegisterInterfaceInGlobal(queried, IID_IUnknown, &registered);
  // The table keeps its own reference once registration succeeds; this one is dropped on either
  // outcome.
  queried->Release();
  if (cookie) *cookie = SUCCEEDED(hr) ? registered : 0;
  return hr;
}

void ComRelease(ComObject object) {
  if (object) unknown(object)->Release();
}

}  // namespace os
