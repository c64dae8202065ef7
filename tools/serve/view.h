// The API's view of a reading of the objects, built from the monitor's snapshot. A view keeps the
// JSON of every object that reads as it did in the last one, so a cycle that changed one object
// builds the full record of that object alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "../monitor.h"
#include "hub.h"

namespace web {

// What a view is made of besides the snapshot's listing: the console's forms of the same reading.
struct ViewMakers {
  std::function<out::Json(const mon::Object&)> detail;  // as show --json shows it
  std::function<out::Json(const mon::Snapshot&)> check;
  std::function<std::string(const mon::Snapshot&)> metrics;
  // A volume's replacement or its refusal (ObjectsView::replacements).
  std::function<out::Json(const mon::Snapshot&, const mon::Object&)> replacement;
};

// The view of `now`. With the last view and the snapshot it was made from, the full records of the
// objects whose record and listing are the same are taken from it rather than made again.
std::shared_ptr<const ObjectsView> viewOf(const mon::Snapshot& now, const mon::Snapshot* before, const ObjectsView* last,
                                          const out::Json& system, const out::Json& levels, bool readOnly,
                                          const ViewMakers& makers);

}  // namespace web
