// The monitor as a Windows service: the service control manager's entry (automatic start,
// restarted after a failure), the Event Log's source of the same name, and the dispatcher that
// runs the monitor and passes on stop and shutdown.
#include <windows.h>

#include <string>

#include "platform/console/eventSourceWin32.h"
#include "platform/console/service.h"
#include "platform/console/win32Text.h"

namespace svcos {

namespace {

using win32text::appendArgument;
using win32text::systemMessage;
using win32text::wide;

struct ServiceHandle {
  SC_HANDLE h = nullptr;
  explicit ServiceHandle(SC_HANDLE handle) : h(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
};

// What the dispatcher's thread and the control handler share; set before the dispatcher starts.
struct Running {
  std::wstring name;
  int (*body)() = nullptr;
  void (*stop)() = nullptr;
  int result = 0;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{};
};
Running g_running;

void report(DWORD state, DWORD waitHint) {
  g_running.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_running.status.dwCurrentState = state;
  g_running.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_running.status.dwWaitHint = waitHint;
  ++g_running.status.dwCheckPoint;
  SetServiceStatus(g_running.statusHandle, &g_running.status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    // The monitor ends its deliveries in progress and writes its last line; that takes seconds.
    report(SERVICE_STOP_PENDING, 30000);
    g_running.stop();
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  g_running.statusHandle = RegisterServiceCtrlHandlerExW(g_running.name.c_str(), onControl, nullptr);
  if (g_running.statusHandle == nullptr) return;
  report(SERVICE_START_PENDING, 30000);
  report(SERVICE_RUNNING, 0);
  g_running.result = g_running.body();
  // A monitor that ended of itself with a failure is a failed service: the manager's failure
  // actions start it again.
  g_running.status.dwWin32ExitCode = g_running.result == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  g_running.status.dwServiceSpecificExitCode = static_cast<DWORD>(g_running.result);
  report(SERVICE_STOPPED, 0);
}

}  // namespace

bool installService(const ServiceEntry& entry, std::string& why) {
  wchar_t program[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    why = "cannot tell the console's own path";
    return false;
  }
  std::wstring line;
  appendArgument(line, program);
  for (const std::string& a : entry.arguments) appendArgument(line, wide(a));
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.h == nullptr) {
    why = "cannot open the service control manager: " + systemMessage(GetLastError());
    return false;
  }
  std::wstring name = wide(entry.name), display = wide(entry.displayName);
  ServiceHandle service(CreateServiceW(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr));
  if (service.h == nullptr) {
    DWORD error = GetLastError();
    why = error == ERROR_SERVICE_EXISTS ? "the service " + entry.name + " is registered already (--remove-service removes it)"
                                        : "cannot register the service: " + systemMessage(error);
    return false;
  }
  std::wstring description = wide(entry.description);
  SERVICE_DESCRIPTIONW describe{&description[0]};
  // Started again 1 minute after each failure; the count starts over after a day without one.
  SC_ACTION restart[3] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 3;
  failure.lpsaActions = restart;
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &describe) ||
      !ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) || !evsource::registerSource(name, why)) {
    if (why.empty()) why = "cannot configure the service: " + systemMessage(GetLastError());
    DeleteService(service.h);
    return false;
  }
  // A stop with an error code counts as a failure too, not only a crash; older systems lack it.
  SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors);
  return true;
}

bool removeService(const std::string& name, std::string& why) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.h == nullptr) {
    why = "cannot open the service control manager: " + systemMessage(GetLastError());
    return false;
  }
  std::wstring wideName = wide(name);
  ServiceHandle service(OpenServiceW(manager.h, wideName.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.h == nullptr) {
    DWORD error = GetLastError();
    why = error == ERROR_SERVICE_DOES_NOT_EXIST ? "there is no service " + name : "cannot open the service: " + systemMessage(error);
    return false;
  }
  SERVICE_STATUS status{};
  if (ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
    // Waits for its end (at most the 30 s it asks for), so that the program file is free.
    for (int i = 0; i < 300 && QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) Sleep(100);
  }
  if (!DeleteService(service.h)) {
    why = "cannot remove the service: " + systemMessage(GetLastError());
    return false;
  }
  evsource::removeSource(wideName);
  return true;
}

int runAsService(const std::string& name, int (*body)(), void (*stop)(), std::string& why) {
  g_running.name = wide(name);
  g_running.body = body;
  g_running.stop = stop;
  SERVICE_TABLE_ENTRYW table[2] = {{&g_running.name[0], serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    DWORD error = GetLastError();
    why = error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? "not started by the service control manager ('quorctl monitor' runs in a console)"
                                                           : "cannot run as a service: " + systemMessage(error);
    return -1;
  }
  return g_running.result;
}

}  // namespace svcos
