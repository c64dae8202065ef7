/*
 * Answers driver requests and text commands against one simulated machine held in memory, and
 * keeps its lasting part in an optional state file shared between processes. Methods whose names
 * end in Locked expect m_lock to be held by their caller. A request enters through handle, which
 * takes up newer file content, has handleLocked work on a copy of the input, saves what changed
 * and waits out the latency after unlocking. A command enters through control, with the same order
 * of file lock, read, act and save. While m_usable is false requests fail, and beyond state, reset
 * and status commands are refused.
 */
#include "sim/model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/handlers.h"
#include "sim/jsonText.h"
#include "sim/simLayout.h"
#include "sim/simState.h"
#include "sim/stateFile.h"

namespace sim {

// Picks out of a raw request the values that faults, the write log and the latency go by. Each
// group of fields is read only when the buffer is long enough to hold it; otherwise those members
// stay unset and the callers fall back on a default.
RequestInfo describeRequest(uint32_t code, const uint8_t* b, uint32_t size, const std::string& path) {
  RequestInfo r;
  r.code = code;
  r.path = path;
  switch (code) {
    case Ioctl::ScsiMiniport: {
      if (size < Srb::Size) break;
      uint32_t cc = rd32(b, Srb::controlCode);
      uint32_t address = rd32(b, Srb::returnCode);
      r.controlCode = cc;
      // Eight bytes are compared, so the zero that ends the literal has to match as well as its
      // seven letters.
      if (std::memcmp(b + Srb::signature, "CSMISAS", 8) == 0)
        r.index = size > Csmi::phyId ? b[Csmi::phyId] : 0;
      else
        r.index = cc == Mp::PortCommand ? address >> 16 : Mp::portIndexOf(address);
      // The sub-function lies behind the SRB header, so the size checked above does not cover it
      // and needs this test of its own.
      if ((cc == Mp::GetSetCapabilities || cc == Mp::PortCommand) && size >= CapBlock::subFunction + 4)
        r.subFunction = rd32(b, CapBlock::subFunction);
      break;
    }
    case Ioctl::IsmData:
      if (size < Ism::HeaderSize) break;
      r.group = rd32(b, Ism::groupId);
      r.field = rd32(b, Ism::fieldId);
      r.index = rd32(b, Ism::index0);
      r.write = rd32(b, Ism::isWrite) != 0;
      break;
    case Ioctl::IsmVersion:
      if (size >= 4) r.type = rd32(b, VerReq::requestType);
      break;
    case Ioctl::SmartRcvDriveData: {
      // This request is told apart by the drive its device path names, not by anything in the
      // buffer; a path without a drive number leaves the index unset.
      int n = physicalDriveNumber(path);
      if (n >= 0) r.index = static_cast<uint32_t>(n);
      break;
    }
    default:
      break;
  }
  return r;
}

namespace {

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  // A folder opens like a file on some systems and then reads as empty text.
  std::error_code ignored;
  if (!in || std::filesystem::is_directory(path, ignored)) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The text after the first `n` words of a line.
std::string restAfter(const std::string& line, size_t n) {
  // Skips n words by position instead of joining the split ones again, so that the rest keeps its
  // own spacing, as JSON with blanks inside a string needs.
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return "";
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return "";
  }
  size_t start = line.find_first_not_of(" \t", pos);
  return start == std::string::npos ? "" : line.substr(start);
}

// Decimal digits only, with no sign or blanks. Ten digits at most keep the sum well inside 64
// bits, so the range test after the loop sees the true value: 4294967295 passes, 4294967296 does
// not. On failure `out` is left alone.
bool parseNumber(const std::string& t, uint32_t& out) {
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// "P" or "P.D": an HBA port and, optionally, a device number on it.
bool parseTarget(const std::string& t, uint32_t& port, std::optional<uint32_t>& device) {
  size_t dot = t.find('.');
  // Without a dot substr takes the whole text. "2.1" gives port 2 and device 1, "2" leaves
  // `device` unset for the caller to interpret, and "2." fails because the part after the dot is
  // empty.
  if (!parseNumber(t.substr(0, dot), port)) return false;
  if (dot == std::string::npos) return true;
  uint32_t d = 0;
  if (!parseNumber(t.substr(dot + 1), d) || d > 14) return false;
  device = d;
  return true;
}

// Without a device number everything on the port goes. The devices move to the port's unplugged
// list instead of being dropped, which is where a later plug without JSON finds them. Like the
// other commands here it returns 1 for bad usage and 2 when the target does not fit.
int commandUnplug(State& s, const std::vector<std::string>& w, std::string& err) {
  uint32_t hba = 0;
  std::optional<uint32_t> number;
  if (w.size() != 2 || !parseTarget(w[1], hba, number)) return err = "usage: unplug <port>[.<device>]", 1;
  Port* p = portByHba(s, hba);
  if (!p) return err = "no port " + std::to_string(hba), 2;
  size_t before = p->devices.size();
  // erase returns the element after the removed one, so the iterator moves on by itself only when
  // nothing was taken out.
  for (auto it = p->devices.begin(); it != p->devices.end();) {
    if (!number || it->number == *number) {
      p->unplugged.push_back(*it);
      it = p->devices.erase(it);
    } else {
      ++it;
    }
  }
  if (p->devices.size() == before) return err = "nothing to unplug on port " + w[1], 2;
  devicesChanged(s);
  return 0;
}

// With JSON text a new device is plugged in; without it, devices unplugged from this port earlier
// come back, all of them or the one numbered in the target. The raw line is passed along with its
// words because the JSON may contain blanks.
int commandPlug(State& s, const std::string& line, const std::vector<std::string>& w, std::string& err) {
  uint32_t hba = 0;
  std::optional<uint32_t> number;
  if (w.size() < 2 || !parseTarget(w[1], hba, number)) return err = "usage: plug <port>[.<device>] [<device JSON>]", 1;
  Port* p = portByHba(s, hba);
  if (!p) return err = "no port " + std::to_string(hba), 2;
  std::string json = restAfter(line, 2);
  std::vector<Device> coming;
  if (!json.empty()) {
    Device d;
    if (!parseDeviceText(json, d, err)) return 1;
    // A number in the target wins over the one in the JSON text.
    if (number) d.number = *number;
    coming.push_back(d);
  } else {
    for (auto it = p->unplugged.begin(); it != p->unplugged.end();) {
      if (!number || it->number == *number) {
        coming.push_back(*it);
        it = p->unplugged.erase(it);
      } else {
        ++it;
      }
    }
    if (coming.empty()) return err = "nothing was unplugged from port " + w[1], 2;
  }
  for (const Device& d : coming) {
    if (deviceAt(*p, d.number)) return err = "port " + w[1] + " already has device " + std::to_string(d.number), 2;
    if (d.number != 0 && !p->portMultiplier) return err = "port " + w[1] + " has no port multiplier", 2;
    // Serials have to be unique over the whole machine, so every port is searched, both its
    // plugged devices and those waiting to come back.
    for (const Port& other : s.ports) {
      for (const Device& x : other.devices)
        if (x.serial == d.serial) return err = "a device with serial " + shownText(d.serial) + " is plugged in already", 2;
      for (const Device& x : other.unplugged)
        if (x.serial == d.serial) return err = "a device with serial " + shownText(d.serial) + " waits to be plugged back", 2;
    }
  }
  for (const Device& d : coming) p->devices.push_back(d);
  // Keeps the port's devices in the order of their numbers, whatever order they were plugged in.
  std::sort(p->devices.begin(), p->devices.end(), [](const Device& a, const Device& b) { return a.number < b.number; });
  devicesChanged(s);
  return 0;
}

int commandSmart(State& s, const std::vector<std::string>& w, std::string& err) {
  uint32_t hba = 0;
  std::optional<uint32_t> number;
  if (w.size() != 3 || !parseTarget(w[1], hba, number) || (w[2] != "on" && w[2] != "off"))
    return err = "usage: smart <port>[.<device>] on|off", 1;
  Port* p = portByHba(s, hba);
  // A target without a device number means device 0 here, not all devices as it does for unplug.
  Device* d = p ? deviceAt(*p, number.value_or(0)) : nullptr;
  if (!d) return err = "no device at " + w[1], 2;
  d->smartExceeded = w[2] == "on";
  return 0;
}

// Each limit is part of the condition that picks the name, so a known name with too large a value
// falls through to the same usage message as an unknown one. inProgressReads takes any 32-bit
// number.
int commandSet(State& s, const std::vector<std::string>& w, std::string& err) {
  uint32_t value = 0;
  const char* usage = "usage: set inProgressReads|migrationMBps|rebuildMBps|latencyUs|mediumLatencyUs <number>";
  if (w.size() != 3 || !parseNumber(w[2], value)) return err = usage, 1;
  if (w[1] == "inProgressReads") {
    s.timing.inProgressReads = value;
  } else if (w[1] == "migrationMBps" && value <= kMaxRebuildMBps) {
    s.timing.migrationMBps = value;
    restartMigrationClocks(s);
  } else if (w[1] == "rebuildMBps" && value <= kMaxRebuildMBps) {
    s.timing.rebuildMBps = value;
    restartMigrationClocks(s);
  } else if (w[1] == "latencyUs" && value <= kMaxLatencyUs) {
    s.timing.latencyUs = value;
  } else if (w[1] == "mediumLatencyUs" && value <= kMaxLatencyUs) {
    s.timing.mediumLatencyUs = value;
  } else {
    return err = usage, 1;
  }
  return 0;
}

}  // namespace

SimModel::SimModel() : m_state(std::make_unique<State>()), m_stateStop(StopPoint::None) {
  std::string error;
  // Loaded straight into the new state without m_lock, since no other thread can know the object
  // yet.
  loadScenarioText(defaultScenarioText(), *m_state, error);
}

SimModel::~SimModel() = default;

const std::string& SimModel::defaultScenario() { return defaultScenarioText(); }

// Builds the state anew from the scenario last chosen. The new state grows in `fresh` and replaces
// the old one only when the whole text has loaded; on failure the old state stays in memory, but
// m_usable turns requests away and m_loadError keeps the reason for later commands.
bool SimModel::resetLocked(std::string& error) {
  std::string text = m_scenario;
  if (m_scenarioFromFile && !readFile(m_scenarioPath, text)) {
    error = "scenario file '" + m_scenarioPath + "' cannot be read";
    m_loadError = error;
    m_usable = false;
    return false;
  }
  // Empty text stands for the built-in scenario, which is how loadDefault asks for it.
  if (!m_scenarioFromFile && text.empty()) text = defaultScenarioText();
  State fresh;
  if (!loadScenarioText(text, fresh, error)) {
    if (m_scenarioFromFile)
      error = "scenario file '" + m_scenarioPath + (error.compare(0, 5, "line ") == 0 ? "', " : "': ") + error;
    m_loadError = error;
    m_usable = false;
    return false;
  }
  *m_state = std::move(fresh);
  m_usable = true;
  return true;
}

bool SimModel::loadScenario(const std::string& json, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_scenario = json;
  m_scenarioFromFile = false;
  // Refused here because resetLocked would take empty text for the built-in scenario and report
  // success.
  if (json.empty()) {
    error = "scenario text is empty";
    m_loadError = error;
    m_usable = false;
    return false;
  }
  return resetLocked(error);
}

bool SimModel::loadScenarioFile(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_scenario.clear();
  m_scenarioFromFile = true;
  // Only the path is kept, so each later reset reads the file again and picks up edits made to it.
  m_scenarioPath = path;
  return resetLocked(error);
}

void SimModel::loadDefault() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_scenario.clear();
  m_scenarioFromFile = false;
  std::string error;
  resetLocked(error);
}

