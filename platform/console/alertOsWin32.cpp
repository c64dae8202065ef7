// The monitor's system calls on Windows: CreateProcess with pipes inside a job object, the Event
// Log, the file's access list.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <thread>
#include <vector>

#include "platform/console/alertOs.h"
#include "platform/console/eventSourceWin32.h"
#include "platform/console/win32Text.h"

namespace alertos {

namespace {

using win32text::appendArgument;
using win32text::narrow;
using win32text::systemMessage;
using win32text::wide;

constexpr size_t kOutputKept = 1024;

std::string programData() {
  const char* folder = std::getenv("ProgramData");
  return folder != nullptr && folder[0] != '\0' ? folder : "C:\\ProgramData";
}

bool sameName(const std::wstring& entry, const std::wstring& name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' && _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

// Ours with the extra variables replacing any of the same name (Windows' names ignore case), as
// the block CreateProcessW takes: entries each ended by a NUL, and one more NUL.
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& v : extra) added.emplace_back(wide(v.first), wide(v.second));
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* e = own; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring entry = e;
    bool replaced = false;
    for (const auto& v : added) replaced = replaced || sameName(entry, v.first);
    if (!replaced) block += entry + L'\0';
  }
  if (own != nullptr) FreeEnvironmentStringsW(own);
  for (const auto& v : added) block += v.first + L'=' + v.second + L'\0';
  block += L'\0';
  return block;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe of which the program inherits the end it reads (`childReads`) or the end it writes.
bool makePipe(Handle& read, Handle& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read.h, &write.h, &inherit, 0)) return false;
  return SetHandleInformation(childReads ? write.h : read.h, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

std::string defaultConfigPath() { return programData() + "\\Quor\\monitor.toml"; }
std::string defaultHistoryPath() { return programData() + "\\Quor\\history.db"; }

// Only the file's owner, the system and the administrators may be let to read the file.
bool ownerOnly(const std::string& path, std::string& why) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD got = GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    why = systemMessage(got);
    return false;
  }
  bool only = true;
  if (dacl == nullptr) {
    why = "the file has no access list: everyone may read it";
    only = false;
  }
  BYTE systemSid[SECURITY_MAX_SID_SIZE], adminsSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid, adminsSize = sizeof adminsSid;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &adminsSize);
  for (DWORD i = 0; only && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    constexpr ACCESS_MASK kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    if ((allowed->Mask & kReads) == 0) continue;
    PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if ((owner != nullptr && EqualSid(who, owner)) || EqualSid(who, systemSid) || EqualSid(who, adminsSid)) continue;
    only = false;
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    std::string account;
    if (LookupAccountSidW(nullptr, who, name, &nameSize, domain, &domainSize, &use)) {
      account = narrow(name, std::wcslen(name));
    } else {
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(who, &text)) {
        account = narrow(text, std::wcslen(text));
        LocalFree(text);
      }
    }
    why = "the file's access list lets " + (account.empty() ? std::string("another account") : account) + " read it";
  }
  LocalFree(descriptor);
  return only;
}

// Without the folder's inherited entries, and full control for the owner alone.
std::string ownerOnlyRemedy(const std::string& path) {
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"" + userName() + ":F\"";
}

namespace {

// The SID of the account this process runs as, in its text form ("S-1-5-21-..."); "" when the
// token cannot be read.
std::wstring ownSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size == 0 ? 1 : size);
  std::wstring text;
  wchar_t* sid = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// A folder made for the monitor's files gets an access list of its own instead of its parent's
// (ProgramData lets every user read there and put files of their own there, which a monitor run
// by the system would then read as its configuration): the system, the administrators and whoever
// made it have full control, so has the owner of each file made in it, nobody else anything.
bool makePrivateFolder(const std::string& folder, std::string& why) {
  std::wstring sid = ownSid();
  if (sid.empty()) {
    why = folder + ": the account's identity cannot be read: " + systemMessage(GetLastError());
    return false;
  }
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")(A;OICIIO;FA;;;CO)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    why = folder + ": " + systemMessage(GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  bool made = CreateDirectoryW(wide(folder).c_str(), &attributes) != 0;
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made || error == ERROR_ALREADY_EXISTS) return true;  // one that exists keeps its list
  why = folder + ": " + systemMessage(error);
  return false;
}

}  // namespace

bool makeParentFolder(const std::string& path, std::string& why) {
  // From after the drive ("C:\") or the share ("\\server\share\") on.
  size_t from = 1;
  if (path.size() >= 3 && path[1] == ':') from = 3;
  if (path.compare(0, 2, "\\\\") == 0) {
    size_t server = path.find_first_of("\\/", 2);
    size_t share = server == std::string::npos ? std::string::npos : path.find_first_of("\\/", server + 1);
    if (share == std::string::npos) return true;
    from = share + 1;
  }
  for (size_t slash = path.find_first_of("\\/", from); slash != std::string::npos; slash = path.find_first_of("\\/", slash + 1)) {
    if (!makePrivateFolder(path.substr(0, slash), why)) return false;
  }
  return true;
}

