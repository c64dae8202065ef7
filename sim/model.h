// SimModel: one simulated SATA/AHCI RAID controller with its driver. It answers driver requests
// (handle), takes live control commands (control) and is built from a scenario (JSON text) or the
// built-in default topology. Every public call takes the model's one lock, so the model may be
// called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct State;
struct RequestInfo;
enum class StopPoint;

// One state-changing request as the driver received it: a RAID field or record write, or a port
// command. Kept in arrival order so that tests can check the order of a library's writes.
struct WriteRecord {
  enum Kind : uint32_t { Field = 0, PortCommand = 1 };
  Kind kind = Field;
  uint32_t group = 0, field = 0, index0 = 0, index1 = 0;  // Field: where (field 0xFFFFFFFF = whole record)
  uint32_t value = 0;  // Field: the first four data bytes; PortCommand: the port index
  std::vector<uint8_t> data;  // Field: every data byte sent (a whole record's too)
  bool ok = false;     // whether the driver accepted it
};

class SimModel {
 public:
  // Starts with the built-in default topology.
  SimModel();
  ~SimModel();
  SimModel(const SimModel&) = delete;
  SimModel& operator=(const SimModel&) = delete;

  // Replaces the model with the scenario in `json`. On failure `error` says why, and the model
  // refuses every request (and every control command but "reset") until a scenario loads.
  bool loadScenario(const std::string& json, std::string& error);
  bool loadScenarioFile(const std::string& path, std::string& error);
  // The built-in default topology again.
  void loadDefault();
  // The default topology as scenario text.
  static const std::string& defaultScenario();

  // One driver request, with the meaning of Win32 DeviceIoControl: true for success. `in` and
  // `out` may be the same buffer (the driver answers in place). `devicePath` is the path the
  // request was sent to when the model is attached as a kernel device (null through the module).
  // Never reads or writes outside the two buffers.
  bool handle(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned,
              const char* devicePath = nullptr);

  // Whether the request reads the medium (identify or SMART data), which a real driver answers
  // much more slowly than the others.
  static bool readsMedium(uint32_t code, const void* in, uint32_t inSize);

  // A live control command (see the README); 0 for success, non-zero with lastError() set.
  int control(const std::string& command);
  // Keeps the model's lasting state in the file at `path` from now on ("" or "none": in memory
  // only), as the control command "state" does: the file is read when it exists and written at
  // once when it does not. False with `error` (naming the file) when the file cannot be used; a
  // file that cannot be read then stays as it is and the model refuses to answer until "reset".
  bool useStateFile(const std::string& path, std::string& error);
  std::string stateFile() const;
  std::string lastError() const;

  // Inspection for tests and the attach helper.
  bool usable() const;  // false while a scenario failed to load
  // Triggers the driver has finished, with their error numbers, oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> triggerHistory() const;
  // Number of \\.\PHYSICALDRIVEn paths the kernel side shows now.
  uint32_t physicalDriveCount() const;
  // The writes received since the model was made or the log was cleared, oldest first (at most
  // the latest kWriteLogRoom), and the same as text: one line per write, "set G F I0 I1 = V" or
  // "port I", with " failed" after a write the driver refused.
  static constexpr size_t kWriteLogRoom = 4096;
  std::vector<WriteRecord> writeLog() const;
  std::string writeLogText() const;
  void clearWriteLog();

 private:
  bool resetLocked(std::string& error);
  // control's commands, under m_lock; `w` holds at least one word.
  int runCommandLocked(const std::string& command, const std::vector<std::string>& w, std::string& err);
  int resetCommandLocked(const std::vector<std::string>& w, std::string& err);
  // The state file around one request or command: take its lock and bring the model up to what
  // another process saved (false when the file cannot be read), then save what changed.
  bool syncFromStateLocked();
  bool saveStateLocked(std::string& error);
  void sayStateError(const std::string& error);
  bool attachStateLocked(const std::string& path, std::string& error);
  std::string scenarioNameLocked() const;
  bool handleLocked(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                    uint32_t* bytesReturned, const char* devicePath, uint32_t* latencyUs);
  // Records a write request (not yet accepted); its position in m_writes, or SIZE_MAX for a read.
  size_t logWrite(uint32_t code, const RequestInfo& info, const uint8_t* buffer, uint32_t size);

  mutable std::mutex m_lock;
  std::unique_ptr<State> m_state;
  std::string m_scenario;        // the text the model was built from ("" = the default)
  bool m_scenarioFromFile = false;
  std::string m_scenarioPath;
  bool m_usable = true;
  std::string m_loadError;  // why the last load failed, while m_usable is false
  std::string m_lastError;
  std::vector<WriteRecord> m_writes;
  std::string m_statePath;   // "" while the state lives in memory only
  std::string m_stateFileText;  // the file's text as last read or written
  std::string m_stateDurable;   // the lasting state (without fault counters) that text holds
  bool m_stateRefused = false;  // the model refuses because the state file cannot be read
  StopPoint m_stateStop;        // where the next write stops (the "set stateStop" switch)
  std::string m_stateWriteError;  // the last failed write, said once
};

}  // namespace sim
