#include "platform/console/eventSourceWin32.h"

#include <windows.h>

#include "platform/console/win32Text.h"

namespace evsource {

namespace {

using win32text::systemMessage;

const wchar_t* const kEventSources = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// This program's full path, "" when it cannot be told.
std::wstring ownPath() {
  wchar_t program[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  return length == 0 || length == MAX_PATH ? std::wstring() : std::wstring(program, length);
}

}  // namespace

bool registerSource(const std::wstring& name, std::string& why) {
  std::wstring program = ownPath();
  if (program.empty()) {
    why = "cannot register the Event Log's source: the console's own path cannot be told";
    return false;
  }
  HKEY key = nullptr;
  LSTATUS made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kEventSources + name).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                 nullptr);
  if (made != ERROR_SUCCESS) {
    why = "cannot register the Event Log's source: " + systemMessage(static_cast<DWORD>(made));
    return false;
  }
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  LSTATUS set = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (set == ERROR_SUCCESS)
    set = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                         static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) why = "cannot register the Event Log's source: " + systemMessage(static_cast<DWORD>(set));
  return set == ERROR_SUCCESS;
}

bool registeredHere(const std::wstring& name) {
  wchar_t value[MAX_PATH + 1] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  LSTATUS got = RegGetValueW(HKEY_LOCAL_MACHINE, (kEventSources + name).c_str(), L"EventMessageFile",
                             RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size);
  return got == ERROR_SUCCESS && _wcsicmp(value, ownPath().c_str()) == 0;
}

void removeSource(const std::wstring& name) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kEventSources + name).c_str()); }

}  // namespace evsource
