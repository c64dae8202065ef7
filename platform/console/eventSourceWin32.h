// The Event Log's source of the monitor's records, under the Application log: its types and this
// program as its message file (the program carries the message table, one message that is the
// record's own text), so that the Event Viewer shows each record as it was written.
// For the platform's Windows files only.
#pragma once

#include <string>

namespace evsource {

// Registers `name`, or writes its values again; false with `why` when the registry refuses
// (writing there takes an administrator or the system).
bool registerSource(const std::wstring& name, std::string& why);
// True when `name` is registered with this very program as its message file.
bool registeredHere(const std::wstring& name);
void removeSource(const std::wstring& name);

}  // namespace evsource