// The simulator's clock for running migrations and rebuilds: it only has to move on, never to tell the date.
static uint64_t clockMs() {
  using namespace std::chrono;
  // The steady clock does not jump when the system's time is set, but its values mean nothing to
  // another run; catchUp therefore uses the wall clock between runs.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What a request costs the caller in time: a real driver takes a round trip for every request, and
// much longer for one that reads the medium (identify data, SMART data).
static bool requestReadsMedium(const RequestInfo& info) {
  return info.code == Ioctl::SmartRcvDriveData ||
         (info.code == Ioctl::ScsiMiniport &&
          (info.controlCode == Mp::Identify || info.controlCode == Mp::CsmiStpPassThrough));
}

static uint32_t requestLatencyUs(const Timing& timing, const RequestInfo& info) {
  return requestReadsMedium(info) ? timing.mediumLatencyUs : timing.latencyUs;
}

bool SimModel::readsMedium(uint32_t code, const void* in, uint32_t inSize) {
  // A null input counts as empty whatever size came with it, which keeps the range copied below
  // empty too.
  if (in == nullptr) inSize = 0;
  std::vector<uint8_t> work(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
  return requestReadsMedium(describeRequest(code, work.data(), inSize, ""));
}

// A sleep overshoots by the kernel's timer slack and the wake-up (about 70 us for a 50 us sleep
// here), more than a driver's whole round trip: the thread sleeps to shortly before the deadline and
// spins the rest, so that a request takes its latency and not the timer's.
static void waitUntil(std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::microseconds kSpinMargin(200);
  const auto now = std::chrono::steady_clock::now();
  // A 1000 us wait sleeps for about 800 us and spins the rest; a 50 us wait only spins. When the
  // deadline has passed already, neither happens.
  if (deadline - now > kSpinMargin) std::this_thread::sleep_for(deadline - now - kSpinMargin);
  while (std::chrono::steady_clock::now() < deadline) {
  }
}

bool SimModel::handle(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* bytesReturned, const char* devicePath) {
  // The round trip counts from the request's arrival, the model's own work included.
  const auto arrival = std::chrono::steady_clock::now();
  // Stays zero when handleLocked turns the request away before classifying it, and then there is
  // no wait. A request that a Fail fault stops has its latency set by then and still takes its
  // time.
  uint32_t latencyUs = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // With a state file, the lock spans reading what other processes saved, the request, and
    // saving its outcome, so that no two processes ever change the state from the same start.
    StateFileLock fileLock;
    if (!m_statePath.empty()) {
      std::string error;
      if (!fileLock.acquire(m_statePath, error)) sayStateError(error);
      syncFromStateLocked();
    }
    // Only a RAID write, a trigger under way or a running migration changes what lasts; every
    // other request leaves the saved state as it is and need not be compared with it.
    bool mayChange = !m_statePath.empty() && m_usable &&
                     ((code == Ioctl::IsmData && in != nullptr && inSize >= Ism::HeaderSize && rd32(static_cast<const uint8_t*>(in), Ism::isWrite) != 0) ||
                      m_state->raid.pending.active ||
                      std::any_of(m_state->raid.volumes.begin(), m_state->raid.volumes.end(),
                                  [](const Volume& v) { return v.migration.active; }));
    // mayChange is settled before this call: a request that ends the pending trigger or the last
    // migration would leave nothing active to see afterwards, and its outcome still has to be
    // saved.
    ok = handleLocked(code, in, inSize, out, outSize, bytesReturned, devicePath, &latencyUs);
    if (mayChange) {
      std::string ignored;  // said on standard error once
      saveStateLocked(ignored);
    }
  }
  // Outside the lock: requests on other threads overlap their waits, as they do in a driver.
  if (latencyUs != 0) waitUntil(arrival + std::chrono::microseconds(latencyUs));
  return ok;
}

// Runs one request from checks to answer. Whenever it fails, the caller's output buffer is
// untouched and the byte count is zero.
bool SimModel::handleLocked(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                            uint32_t* bytesReturned, const char* devicePath, uint32_t* latencyUs) {
  if (bytesReturned) *bytesReturned = 0;
  if (!m_usable) return false;
  if ((inSize && !in) || (outSize && !out)) return false;
  // The larger of the two sizes serves both directions: 60 bytes in and 512 out give a 512-byte
  // buffer whose last 452 bytes start as zeros.
  uint32_t size = std::max(inSize, outSize);
  if (size == 0) return false;
  // One system buffer, as the I/O manager gives a buffered request: the input copied in, the
  // answer written over it, then copied out up to the output size.
  std::vector<uint8_t> work(size, 0);
  if (inSize) std::memcpy(work.data(), in, inSize);
  State& s = *m_state;
  // Brings running migrations up to the present before a handler reads the state, so that the
  // answer shows progress made since the previous request.
  migrationsByClock(s, clockMs());
  std::string path = devicePath ? devicePath : "";
  // A call without a device path is a direct one and counts as being on the port.
  // SmartRcvDriveData needs a path, while the other requests need either none or that of a SCSI
  // port.
  bool kernel = devicePath != nullptr;
  bool onPort = !kernel || isScsiPortPath(path);
  // Taken now because the handler writes its answer over the same buffer, and the ByteCount fault
  // further down is still matched against the request as it arrived.
  RequestInfo info = describeRequest(code, work.data(), size, path);
  *latencyUs = requestLatencyUs(s.timing, info);
  // Logged before the outcome is known, so that failed attempts show up as well; the entry is
  // marked as done only at the very end.
  size_t logged = logWrite(code, info, work.data(), size);
  // Before the dispatch, so that a request made to fail never reaches its handler.
  if (matchFault(s, FaultKind::Fail, info)) return false;

  bool ok = false;
  switch (code) {
    case Ioctl::ScsiMiniport:
      ok = onPort && handleMiniport(s, work.data(), size);
      break;
    case Ioctl::SmartRcvDriveData:
      ok = kernel && handleSmartRcv(s, work.data(), inSize, outSize, path);
      break;
    case Ioctl::IsmData:
      ok = onPort && s.controller.raidDriver && handleIsm(s, work.data(), size);
      break;
    case Ioctl::IsmVersion:
      ok = onPort && s.controller.raidDriver && handleVersion(s, work.data(), size);
      break;
    default:
      break;
  }
  if (!ok) return false;

  uint32_t returned = outSize;
  // This fault alters only the count reported to the caller; outSize bytes are copied all the
  // same. With outSize 512, an extra of 16 reports 528, and an extra of -600 gives -88, which is
  // reported as 0.
  if (const Fault* f = matchFault(s, FaultKind::ByteCount, info)) {
    if (f->bytesReturned) {
      returned = *f->bytesReturned;
    } else {
      // The loader bounds extra; clamping again keeps the sum inside 64 bits whatever built the fault.
      int64_t extra = std::clamp<int64_t>(*f->extra, -int64_t(UINT32_MAX), int64_t(UINT32_MAX));
      int64_t n = int64_t(outSize) + extra;
      returned = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
    }
  }
  if (outSize) std::memcpy(out, work.data(), outSize);
  if (bytesReturned) *bytesReturned = returned;
  // A request that was not logged carries SIZE_MAX and never passes this test.
  if (logged < m_writes.size()) m_writes[logged].ok = true;
  return true;
}

// Records the two kinds of request that act on the machine, RAID field writes and port commands,
// and returns the entry's index, or SIZE_MAX for anything else.
size_t SimModel::logWrite(uint32_t code, const RequestInfo& info, const uint8_t* b, uint32_t size) {
  WriteRecord w;
  if (code == Ioctl::IsmData && info.write.value_or(false)) {
    w.kind = WriteRecord::Field;
    w.group = info.group.value_or(0);
    w.field = info.field.value_or(0);
    w.index0 = info.index.value_or(0);
    w.index1 = size >= Ism::HeaderSize ? rd32(b, Ism::index1) : 0;
    uint32_t offset = size >= Ism::HeaderSize ? rd32(b, Ism::dataOffset) : 0;
    uint32_t length = size >= Ism::HeaderSize ? rd32(b, Ism::dataLength) : 0;
    // The offset is compared with the size first, because the unsigned size - offset would
    // otherwise wrap round. In a 100-byte buffer, offset 96 with length 4 yields both value and
    // data, length 2 there yields data only, and offset 98 with length 4 yields neither.
    if (offset <= size && length >= 4 && size - offset >= 4) w.value = rd32(b, offset);
    if (offset <= size && length <= size - offset) w.data.assign(b + offset, b + offset + length);
  } else if (code == Ioctl::ScsiMiniport && info.controlCode == Mp::PortCommand) {
    w.kind = WriteRecord::PortCommand;
    w.value = info.index.value_or(0);
  } else {
    return SIZE_MAX;
  }
  // The oldest entry makes room before the new one is added, so the index returned below is right
  // even when the log was full.
  if (m_writes.size() >= kWriteLogRoom) m_writes.erase(m_writes.begin());
  m_writes.push_back(w);
  return m_writes.size() - 1;
}

// A command that changes the simulated machine is read against the state file's newest content
// and, once it succeeded, written back to it, all under the file's lock.
int SimModel::control(const std::string& command) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::string> w = words(command);
  std::string err;
  static const char* const changing[] = {"unplug", "plug", "smart", "fault", "clearfaults", "tick", "set", "reset"};
  // "state" is missing from the list because attachStateLocked takes the file lock itself. With
  // flock, a second open of a lock file already held here would wait for the first without end.
  bool changes = !w.empty() && std::find(std::begin(changing), std::end(changing), w[0]) != std::end(changing);
  StateFileLock fileLock;
  if (changes && !m_statePath.empty()) {
    if (!fileLock.acquire(m_statePath, err)) sayStateError(err);
    // A lock error has been said on standard error by now and must not pass for the command's own
    // reason.
    err.clear();
    // A reset replaces whatever the file holds, a broken file too.
    if (w[0] != "reset") syncFromStateLocked();
  }
  // Results: 0 done, 1 bad usage or text that cannot be read, 2 a target that does not fit the
  // machine, 3 no usable scenario, 4 trouble with the state file.
  int result = 1;
  try {
    result = w.empty() ? (err = "empty command", 1) : runCommandLocked(command, w, err);
  } catch (const std::exception& e) {
    // Said as the command's failure: the module would otherwise answer 1 with no reason at all.
    err = std::string("cannot be carried out: ") + e.what();
    result = 1;
  }
  // A failed save leaves the command's result as it is. A reset is left out because
  // resetCommandLocked writes the file itself and does report a failure, as 4.
  if (changes && result == 0 && !m_statePath.empty() && w[0] != "reset") {
    std::string ignored;
    saveStateLocked(ignored);
  }
  m_lastError = result ? err : "";
  return result;
}

