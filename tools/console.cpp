/*
 * Carries a command from what the user typed to the outcome it reports. attach() has to come
 * first, since readDevice(), enumerate() and rescan() go through the pointer it sets. resolve()
 * lists the handles with enumerate(), reads each record with readDevice() and picks one object;
 * the names read on the way land in a map that nameOfHandle() answers from. An outcome leaves
 * through finish(), failLibrary() or failConsole(), which under --json wrap it in envelope() with
 * the messages gathered so far.
 */
#include "console.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "terminal.h"

namespace con {

namespace D = QuorRecord::Device;
using QuorRecord::readU32;

const char* const kVersion = "2.0.0";

Console::Console(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) options.argv.push_back(argv[i]);
}

// The record has to reach at least to pciSubClass, as the byte is read straight from its data. In
// PCI's mass storage class 4 means RAID, so a controller that reports 6 (SATA) makes raidMode()
// false.
void Console::rememberSystem(const std::vector<uint8_t>& system) {
  m_system = system;
  m_raidMode = QuorRecord::readU8(system.data(), QuorRecord::System::pciSubClass) == 4;
}

namespace {

std::string lower(const std::string& s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

bool allDigits(const std::string& s) {
  // Nine digits stay below 2^32, so callers can narrow the strtoul() result to 32 bits; ten could
  // wrap, as 4294967296 would to 0.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

// The pointer only carries a number and must not be dereferenced; handleNumber() cuts it back to
// the same 32 bits.
void* handleValue(uint32_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }
uint32_t handleNumber(void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

uint32_t Console::readDevice(uint32_t handle, std::vector<uint8_t>& record) {
  // Zeroed and given its own size before the call, so a vector the caller reuses brings nothing
  // over from the last object. If getTable() fails, the name map stays as it was.
  record.assign(D::Size, 0);
  QuorRecord::writeU32(record.data(), D::recordSize, D::Size);
  uint32_t result = quor().getTable(Quor::DeviceTable, record.data(), handleValue(handle));
  if (result == Quor::Success) names[handle] = rec::objectName(record.data());
  return result;
}

// A name already in the map is returned without asking the library, so a rename shows only after
// readDevice() reads that handle again. A failed read stores nothing, and the next call tries
// again.
std::string Console::nameOfHandle(uint32_t handle) {
  auto it = names.find(handle);
  if (it != names.end()) return it->second;
  std::vector<uint8_t> record;
  if (readDevice(handle, record) != Quor::Success) return std::string();
  return names[handle];
}

rec::Context Console::recordContext() {
  return {[this](uint32_t handle) { return nameOfHandle(handle); }, m_raidMode};
}

// The set may change between the size query and the read; the read then reports BufferTooSmall
// and is asked again.
uint32_t Console::enumerate(std::vector<uint32_t>& out) {
  out.clear();
  // Each call builds every record, so the list is asked for at once in room for far more objects
  // than a controller holds; the size first only when that is not enough.
  std::vector<void*> room(1024, nullptr);
  unsigned long bytes = static_cast<unsigned long>(room.size() * sizeof(void*));
  uint32_t first = quor().getHandles(room.data(), &bytes, QuorKind::All, nullptr, QuorRecord::DeviceState::All,
                                     QuorRecord::DeviceUsage::All);
  if (first != Quor::BufferTooSmall) {
    if (first != Quor::Success) return first;
    // The room was filled with null, so slots the library did not write are told apart without
    // using the returned byte count.
    for (void* h : room)
      if (h != nullptr) out.push_back(handleNumber(h));
    return Quor::Success;
  }
  // Five rounds at most, so objects that keep arriving cannot hold the caller here. Only a round
  // that succeeds fills out, so a repeated one adds no duplicates.
  for (int attempt = 0; attempt < 5; ++attempt) {
    unsigned long size = 0;
    uint32_t result = quor().getHandles(nullptr, &size, QuorKind::All, nullptr, QuorRecord::DeviceState::All,
                                        QuorRecord::DeviceUsage::All);
    if (result != Quor::Success) return result;
    if (size == 0) return Quor::Success;
    // One slot more than asked for: with 8-byte pointers a size of 80 gives 11 slots, enough for
    // one object that arrives between the calls.
    std::vector<void*> handles(size / sizeof(void*) + 1, nullptr);
    unsigned long capacity = static_cast<unsigned long>(handles.size() * sizeof(void*));
    result = quor().getHandles(handles.data(), &capacity, QuorKind::All, nullptr, QuorRecord::DeviceState::All,
                               QuorRecord::DeviceUsage::All);
    if (result == Quor::BufferTooSmall) continue;
    if (result != Quor::Success) return result;
    for (void* h : handles)
      if (h != nullptr) out.push_back(handleNumber(h));
    return Quor::Success;
  }
  return Quor::BufferTooSmall;
}

void Console::rescan() { quor().rescan(); }

// Matches against all readable objects whatever their kind and tests kindMask only on the one
// found, so that a disk named where a port is wanted is reported as the wrong kind rather than as
// unknown. handle stays 0 unless the result is Success.
uint32_t Console::resolve(const std::string& what, uint32_t kindMask, uint32_t& handle, std::string& error) {
  handle = 0;
  std::vector<uint32_t> handles;
  uint32_t result = enumerate(handles);
  if (result != Quor::Success) {
    error = "cannot enumerate the objects";
    return result;
  }
  struct Candidate {
    uint32_t handle;
    uint32_t kind;
    std::string name, serial;
  };
  std::vector<Candidate> all;
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    if (readDevice(h, r) != Quor::Success) continue;
    all.push_back({h, readU32(r.data(), D::objectKind), rec::objectName(r.data()), rec::serialOf(r.data())});
  }
  auto fits = [kindMask](const Candidate& c) { return (c.kind & kindMask) != 0; };
  // Gives the index of the only match, -1 for none and -2 for several. A later lookup runs only on
  // -1, so a looser match cannot overrule a more exact one.
  auto pick = [&](auto matches) -> int {
    int found = -1, count = 0;
    for (size_t i = 0; i < all.size(); ++i)
      if (matches(all[i])) {
        found = static_cast<int>(i);
        ++count;
      }
    return count == 1 ? found : count == 0 ? -1 : -2;
  };
  // Exact names first (the registry's own lookup), then handles, serials, then any letter case;
  // "P7" is port 7 as people write it.
  int index = pick([&](const Candidate& c) { return c.name == what; });
  if (index == -1 && what.size() >= 2 && (what[0] == 'P' || what[0] == 'p') && allDigits(what.substr(1))) {
    // Going through a number drops leading zeros: "p07" becomes "Port 7".
    std::string port = "Port " + std::to_string(std::strtoul(what.c_str() + 1, nullptr, 10));
    index = pick([&](const Candidate& c) { return c.kind == QuorKind::Port && c.name == port; });
  }
  // Handles come before serials, so a serial made of digits alone is reached only when nothing
  // matched as a handle.
  if (index == -1 && allDigits(what)) {
    uint32_t n = static_cast<uint32_t>(std::strtoul(what.c_str(), nullptr, 10));
    index = pick([&](const Candidate& c) { return c.handle == n; });
  }
  if (index == -1) index = pick([&](const Candidate& c) { return !c.serial.empty() && c.serial == what; });
  if (index == -1) {
    std::string l = lower(what);
    index = pick([&](const Candidate& c) { return lower(c.name) == l || (!c.serial.empty() && lower(c.serial) == l); });
    if (index == -2) {
      error = "\"" + what + "\" names more than one object; give its handle or its exact name";
      return Quor::InvalidHandle;
    }
  }
  if (index >= 0 && fits(all[static_cast<size_t>(index)])) {
    handle = all[static_cast<size_t>(index)].handle;
    return Quor::Success;
  }
  std::string present;
  for (const Candidate& c : all)
    if (fits(c)) present += (present.empty() ? "" : ", ") + c.name;
  if (index >= 0) {
    const Candidate& c = all[static_cast<size_t>(index)];
    error = "\"" + what + "\" is a " + rec::kindName(c.kind) + ", not one of the objects this command takes (" +
            (present.empty() ? "none present" : present) + ")";
  } else {
    error = "no object named \"" + what + "\"; present: " + (present.empty() ? "none" : present);
  }
  return Quor::InvalidHandle;
}

void* simulatorFunction(const char* name) { return procos::simulatorEntryPoint(name); }

bool simulatorText(const char* name, std::string& text) {
  auto copyOut = reinterpret_cast<uint32_t(PROCOS_SIM_CALL*)(char*, uint32_t)>(simulatorFunction(name));
  if (copyOut == nullptr) return false;
  // The first call only asks for the length; the extra byte is for the terminator. A text of 12
  // characters gets 13 bytes and is cut back to 12 below.
  text.assign(copyOut(nullptr, 0) + size_t{1}, '\0');
  const uint32_t length = copyOut(&text[0], static_cast<uint32_t>(text.size()));
  // A text that grew between the two calls is cut where the room ended.
  text.resize(std::min<size_t>(length, text.size() - 1));
  return true;
}

SimControl simulatorControl() { return reinterpret_cast<SimControl>(simulatorFunction("simControl")); }

void Console::addMessage(const std::string& severity, const std::string& text) {
  messages.push_back({{"severity", severity}, {"text", out::utf8(text)}});
  if (!options.json && !options.nagios) std::fprintf(stderr, "quorctl: %s: %s\n", severity.c_str(), text.c_str());
}

out::Json Console::envelope(int exitStatus, uint32_t code, bool libraryCode) {
  // What the library and the simulator said on standard error, one message per line.
  std::string held = term::takeHeldErrors();
  // "a\r\nb" adds "a" and "b": the carriage return is dropped, empty lines are skipped and a last
  // line without a newline still counts.
  for (size_t start = 0; start < held.size();) {
    size_t end = held.find('\n', start);
    if (end == std::string::npos) end = held.size();
    std::string line = held.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) messages.push_back({{"severity", "warning"}, {"text", out::utf8(line)}});
    start = end + 1;
  }
  out::Json argv = out::Json::array();
  for (const std::string& a : options.argv) argv.push_back(out::utf8(a));
  out::Json j;
  j["quorctl"] = {{"version", kVersion}, {"argv", argv}, {"exit_status", exitStatus}};
  j["json_format_version"] = {2, 0};
  // With no library call behind the outcome the code is null, since 0 would read as success.
  if (libraryCode) {
    j["result"] = {{"code", code}, {"name", rec::errorName(code)}};
  } else {
    j["result"] = {{"code", nullptr}, {"name", nullptr}};
  }
  j["messages"] = messages;
  return j;
}

int Console::finish(out::Json body, uint32_t code) {
  int status = exitForResult(code);
  if (options.json) {
    out::Json j = envelope(status, code, true);
    // The command's keys are laid over the envelope's, so a body key named "messages" would
    // replace the envelope's own.
    for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
    std::printf("%s\n", out::dump(j, false).c_str());
  }
  std::fflush(stdout);
  return status;
}

namespace {

// check --format nagios: a failure is the plugin's UNKNOWN line.
int pluginUnknown(const std::string& message) {
  std::printf("QUOR UNKNOWN - %s\n", out::utf8(message).c_str());
  std::fflush(stdout);
  return 3;
}

}  // namespace

// The nagios test comes first, so it wins over --json and the status is 3 whatever the code.
// Otherwise code 1 gives exit status 101.
int Console::failLibrary(uint32_t code, const std::string& message) {
  if (options.nagios) return pluginUnknown(message + ": " + rec::errorName(code) + " (" + std::to_string(code) + ")");
  int status = exitForResult(code);
  if (options.json) {
    out::Json j = envelope(status, code, true);
    j["error"] = {{"kind", "library"}, {"message", out::utf8(message)}};
    std::printf("%s\n", out::dump(j, false).c_str());
  } else {
    std::fprintf(stderr, "quorctl: %s: %s (%u)\n", message.c_str(), rec::errorName(code), code);
  }
  std::fflush(stdout);
  return status;
}

int Console::failConsole(int exitStatus, const std::string& kind, const std::string& message) {
  if (options.nagios) return pluginUnknown(message);
  if (options.json) {
    out::Json j = envelope(exitStatus, 0, false);
    j["error"] = {{"kind", kind}, {"message", out::utf8(message)}};
    std::printf("%s\n", out::dump(j, false).c_str());
  } else {
    std::fprintf(stderr, "quorctl: %s\n", message.c_str());
  }
  std::fflush(stdout);
  return exitStatus;
}

}  // namespace con
