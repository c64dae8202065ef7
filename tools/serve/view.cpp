/*
 * Fills one ObjectsView in a fixed order: listing and full records, check result, actions,
 * replacements, metrics, then render once the rest is in place. Full records that have not changed
 * are shared with the last view by pointer.
 */
#include "view.h"

#include <map>

#include "../records.h"
#include "quor.h"
#include "model.h"

namespace web {

using Json = out::Json;

std::shared_ptr<const ObjectsView> viewOf(const mon::Snapshot& now, const mon::Snapshot* before, const ObjectsView* last,
                                          const Json& system, const Json& levels, bool readOnly, const ViewMakers& makers) {
  auto v = std::make_shared<ObjectsView>();
  v->system = system;
  v->levels = levels;
  std::map<uint32_t, const mon::Object*> was;
  // Both are needed: `before` shows whether an object changed, `last` holds its full record.
  // Without either, `was` stays empty and each record is made anew.
  if (before != nullptr && last != nullptr)
    for (const mon::Object& o : before->objects) was[o.handle] = &o;
  for (const mon::Object& o : now.objects) {
    v->objects.push_back(o.json);
    auto old = was.find(o.handle);
    // The listing holds what other objects add to this one (members, names, grades); with the
    // same record as well, the full record is the same.
    bool same = old != was.end() && old->second->record == o.record && old->second->json == o.json && last->details.count(o.handle);
    v->details[o.handle] = same ? last->details.at(o.handle) : std::make_shared<const Json>(makers.detail(o));
  }
  v->check = makers.check(now);
  // The reading's own failure comes first, then readResult when the driver stopped or objects were
  // unreadable. At 0 the check stays as made.
  uint32_t failure = now.result != Quor::Success ? now.result : now.stopped || !now.unreadable.empty() ? now.readResult : 0u;
  if (failure != 0) {
    v->check["ok"] = false;
    v->check["error"] = {{"code", failure}, {"name", rec::errorName(failure)},
                         {"message", now.stopped ? "the storage driver does not answer" : "some objects could not be read"}};
  }
  // Must run before the replacements, which append to these lists.
  for (const Json& o : v->objects) v->actions[std::to_string(o["handle"].get<uint32_t>())] = actionsFor(o, v->objects, readOnly);
  if (makers.replacement)
    for (const mon::Object& o : now.objects) {
      if (o.kind != QuorKind::Volume) continue;
      Json r = makers.replacement(now, o);
      if (r.is_null()) continue;
      // A refused replacement is still stored below, but adds no action.
      if (!r.contains("refused")) v->actions[std::to_string(o.handle)].push_back(replaceAction(readOnly));
      v->replacements[o.handle] = std::move(r);
    }
  v->metrics = makers.metrics(now);
  v->render();
  return v;
}

}  // namespace web
