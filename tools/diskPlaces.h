// Where the disks are: the names an administrator gave the machine's bays ([slots] of the monitor's
// configuration), and where each disk was last seen, so that a member that went missing is still
// found by its last port, bay and model. Every reading of the objects passes through here (the
// comparison unit hands each snapshot over), which also remembers the places of the disks on ports
// in the history database: only what changed, in one transaction, and never failing the reading
// (a history that is missing, read-only or locked is passed over).
//
// Process-wide, like the console's library object: used from the one thread that reads.
#pragma once

#include <string>

#include "monitor.h"

namespace cfg {
struct Config;
}
namespace con {
class Console;
}
namespace hist {
class History;
}

namespace place {

// From here on this process names bays and keeps places as this configuration says, through the
// connection of the monitor run in it, until stopUsing(history). Without it, the first reading takes the configuration QUOR_MONITOR_CONFIG names,
// else the system's: a file that cannot be read leaves the names out; a faulty one is said once,
// as a warning, and leaves the names and the places out.
void useConfig(const cfg::Config& config, hist::History& history);
void stopUsing(const hist::History& history);

// Adds to each object of the snapshot: `slot` (ports and the disks on them: the bay's name, or
// null) and `last_seen` (disks: null while on a port, else where the disk was last seen, or null
// when that is not known); the members of volumes and arrays get both too.
void annotate(con::Console& c, mon::Snapshot& s);

}  // namespace place