int SimModel::runCommandLocked(const std::string& command, const std::vector<std::string>& w, std::string& err) {
  // state, reset and status come before the test of m_usable: they are the commands that explain
  // or end an unusable model and have to work in one.
  if (w[0] == "state") {
    std::string path = restAfter(command, 1);
    return path.empty() ? (err = "usage: state <file>|none", 1) : attachStateLocked(path, err) ? 0 : 4;
  }
  if (w[0] == "reset") return resetCommandLocked(w, err);
  if (w[0] == "status") {
    // Lets a console tell "no scenario" from "no driver" before it reads anything.
    if (w.size() != 1) return (err = "usage: status", 1);
    if (m_usable) return 0;
    err = m_stateRefused ? m_loadError : "no scenario is loaded: " + m_loadError;
    return m_stateRefused ? 4 : 3;
  }
  if (!m_usable) {
    err = m_stateRefused ? m_loadError + " (\"reset\" starts again from the scenario)"
                         : "no scenario is loaded (fix it, then \"reset\")";
    return m_stateRefused ? 4 : 3;
  }
  if (w[0] == "unplug") return commandUnplug(*m_state, w, err);
  if (w[0] == "plug") return commandPlug(*m_state, command, w, err);
  if (w[0] == "smart") return commandSmart(*m_state, w, err);
  if (w[0] == "fault") {
    std::string json = restAfter(command, 1);
    return json.empty() ? (err = "usage: fault <fault JSON>", 1) : (parseFaultText(json, *m_state, err) ? 0 : 1);
  }
  if (w[0] == "clearlog") {
    m_writes.clear();
    return 0;
  }
  if (w[0] == "clearfaults") {
    m_state->faults.clear();
    return 0;
  }
  if (w[0] == "tick") {
    uint32_t seconds = 1;
    if (w.size() > 2 || (w.size() == 2 && !parseNumber(w[1], seconds))) return (err = "usage: tick [<seconds>]", 1);
    advanceMigrations(*m_state, seconds);
    return 0;
  }
  // Has to precede the general set, which accepts numbers only. The stop lasts until the next
  // write: when this command leaves nothing new to save, saveStateLocked returns before using it
  // up.
  if (w[0] == "set" && w.size() == 3 && w[1] == "stateStop")
    return stopPointNamed(w[2], m_stateStop) ? 0 : (err = "usage: set stateStop none|created|half|written|flushed|renamed", 1);
  if (w[0] == "set") return commandSet(*m_state, w, err);
  err = "unknown command '" + shownText(w[0]) + "'";
  return 1;
}

