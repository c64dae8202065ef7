// How a disk's place reads for people: the port with its bay's name, and where a disk that is on
// no port was last seen, from the `slot` and `last_seen` of the objects' JSON (see diskPlaces.h).
#pragma once

#include <string>

#include "output.h"

namespace place {

// "Port 3 (Bay 2 (top))", or the port's name alone when its bay has none.
std::string portText(const std::string& portName, const out::Json& slot);
// The port of a `last_seen`: "Port 3 (Bay 2 (top))", "Port 2, multiplier port 1"; "" for null.
std::string seenPortText(const out::Json& lastSeen);
// "last seen on Port 3 (Bay 2 (top))"; "" when `lastSeen` is null.
std::string lastSeenText(const out::Json& lastSeen);
// The model of a disk's JSON, or the one it was last seen with when its record has none.
std::string modelOf(const out::Json& disk);
// "HD1T7A90215 (HDD 1000G 7200) missing, last seen on Port 3": a disk that is not on its port,
// for alerts and messages; the model is the record's, else the one last seen; the parts not known
// are left out.
std::string missingText(const std::string& name, const std::string& recordModel, const std::string& state, const out::Json& lastSeen);

// "port Port 3 (Bay 2 (top))", "raid-disk HD1T7A90215": an object of the snapshot as event lines
// name it.
std::string objectText(const out::Json& object);

}  // namespace place
