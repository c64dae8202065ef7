// The web console's reading of an object (as list --json shows it), without the library: which
// actions it offers, and why one that it cannot run is disabled.
#pragma once

#include <cstdint>
#include <string>

#include "../output.h"

namespace web {

// The first word of a state ("rebuilding 40.0 %" -> "rebuilding").
std::string stateWord(const out::Json& object);

// The page's actions on one object: [{"name", "label", "enabled", "reason", "takes"}], where
// reason says why a disabled one cannot run.
out::Json actionsFor(const out::Json& object, const out::Json& objects, bool readOnly);
// The page's entry for a volume whose missing member a disk may replace.
out::Json replaceAction(bool readOnly);
// The entry named `name` of an actions list, null when the object has no such action.
out::Json findAction(const out::Json& actions, const std::string& name);

// A create's size in MiB (0: the largest the disks allow) from its "size" text, read as the
// console reads --size (an empty text is max), or from "size_mb"; "" when it reads, else why not.
std::string createSizeMb(const out::Json& body, uint32_t& mb);

}  // namespace web