// "reset": the scenario again, and a state file rewritten from it whatever the file held.
int SimModel::resetCommandLocked(const std::vector<std::string>& w, std::string& err) {
  if (w.size() != 1) return (err = "usage: reset", 1);
  if (!resetLocked(err)) return 3;
  if (m_statePath.empty()) return 0;
  m_stateRefused = false;
  // With the last saved text forgotten, saveStateLocked finds a difference and writes the file
  // even if the scenario gives the very state saved before.
  m_stateDurable.clear();
  m_stateWriteError.clear();
  return saveStateLocked(err) ? 0 : 4;
}

void SimModel::sayStateError(const std::string& error) {
  // The same trouble would come up at each request, so it is printed once, until another message
  // or a successful save takes its place.
  if (error == m_stateWriteError) return;
  m_stateWriteError = error;
  std::fprintf(stderr, "DriverSim: state file '%s': %s\n", m_statePath.c_str(), error.c_str());
}

std::string SimModel::scenarioNameLocked() const { return m_scenarioFromFile ? m_scenarioPath : ""; }

// Between two runs a migration and a rebuild go on by the clock, each at its rate.
static void catchUp(State& s, uint64_t savedAtMs) {
  uint64_t now = wallClockMs();
  // A wall clock set back since the save counts as no time passed; the unsigned difference would
  // otherwise be enormous. The cap below, 2^40 ms, is about 34 years.
  if (now <= savedAtMs) return;
  advanceMigrationsByTime(s, std::min<uint64_t>(now - savedAtMs, uint64_t(1) << 40));
}

