// The request families the driver answers, each working in place on one request buffer of
// `size` bytes (input copied in, answer written over it). Each returns the Win32 truth value and
// never touches bytes outside the buffer. Internal to the simulator core.
#pragma once

#include <cstdint>
#include <string>

#include "sim/simState.h"

namespace sim {

// What a request is (codes, group, field, index...), for fault matching and nothing else.
RequestInfo describeRequest(uint32_t code, const uint8_t* buffer, uint32_t size, const std::string& path);

// IOCTL_SCSI_MINIPORT: the "KovarATA" requests and the CSMI STP pass-through.
bool handleMiniport(State& s, uint8_t* buffer, uint32_t size);
// SMART_RCV_DRIVE_DATA on a physical-drive path.
bool handleSmartRcv(State& s, uint8_t* buffer, uint32_t inSize, uint32_t outSize, const std::string& path);
// IOCTL_ISM_DATA: the RAID group/field requests.
bool handleIsm(State& s, uint8_t* buffer, uint32_t size);
// IOCTL_ISM_VERSION.
bool handleVersion(State& s, uint8_t* buffer, uint32_t size);

// The physical-drive number of a path such as \\.\PHYSICALDRIVE3, or -1.
int physicalDriveNumber(const std::string& path);
uint32_t physicalDriveCount(State& s);
bool isScsiPortPath(const std::string& path);

// Advances every running migration and rebuild by `seconds` of its time, at its rate.
void advanceMigrations(State& s, uint32_t seconds);
// Advances them by the time that passed between two runs, at their rates.
void advanceMigrationsByTime(State& s, uint64_t elapsedMs);
// Advances every running migration or rebuild by `progress` (of 10000) at once.
void advanceMigrationsBy(State& s, uint64_t progress);
// Brings every running migration and rebuild up to the simulator's clock (milliseconds, any origin).
void migrationsByClock(State& s, uint64_t nowMs);
// Counts every running migration and rebuild afresh from the clock's next reading (a rate changed).
void restartMigrationClocks(State& s);
// Keeps derived RAID state consistent after the devices changed (plug, unplug).
void devicesChanged(State& s);

// The scenario loader: builds a State from scenario text; false with a message on error.
bool loadScenarioText(const std::string& text, State& out, std::string& error);
const std::string& defaultScenarioText();
// Parses one fault object (as in the scenario's "faults" list), for the "fault" command.
bool parseFaultText(const std::string& text, State& s, std::string& error);
bool parseDeviceText(const std::string& text, Device& out, std::string& error);

}  // namespace sim
