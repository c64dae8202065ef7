// The web console's reading of the object snapshot, without the library: what changed between
// two snapshots, which actions an object offers (and why one cannot run), and the Prometheus
// exposition of the state.
#pragma once

#include <string>

#include "output.h"

namespace web {

// Per-object events between two lists of objects (the list --json shape), in the watch shape:
// {"time", "event", "object", "was"}: added, removed, renamed, state, health, progress (started,
// every 10 %, finished).
out::Json compareObjects(const out::Json& before, const out::Json& after, const std::string& time);

// The first word of a state ("rebuilding 40.0 %" -> "rebuilding").
std::string stateWord(const out::Json& object);

// The page's actions on one object: [{"name", "label", "enabled", "reason", "takes"}], where
// reason says why a disabled one cannot run.
out::Json actionsFor(const out::Json& object, const out::Json& objects, bool readOnly);
// The entry named `name` of an actions list, null when the object has no such action.
out::Json findAction(const out::Json& actions, const std::string& name);

// One gauge family per quantity: health, state, progress, SMART alarm, capacity.
std::string metricsText(const out::Json& system, const out::Json& objects);

}  // namespace web