// Takes up what another process saved, and returns whether the model can be used. A file that
// cannot be read is reported and the state in memory goes on; one that is read but not understood
// makes the model unusable, since carrying on could overwrite it.
bool SimModel::syncFromStateLocked() {
  std::string text, error;
  bool exists = false;
  if (!readStateFile(m_statePath, text, exists, error)) {
    sayStateError(error);
    return m_usable;
  }
  // Unchanged since this model read or wrote it; a file that went away is written again at the next change.
  if (!exists || text == m_stateFileText) return m_usable;
  State fresh;
  uint64_t savedAt = 0;
  if (!stateFromText(text, fresh, savedAt, error)) {
    // The refused text is not remembered in m_stateFileText, so the same file is parsed again, and
    // refused again, at the next request.
    m_loadError = "state file '" + m_statePath + "': " + error;
    m_usable = false;
    m_stateRefused = true;
    return false;
  }
  // Needs the old state beside the new one, so it has to run before the move below.
  keepClientWork(fresh, *m_state);
  catchUp(fresh, savedAt);
  *m_state = std::move(fresh);
  m_stateFileText = text;
  // What the clock did alone is not a change of its own: the next process works it out the same way.
  m_stateDurable = stateToText(*m_state, 0, "", false);
  m_usable = true;
  m_stateRefused = false;
  return true;
}

