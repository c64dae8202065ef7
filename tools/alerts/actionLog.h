// Actions a console performed, recorded in the monitor's history (the one its configuration
// names, else the user's, when it exists), so that the history answers who changed what, and
// when. Recording never fails an action: a history that cannot be written is passed over.
#pragma once

#include <cstdint>
#include <string>

namespace alert {

// `what` is the action as people read it ("deleting Mirror", "claim on HD1T7A90215"), `result`
// the library's result code.
void recordAction(const std::string& what, uint32_t result);
// From here on, actions of this process go into this history (the monitor running in it).
void recordActionsIn(const std::string& historyPath);

}  // namespace alert