ProgramOutcome runProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extra,
                          const std::string& input, uint32_t timeoutMs) {
  ProgramOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no command";
    return outcome;
  }
  Handle inRead, inWrite, outRead, outWrite, job;
  if (!makePipe(inRead, inWrite, true) || !makePipe(outRead, outWrite, false)) {
    outcome.error = systemMessage(GetLastError());
    return outcome;
  }
  // The job ends whatever the program started as well when the time is up; and should the
  // console itself end first, closing the job's last handle ends them too.
  job.h = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.h == nullptr || !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    outcome.error = "cannot make a job object: " + systemMessage(GetLastError());
    return outcome;
  }
  // Only the two pipe ends are inherited, not whatever else another thread has open for its own
  // program at the moment.
  HANDLE inherited[2] = {inRead.h, outWrite.h};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listMemory(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr)) {
    outcome.error = systemMessage(GetLastError());
    return outcome;
  }
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = inRead.h;
  start.StartupInfo.hStdOutput = outWrite.h;
  start.StartupInfo.hStdError = outWrite.h;
  start.lpAttributeList = list;
  std::wstring line;
  for (const std::string& a : argv) appendArgument(line, wide(a));
  std::wstring environment = environmentWith(extra);
  PROCESS_INFORMATION process{};
  // No application name: Windows looks the first word up itself (the program's folder, the
  // current one, the system's, then PATH, adding .exe), and no shell ever reads the line.
  BOOL created = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                &environment[0], nullptr, &start.StartupInfo, &process);
  DWORD createError = GetLastError();
  DeleteProcThreadAttributeList(list);
  inRead.close();
  outWrite.close();
  if (!created) {
    outcome.error = argv[0] + ": " + systemMessage(createError);
    return outcome;
  }
  Handle processHandle, threadHandle;
  processHandle.h = process.hProcess;
  threadHandle.h = process.hThread;
  if (!AssignProcessToJobObject(job.h, process.hProcess)) {
    outcome.error = "cannot put the program in a job object: " + systemMessage(GetLastError());
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    return outcome;
  }
  ResumeThread(process.hThread);
  outcome.started = true;

  // Its standard input from a thread of its own: a program that does not read it must not stop
  // the wait for its end. The write fails once the program (or the job) is gone.
  std::thread feeder([&inWrite, &input] {
    size_t written = 0;
    while (written < input.size()) {
      DWORD put = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536));
      if (!WriteFile(inWrite.h, input.data() + written, chunk, &put, nullptr)) break;
      written += put;
    }
    inWrite.close();
  });

  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool outputOpen = true;
  while (true) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      TerminateJobObject(job.h, 128 + 9);
      outcome.timedOut = true;
      break;
    }
    DWORD available = 0;
    if (outputOpen && !PeekNamedPipe(outRead.h, nullptr, 0, nullptr, &available, nullptr)) outputOpen = false;
    if (available > 0) {
      char buffer[512];
      DWORD got = 0;
      if (!ReadFile(outRead.h, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) outputOpen = false;
      if (got > 0 && outcome.output.size() < kOutputKept)
        outcome.output.append(buffer, std::min(static_cast<size_t>(got), kOutputKept - outcome.output.size()));
      continue;
    }
    // The end counts once the output is closed too (by the program and all it started), as on
    // the other systems; meanwhile the pipe is looked at every 10 ms.
    DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10));
    bool ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    if (ended && !outputOpen) break;
    if (ended) Sleep(wait);
    else WaitForSingleObject(process.hProcess, wait);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  outRead.close();
  feeder.join();
  DWORD code = 0;
  outcome.exitStatus = GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : -1;
  return outcome;
}

// The Event Log, under a source of the monitor's name (registered when the service is
// installed or by the first record; unregistered, Windows still takes the record into the
// Application log). The record is one string, message 1 of the program's message table ("%1");
// the level follows the priority's severity.
bool sendToSystemLog(const std::string& socket, int priority, const std::string& ident, const std::string& text,
                     std::string& why) {
  if (!socket.empty()) {
    why = "the Event Log is reached without a socket; leave 'socket' out on Windows";
    return false;
  }
  // The first record of a source that is not registered (or is, for another copy of the
  // console) registers it, where this process may write the registry; the record goes in either way.
  std::wstring name = wide(ident);
  std::string unregistered;
  if (!evsource::registeredHere(name)) evsource::registerSource(name, unregistered);
  HANDLE source = RegisterEventSourceW(nullptr, name.c_str());
  if (source == nullptr) {
    why = "cannot open the Event Log: " + systemMessage(GetLastError());
    return false;
  }
  int level = priority & 7;
  WORD type = level <= 3 ? EVENTLOG_ERROR_TYPE : level == 4 ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
  std::wstring record = wide(text);
  const wchar_t* strings[1] = {record.c_str()};
  BOOL reported = ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
  if (!reported) why = "the Event Log refused the record: " + systemMessage(GetLastError());
  DeregisterEventSource(source);
  return reported != 0;
}

std::tm localCalendar(int64_t seconds) {
  __time64_t t = static_cast<__time64_t>(seconds);
  std::tm out{};
  _localtime64_s(&out, &t);
  return out;
}

std::tm utcCalendar(int64_t seconds) {
  __time64_t t = static_cast<__time64_t>(seconds);
  std::tm out{};
  _gmtime64_s(&out, &t);
  return out;
}

std::string userName() {
  wchar_t name[257];
  DWORD size = 257;
  if (GetUserNameW(name, &size) && size > 0) return narrow(name, size - 1);
  return "an unknown user";
}

unsigned long processId() { return GetCurrentProcessId(); }

}  // namespace alertos
