// The simulator's calls to the operating system, Windows form (the build picks this folder's or
// host/'s): the state file's lock file, whole-file read and replacement by a flushed temporary
// file renamed over the old one, and what a failed request leaves for its caller.
#include <windows.h>

#include <string>

#include "sim/simOs.h"
#include "sim/stateFile.h"

namespace sim {
namespace {

std::string systemError(DWORD code) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  // FormatMessageA gives 0 when it has no text for the code, so `t` is empty then and the return
  // falls back to the number, as in "error 1234".
  std::string t(text, n);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == '.')) t.pop_back();
  return t.empty() ? "error " + std::to_string(code) : t;
}
std::string lastError() { return systemError(GetLastError()); }

std::string failed(const std::string& what, const std::string& path) { return what + " '" + path + "': " + lastError(); }

}  // namespace

// As a driver's failed request does, the thread's last error says the device failed.
void markRequestFailed() { SetLastError(ERROR_GEN_FAILURE); }

bool StateFileLock::acquire(const std::string& statePath, std::string& error) {
  // Taking the lock again on the same object first drops the old one; otherwise the second handle
  // would wait for the lock that the first still holds.
  release();
  std::string path = statePath + ".lock";
  // Full sharing lets every process open the lock file, so that they meet at LockFileEx and not at
  // a failed open.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error = failed("cannot open the lock file", path), false;
  OVERLAPPED at = {};
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits until the holder lets go. The range is the one
  // byte at offset 0, which can be locked even while the file is empty; release() must unlock the
  // same range.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    // The message is built before CloseHandle, which may change the last error.
    error = failed("cannot lock", path);
    CloseHandle(h);
    return false;
  }
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

void StateFileLock::release() {
  if (m_handle == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(m_handle);
  OVERLAPPED at = {};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  m_handle = -1;
}

bool readStateFile(const std::string& path, std::string& text, bool& exists, std::string& error) {
  text.clear();
  exists = false;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // Only a missing file counts as "no state yet"; a missing folder is another code and is
    // reported as an error.
    if (code == ERROR_FILE_NOT_FOUND) return true;
    return error = "cannot open '" + path + "': " + systemError(code), false;
  }
  exists = true;
  char buffer[65536];
  DWORD n = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so the loop ends with `ok` true; a
  // failed read ends it with `ok` false, and `text` keeps what came before.
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0) && n > 0) text.append(buffer, n);
  if (!ok) error = failed("cannot read", path);
  CloseHandle(h);
  return ok;
}

bool replaceStateFile(const std::string& path, const std::string& text, StopPoint stop, std::string& error) {
  std::string temp = path + ".tmp";
  // CREATE_ALWAYS empties a temporary file left by a stopped write.
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error = failed("cannot create", temp), false;
  auto stopHere = [&](StopPoint point) {
    if (stop != point) return false;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);  // as the system closes a killed process's files
    error = "stopped";
    return true;
  };
  if (stopHere(StopPoint::Created)) return false;
  size_t done = 0;
  while (done < text.size()) {
    size_t chunk = text.size() - done;
    // For 101 bytes the first write is cut to 50, where the stop below matches.
    if (stop == StopPoint::HalfWritten && done < text.size() / 2) chunk = text.size() / 2 - done;
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(chunk), &n, nullptr)) {
      error = failed("cannot write", temp);
      CloseHandle(h);
      return false;
    }
    done += n;
    if (done == text.size() / 2 && stopHere(StopPoint::HalfWritten)) return false;
  }
  if (stopHere(StopPoint::Written)) return false;
  // Flushed before the rename, so that the state file's name never points to data not yet on the
  // disk.
  if (!FlushFileBuffers(h)) {
    error = failed("cannot flush", temp);
    CloseHandle(h);
    return false;
  }
  if (stopHere(StopPoint::Flushed)) return false;
  // The handle shares nothing, so the rename would fail while it is open.
  CloseHandle(h);
  // Keeps stopHere from closing the handle twice.
  h = INVALID_HANDLE_VALUE;
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return error = failed("cannot rename the new state over", path), false;
  // A stop here returns false although the new text is already in place.
  return !stopHere(StopPoint::Renamed);
}

}  // namespace sim