// Writes the file only when the lasting state differs from what was last read or saved. The
// comparison uses a text made with time 0 and no scenario name, because the time in the real text
// would make each one look changed.
bool SimModel::saveStateLocked(std::string& error) {
  if (!m_usable || m_statePath.empty()) return true;
  std::string durable = stateToText(*m_state, 0, "", false);
  if (durable == m_stateDurable) return true;
  std::string text = stateToText(*m_state, wallClockMs(), scenarioNameLocked(), true);
  StopPoint stop = m_stateStop;
  // Cleared before the write, so that a stop cuts off one save and the next runs in full. A stop
  // that was asked for is not printed as an error either.
  m_stateStop = StopPoint::None;
  if (!replaceStateFile(m_statePath, text, stop, error)) {
    if (stop == StopPoint::None) sayStateError(error);
    error = "state file '" + m_statePath + "': " + error;
    return false;
  }
  // Remembered only after success: a failed save still differs and is tried again at the next
  // chance. After a stop at Renamed the file is already the new one, and the next sync reads it as
  // if another process had written it.
  m_stateFileText = text;
  m_stateDurable = durable;
  m_stateWriteError.clear();
  return true;
}

// Leaves the present file first and then attaches the new one, so a failed attempt does not return
// to the old file. An existing file replaces the state in memory; a missing one is created from
// it.
bool SimModel::attachStateLocked(const std::string& path, std::string& error) {
  bool wasRefused = m_stateRefused;
  m_statePath.clear();
  m_stateFileText.clear();
  m_stateDurable.clear();
  m_stateRefused = false;
  m_stateWriteError.clear();
  if (path == "none") {
    // The state the file could not give is the scenario's again.
    if (wasRefused) resetLocked(error);
    return true;
  }
  auto refuse = [&](const std::string& why) {
    // The refused file's path is kept, so that a reset knows which file to write anew and later
    // requests look at it again.
    m_statePath = path;
    m_loadError = error = "state file '" + path + "': " + why;
    m_usable = false;
    m_stateRefused = true;
    return false;
  };
  StateFileLock fileLock;
  std::string why;
  if (!fileLock.acquire(path, why)) return refuse(why);
  std::string text;
  bool exists = false;
  if (!readStateFile(path, text, exists, why)) return refuse(why);
  if (!exists) {
    // After a refusal the state in memory belongs to no file, so the new file starts from the
    // scenario instead.
    if (wasRefused && !resetLocked(error)) return false;
    if (!m_usable) return refuse("nothing to keep: " + m_loadError);
    // Set before the save, which takes an empty path to mean that there is nothing to write, and
    // taken back if the save fails: the model then goes on without a file.
    m_statePath = path;
    if (!saveStateLocked(why)) {
      m_statePath.clear();
      error = why;
      return false;
    }
    return true;
  }
  State fresh;
  uint64_t savedAt = 0;
  // From here the steps follow syncFromStateLocked, but the members change only once the text has
  // been understood.
  if (!stateFromText(text, fresh, savedAt, why)) return refuse(why);
  keepClientWork(fresh, *m_state);
  catchUp(fresh, savedAt);
  *m_state = std::move(fresh);
  m_statePath = path;
  m_stateFileText = text;
  m_stateDurable = stateToText(*m_state, 0, "", false);
  m_usable = true;
  return true;
}

bool SimModel::useStateFile(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  // An empty path detaches the file, the same as the word "none", which therefore cannot name a
  // file by itself.
  return attachStateLocked(path.empty() ? "none" : path, error);
}

std::string SimModel::stateFile() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_statePath;
}

std::string SimModel::lastError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastError;
}

bool SimModel::usable() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_usable;
}

std::vector<std::pair<uint32_t, uint32_t>> SimModel::triggerHistory() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const TriggerRecord& t : m_state->history) out.emplace_back(t.trigger, t.error);
  return out;
}

std::vector<WriteRecord> SimModel::writeLog() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_writes;
}

std::string SimModel::writeLogText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string text;
  // One line for each entry, oldest first: "port 2" for a port command, "set 3 7 0 0 = 1" for a
  // field write with its group, field, two indexes and value, and " failed" at the end when the
  // request did not succeed.
  for (const WriteRecord& w : m_writes) {
    if (w.kind == WriteRecord::PortCommand)
      text += "port " + std::to_string(w.value);
    else
      text += "set " + std::to_string(w.group) + " " + std::to_string(w.field) + " " + std::to_string(w.index0) + " " +
              std::to_string(w.index1) + " = " + std::to_string(w.value);
    text += w.ok ? "\n" : " failed\n";
  }
  return text;
}

void SimModel::clearWriteLog() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_writes.clear();
}

uint32_t SimModel::physicalDriveCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // The namespace is spelled out because the member of the same name hides the free function.
  return m_usable ? sim::physicalDriveCount(*m_state) : 0;
}

}  // namespace sim
